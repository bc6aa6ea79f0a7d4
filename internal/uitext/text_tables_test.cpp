#include <iterator>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "internal/uitext/language.h"
#include "internal/uitext/page_texts.h"
#include "internal/uitext/ui_text.h"

namespace hv::uitext {
namespace {

static_assert(std::size(kTextFields) == 105);

// The placeholder letters of a text in order ("%%" is no placeholder); "?" marks a '%' that starts
// neither, so a stray sign shows up as a difference too.
std::string placeholders(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    char verb = i + 1 < text.size() ? text[++i] : '?';
    if (verb == 's' || verb == 'd') {
      out += verb;
    } else if (verb != '%') {
      out += '?';
    }
  }
  return out;
}

TEST(TextTables, EveryFieldIsSetInEveryTable) {
  for (const Language& lang : kLanguages) {
    for (const TextField& field : kTextFields) {
      EXPECT_FALSE((lang.table->*field.member).empty()) << lang.code << " " << field.name;
    }
  }
}

TEST(TextTables, PlaceholdersMatchEnglishInEveryLanguage) {
  const std::string_view withPlaceholders[][2] = {
      {"TraySessionsMenuCount", "d"},       {"ExitTerminateMany", "d"},
      {"SessionsRunningHint", "d"},         {"SessionLineFmt", "ssss"},
      {"TerminateConfirmDetailed", "ssss"},
  };
  for (const TextField& field : kTextFields) {
    std::string expected;
    for (const auto& [name, letters] : withPlaceholders) {
      if (name == field.name) expected = letters;
    }
    for (const Language& lang : kLanguages) {
      EXPECT_EQ(placeholders(lang.table->*field.member), expected)
          << lang.code << " " << field.name;
    }
  }
}

TEST(TextTables, LanguageNamesAreTheSameEverywhereButSystemIsTranslated) {
  const std::string_view UiText::*names[] = {
      &UiText::LangEnglish, &UiText::LangChinese, &UiText::LangTradChinese, &UiText::LangGerman,
      &UiText::LangFrench,  &UiText::LangSpanish, &UiText::LangJapanese,    &UiText::LangKorean,
  };
  for (const Language& lang : kLanguages) {
    for (auto member : names) EXPECT_EQ(lang.table->*member, en.*member) << lang.code;
    if (lang.table != &en) {
      EXPECT_NE(lang.table->LangSystem, en.LangSystem) << lang.code;
    }
  }
}

// A page gets the texts it names from the table, and nothing for a name no field has.
TEST(PageTexts, NamedFieldsOfTheTable) {
  auto texts = PageTexts(de, {"TraySignOut", "CancelButton", "NoSuchField"});
  EXPECT_EQ(texts,
            (boost::json::object{{"TraySignOut", "Abmelden"}, {"CancelButton", "Abbrechen"}}));
  EXPECT_EQ(PageTexts(en, {"CloseButton"}).at("CloseButton"), "Close");
}

}  // namespace
}  // namespace hv::uitext
