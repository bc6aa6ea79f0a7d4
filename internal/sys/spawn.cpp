#include "internal/sys/spawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"

extern char** environ;

namespace hv::sys {
namespace {

std::error_code errnoCode(int e) {
  return {e, std::generic_category()};
}

// Owns the posix_spawn attribute and file-action objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int prepare(SpawnSetup& s, const SpawnOptions& options) {
  int rc = options.inputFd >= 0
               ? posix_spawn_file_actions_adddup2(&s.actions, options.inputFd, 0)
               : posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0 && options.outputFd >= 0) {
    rc = posix_spawn_file_actions_adddup2(&s.actions, options.outputFd, 1);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, options.outputFd, 2);
  } else if (rc == 0) {
    rc = posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, 1, 2);
  }
  if (rc == 0 && options.errorFd >= 0) {
    rc = posix_spawn_file_actions_adddup2(&s.actions, options.errorFd, 2);
  }
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (rc != 0) return rc;

  return SetCleanSignals(s.attr, options.detached || options.newSession ? POSIX_SPAWN_SETSID : 0);
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// The kernel cuts command names at this length.
constexpr std::size_t kCommMax = 15;

std::string lower(std::string_view s) {
  return LowerASCII(s);
}

std::string baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string readLink(const std::string& path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  if (n <= 0) return "";
  std::string_view target(buf, n);
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.remove_suffix(kDeleted.size());
  return std::string(target);
}

}  // namespace

boost::system::result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& args,
                                   const SpawnOptions& options) {
  SpawnSetup setup;
  if (int rc = prepare(setup, options)) return errnoCode(rc);

  std::vector<std::string> argvText{path};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvText);
  std::vector<std::string> envText;
  std::vector<char*> envp;
  if (options.env) {
    envText = *options.env;
    envp = pointers(envText);
  }

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attr, argv.data(),
                       options.env ? envp.data() : environ);
  if (rc != 0) return errnoCode(rc);
  if (options.detached) {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return pid;
}

boost::system::result<int> Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errnoCode(errno);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

boost::system::result<int> SpawnAndWait(const std::string& path,
                                        const std::vector<std::string>& args,
                                        const SpawnOptions& options) {
  SpawnOptions waited = options;
  waited.detached = false;
  auto pid = Spawn(path, args, waited);
  if (!pid) return pid.error();
  return Wait(*pid);
}

int SetCleanSignals(posix_spawnattr_t& attr, short extraFlags) {
  sigset_t all, none;
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  int rc =
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | extraFlags);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  return rc;
}

std::string LookPath(std::string_view name) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return "";
  if (name.find('/') != std::string_view::npos) {
    return executable(std::string(name)) ? std::string(name) : "";
  }
  const char* env = std::getenv("PATH");
  std::string_view rest = env ? env : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    std::size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    std::string path =
        (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(name);
    if (executable(path)) return path;
    if (colon == std::string_view::npos) return "";
    rest.remove_prefix(colon + 1);
  }
}

bool ProcessRunning(std::string_view image) {
  const std::string want = ExeName(lower(image));
  if (want.empty()) return false;
  DIR* dir = opendir("/proc");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    const std::string base = "/proc/" + std::string(name);
    struct stat st {};
    if (stat(base.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
    // The command name, unless the kernel cut it; then the executable's base name.
    auto comm = ReadFile(base + "/comm", 256);
    std::string commName = comm ? lower(TrimSpace(*comm)) : "";
    std::string exeName = lower(baseName(readLink(base + "/exe")));
    if ((commName.size() < kCommMax && commName == want) || exeName == want ||
        (commName.size() == kCommMax && exeName.empty() && want.starts_with(commName))) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace hv::sys
