// A temporary tree for the file service's tests: a home folder (HOME points at it), a folder
// mapped as drive C:, and an outside folder whose canary no operation may read, change or
// remove, and beside which nothing may appear.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/files/service.h"
#include "internal/sys/test_env.h"

namespace hv::files::testing {

inline constexpr std::string_view kCanary = "CANARY-MARKER: must never be read or changed";

struct TestTree {
  sys::testing::TempDir tmp;
  std::string home = tmp / "home";
  std::string drive = tmp / "drive";
  std::string outside = tmp / "outside";
  sys::testing::ScopedEnv homeEnv{"HOME", home};

  TestTree() {
    for (const auto& d : {home, drive, outside}) std::filesystem::create_directories(d);
    Write(outside + "/canary.txt", kCanary);
  }

  Options ServiceOptions(Resolver resolver = Resolver::automatic) const {
    return {.drives = DriveMap::Parse("C=" + drive), .resolver = resolver};
  }

  static void Write(const std::string& path, std::string_view data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  static void Link(const std::string& target, const std::string& path) {
    std::filesystem::create_symlink(target, path);
  }

  // The outside folder holds the canary alone, unchanged.
  ::testing::AssertionResult OutsideIntact() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(outside)) {
      ++n;
      if (e.path().filename() != "canary.txt") {
        return ::testing::AssertionFailure() << "appeared outside: " << e.path();
      }
    }
    if (n != 1) return ::testing::AssertionFailure() << "the canary is gone";
    if (Read(outside + "/canary.txt") != kCanary) {
      return ::testing::AssertionFailure() << "the canary changed";
    }
    return ::testing::AssertionSuccess();
  }
};

}  // namespace hv::files::testing
