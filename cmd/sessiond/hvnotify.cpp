#include "cmd/sessiond/hvnotify.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "internal/sys/paths.h"

extern char** environ;

namespace hv::sessiond {

bool isHookWord(const std::string& arg) {
  return arg == "notify" || arg == "claude-hooks" || arg == "agent-hooks";
}

void delegateToHvnotify(const std::vector<std::string>& args) {
  const std::string dir = sys::SelfDir();
  if (dir.empty()) return;
  const std::string path = dir + "/" + sys::ExeName("hvnotify");
  if (::access(path.c_str(), X_OK) != 0) return;
  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace hv::sessiond
