#include "internal/uitext/language.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "internal/sys/paths.h"
#include "internal/sys/test_env.h"

namespace hv::uitext {
namespace {

using sys::testing::ScopedEnv;
using sys::testing::TempDir;

std::string codeOf(const UiText* table) {
  for (const Language& lang : kLanguages) {
    if (lang.table == table) return std::string(lang.code);
  }
  return "?";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A private configuration folder for each test; lang.txt lives in its "harvelin" folder.
class LanguageTest : public ::testing::Test {
 protected:
  std::string stateDir() const { return config_ / "harvelin"; }
  std::string langFile() const { return stateDir() + "/lang.txt"; }
  void saveRaw(std::string_view contents) {
    std::filesystem::create_directories(stateDir());
    writeAll(langFile(), contents);
  }

  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
};

TEST_F(LanguageTest, SavedLangAcceptsOnlyTheEightCodes) {
  EXPECT_EQ(savedLang(), "system");  // no lang.txt
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"de", "de"},
      {" zh-Hant\r\n", "zh-Hant"},
      {"ko\n", "ko"},
      {"DE", "system"},
      {"german", "system"},
      {"zh-hant", "system"},
      {"zh_Hant", "system"},
      {"", "system"},
      {"system", "system"},
      {"de fr", "system"},
      {std::string_view("de\0", 3), "system"},
  };
  for (const auto& [contents, want] : cases) {
    saveRaw(contents);
    EXPECT_EQ(savedLang(), want) << "lang.txt holds \"" << contents << "\"";
  }
}

TEST_F(LanguageTest, SavedLangRefusesAFileThatIsNotOurs) {
  std::filesystem::create_directories(stateDir());
  writeAll(config_ / "elsewhere", "de");
  ASSERT_EQ(symlink((config_ / "elsewhere").c_str(), langFile().c_str()), 0);
  EXPECT_EQ(savedLang(), "system");

  std::filesystem::remove(langFile());
  std::filesystem::create_directory(langFile());
  EXPECT_EQ(savedLang(), "system");
}

TEST_F(LanguageTest, SaveLangRoundTrip) {
  for (const Language& lang : kLanguages) {
    saveLang(lang.code);
    EXPECT_EQ(readAll(langFile()), lang.code);  // bare code, no line end
    EXPECT_EQ(savedLang(), lang.code);
  }
  for (std::string_view other : {"system", "DE", "german", ""}) {
    saveLang(other);
    EXPECT_EQ(readAll(langFile()), "system") << other;
    EXPECT_EQ(savedLang(), "system");
  }
  struct stat st {};
  ASSERT_EQ(stat(langFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(stateDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LanguageTest, StateFolderFallsBackToTheExecutablesFolder) {
  writeAll(config_ / "file", "");
  ScopedEnv blocked("XDG_CONFIG_HOME", config_ / "file");  // "harvelin" cannot be created there
  std::string beside = sys::SelfDir() + "/lang.txt";
  ASSERT_FALSE(std::filesystem::exists(beside));
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove(path); }
  } cleanup{beside};
  saveLang("ja");
  EXPECT_EQ(readAll(beside), "ja");
  EXPECT_EQ(savedLang(), "ja");
}

struct ChoiceCase {
  std::optional<std::string_view> langTxt;  // nullopt: no file
  std::map<std::string, std::string> env;
  std::string systemLocale;
  const UiText* want;
};

TEST_F(LanguageTest, ApplyLanguageChoosesTheTable) {
  const ChoiceCase cases[] = {
      {"de", {{"LANG", "zh_CN.UTF-8"}}, "zh-CN", &de},
      {"zh-Hant", {{"LANG", "en_US.UTF-8"}}, "", &zhHant},
      {"ja", {}, "", &ja},
      {"DE", {{"LANG", "en_US.UTF-8"}}, "zh-CN", &en},
      {"german", {{"LANG", "zh_CN.UTF-8"}}, "", &zh},
      {"system", {{"LANG", "zh_SG.UTF-8"}}, "", &zh},
      {std::nullopt, {{"LANG", "zh_TW.UTF-8"}}, "", &zh},  // any Chinese gives simplified
      {std::nullopt, {{"LANG", "en_US.UTF-8"}}, "zh-CN", &en},
      {std::nullopt, {}, "ja-JP", &en},
      {std::nullopt, {}, "zh-CN", &zh},
      {std::nullopt, {}, "", &en},  // locale unreadable
      {std::nullopt, {{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, "zh-CN", &en},
      {std::nullopt, {{"LC_MESSAGES", "zh_HK.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "", &zh},
      {std::nullopt, {{"LC_ALL", "ZH_cn"}}, "", &zh},
      {std::nullopt, {{"LANGUAGE", "fr:zh"}}, "", &zh},
      {std::nullopt, {{"LC_MESSAGES", ""}, {"LANG", "de_DE.UTF-8"}}, "zh-CN", &en},
  };
  for (const ChoiceCase& c : cases) {
    std::filesystem::remove(langFile());
    if (c.langTxt) saveRaw(*c.langTxt);
    LocaleInputs in{
        .env = [&](const char* name) -> std::string {
          auto it = c.env.find(name);
          return it == c.env.end() ? "" : it->second;
        },
        .systemLocale = [&] { return c.systemLocale; },
    };
    applyLanguage(in);
    EXPECT_EQ(codeOf(&T()), codeOf(c.want))
        << "lang.txt " << c.langTxt.value_or("(none)") << ", LANG "
        << (c.env.count("LANG") ? c.env.at("LANG") : "") << ", system " << c.systemLocale;
  }
}

TEST_F(LanguageTest, OptionsSwitchTakesEffectAtOnce) {
  saveLang("fr");
  applyLanguage();
  EXPECT_EQ(T().TrayExit, "Quitter");
  saveLang("system");
  ScopedEnv all("LC_ALL", "zh_CN.UTF-8");
  applyLanguage();
  EXPECT_EQ(T().TrayExit, "退出");
  EXPECT_EQ(readAll(langFile()), "system");
}

TEST(LocaleFromConfig, ReadsTheLangSetting) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"LANG=zh_CN.UTF-8\n", "zh-CN"},
      {"# written by the installer\nLANG=\"en_US.UTF-8\"\nLC_TIME=de_DE.UTF-8\n", "en-US"},
      {"  LANG='ja_JP.eucJP@latin'  ", "ja-JP"},
      {"LANG=ko_KR", "ko-KR"},
      {"LC_MESSAGES=zh_CN.UTF-8\n", ""},
      {"#LANG=zh_CN.UTF-8\n", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(LocaleFromConfig(text), want) << text;
}

TEST(LocaleIsZh, ReadsTheProcessEnvironment) {
  ScopedEnv all("LC_ALL", "zh_TW.UTF-8");
  EXPECT_TRUE(localeIsZh());
  ScopedEnv notZh("LC_ALL", "en_GB.UTF-8");
  EXPECT_FALSE(localeIsZh());
}

}  // namespace
}  // namespace hv::uitext
