// Test fixture: a private home folder and temporary folder for each test.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/sys/test_env.h"

namespace hv::launch::testing {

class LaunchEnvTest : public ::testing::Test {
 protected:
  LaunchEnvTest() {
    ::mkdir(home().c_str(), 0700);
    ::mkdir(runtime().c_str(), 0700);
  }
  std::string home() const { return root_ / "home"; }
  std::string runtime() const { return root_ / "run"; }
  std::string scriptDir() const { return runtime() + "/harvelin"; }

  static std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  sys::testing::TempDir root_;
  sys::testing::ScopedEnv homeEnv_{"HOME", home()};
  sys::testing::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime()};
};

}  // namespace hv::launch::testing
