#include "internal/version/version.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace hv::version {
namespace {

// Runs PrintIfVersionFlag in a child process with standard output in a file; returns that output.
std::string printedByChild(std::vector<const char*> argv) {
  const std::string out =
      (std::filesystem::temp_directory_path() / ("version-" + std::to_string(getpid()) + ".out"))
          .string();
  EXPECT_EXIT(
      {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        PrintIfVersionFlag("hvdesk", static_cast<int>(argv.size()), argv.data());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(out);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(out);
  return text;
}

TEST(Version, FlagPrintsNameVersionAndBuildThenExits) {
  EXPECT_EQ(printedByChild({"hvdesk", "-x", "--hvversion"}), "hvdesk 1.0.3 (10311)\n");
  EXPECT_EQ(VersionLine("hvsession", kSessionDaemonVersion, kSessionDaemonBuild),
            "hvsession 1.0.1 (10245)");
}

TEST(Version, OnlyTheExactArgumentTriggers) {
  const char* argv[] = {"hvdesk", "--hvversion=1", "-hvversion", "hvversion"};
  PrintIfVersionFlag("hvdesk", 4, argv);
  const char* programOnly[] = {"--hvversion"};
  PrintIfVersionFlag("hvdesk", 1, programOnly);
  SUCCEED() << "returned without exiting";
}

}  // namespace
}  // namespace hv::version
