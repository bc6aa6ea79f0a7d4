// Test helpers: a temporary home folder for the installers, file access, and the validators
// (python3's json.tool and tomllib) that the agents' own readers stand in for.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/sys/test_env.h"

namespace hv::agenthooks::testing {

inline constexpr const char* kBin = "/opt/harvelin/hvnotify";

inline std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put(const std::string& path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string testdata(const std::string& name) {
  return slurp(HV_SOURCE_DIR "/internal/agenthooks/testdata/" + name).value_or("<missing>");
}

// Exit status 0 of a python3 one-liner run with `path` as its argument.
inline bool python(const std::string& code, const std::string& path) {
  std::string command = "/usr/bin/python3 -c '" + code + "' '" + path + "' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}
inline bool validJSON(const std::string& path) {
  return std::system(("/usr/bin/python3 -m json.tool '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}
inline bool validTOML(const std::string& path) {
  return python("import tomllib,sys; tomllib.load(open(sys.argv[1],\"rb\"))", path);
}

// A fresh home folder, set as $HOME for the test.
class HomeTest : public ::testing::Test {
 protected:
  std::string home(const std::string& relative = "") const {
    return relative.empty() ? dir_.path() : dir_ / relative;
  }
  void makeDir(const std::string& relative) { std::filesystem::create_directories(home(relative)); }

 private:
  sys::testing::TempDir dir_;
  sys::testing::ScopedEnv env_{"HOME", dir_.path()};
};

}  // namespace hv::agenthooks::testing
