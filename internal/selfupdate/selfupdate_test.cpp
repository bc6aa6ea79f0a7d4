#include "internal/selfupdate/selfupdate.h"

#include <gtest/gtest.h>

#include <map>

namespace hv::selfupdate {
namespace {

// A plain map: integers and texts by key, zero values when missing.
struct MapConfig : Config {
  std::map<std::string, std::int64_t, std::less<>> ints;
  std::map<std::string, std::string, std::less<>> strs;
  bool Bool(std::string_view) const override { return false; }
  std::int64_t Int(std::string_view k) const override {
    auto it = ints.find(k);
    return it == ints.end() ? 0 : it->second;
  }
  std::string Str(std::string_view k) const override {
    auto it = strs.find(k);
    return it == strs.end() ? std::string() : it->second;
  }
};

TEST(Plan, LevelFromThresholds) {
  struct Case {
    std::int64_t weak, strong, block;
    Level want;
  } cases[] = {
      {0, 0, 0, 0},              // nothing set
      {0, 0, 10312, 3},          // below block_build
      {0, 10400, 10311, 2},      // at block_build, below strong_prompt_build
      {10312, 0, 0, 1},          // below weak_prompt_build only
      {10311, 10311, 10311, 0},  // every threshold reached
      {10400, 10400, 10400, 3},  // the strongest applies
      {10400, 10312, 0, 2},
  };
  for (const auto& c : cases) {
    MapConfig cfg;
    cfg.ints = {
        {"weak_prompt_build", c.weak}, {"strong_prompt_build", c.strong}, {"block_build", c.block}};
    Decision d = Plan(cfg, 10311);
    EXPECT_EQ(d.Level, c.want) << c.weak << "/" << c.strong << "/" << c.block;
    EXPECT_EQ(d.Weak(), c.want > 0);
    EXPECT_EQ(d.Strong(), c.want > 1);
    EXPECT_EQ(d.Block(), c.want > 2);
  }
}

TEST(Plan, InstallerFallsBackToUnsuffixedKeys) {
  MapConfig cfg;
  cfg.strs = {{"installer_url", "https://dl.example/any"},
              {"installer_sha256_linux", "  AB12CDEF \n"},
              {"latest_version", "1.0.4"},
              {"update_url", "https://example/notes"},
              {"update_notes", "fixes"}};
  cfg.ints = {{"latest_build", 10400}};
  Decision d = Plan(cfg, 10311);
  EXPECT_EQ(d.InstallerURL, "https://dl.example/any");
  EXPECT_EQ(d.SHA256, "ab12cdef");
  EXPECT_EQ(d.Latest, 10400);
  EXPECT_EQ(d.Version, "1.0.4");
  EXPECT_EQ(d.UpdateURL, "https://example/notes");
  EXPECT_EQ(d.Notes, "fixes");

  cfg.strs["installer_url_linux"] = "https://dl.example/linux";
  cfg.strs["installer_sha256_linux"] = " \t";
  cfg.strs["installer_sha256"] = " FF00 ";
  d = Plan(cfg, 10311);
  EXPECT_EQ(d.InstallerURL, "https://dl.example/linux");
  EXPECT_EQ(d.SHA256, "ff00");
}

}  // namespace
}  // namespace hv::selfupdate
