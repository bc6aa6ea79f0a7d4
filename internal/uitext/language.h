// The interface language: the saved preference, the locale, and the active text table.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "internal/uitext/ui_text.h"

namespace hv::uitext {

// A table and its language code.
struct Language {
  std::string_view code;
  const UiText* table;
};

inline constexpr std::array<Language, 8> kLanguages = {{
    {"en", &en},
    {"de", &de},
    {"fr", &fr},
    {"es", &es},
    {"zh", &zh},
    {"zh-Hant", &zhHant},
    {"ja", &ja},
    {"ko", &ko},
}};

// The saved preference that follows the locale.
inline constexpr std::string_view kSystemLang = "system";

// The table for one of the eight codes (exact match); nullptr for anything else.
const UiText* TableFor(std::string_view code);

// The active table. It starts as English and is replaced as a whole by applyLanguage; tables never
// change, so a reference stays valid (and consistent) after a later switch.
const UiText& T();

// What the locale choice reads besides the saved preference. `env` returns a variable's value
// ("" when unset); `systemLocale` is asked only when the environment decides nothing.
struct LocaleInputs {
  std::function<std::string(const char* name)> env;
  std::function<std::string()> systemLocale;
};

// The process environment and the system-wide locale setting.
LocaleInputs ProcessLocale();

// The first non-empty of LC_ALL, LC_MESSAGES, LANG, LANGUAGE decides: true when it contains "zh"
// (any case). With all four empty, the system locale decides the same way.
bool localeIsZh(const LocaleInputs& in = ProcessLocale());

// The system's default locale name, such as "zh-CN", from the LANG setting of /etc/locale.conf,
// else /etc/default/locale; empty when neither says.
std::string systemLocale();

// The locale name in a locale.conf-style text: the LANG assignment with its quotes, codeset and
// modifier removed and "_" written as "-" ("zh_CN.UTF-8" gives "zh-CN"); empty when absent.
std::string LocaleFromConfig(std::string_view text);

// The saved preference from lang.txt in the state folder: one of the eight codes, else "system"
// (also when the file is missing, unreadable or not ours).
std::string savedLang();

// Stores `code` in lang.txt (mode 0600), or "system" when it is not one of the eight codes. Write
// errors are ignored.
void saveLang(std::string_view code);

// Makes the saved language's table active; with "system", Chinese (simplified script) when
// localeIsZh says so, else English.
void applyLanguage(const LocaleInputs& in = ProcessLocale());

}  // namespace hv::uitext
