#include "internal/uitext/language.h"

#include <atomic>
#include <cstdlib>

#include "internal/hoststate/hoststate.h"
#include "internal/sys/file.h"

namespace hv::uitext {
namespace {

constexpr std::size_t kLangFileLimit = 4096;

constinit std::atomic<const UiText*> active{&en};

std::string langFile() {
  return hoststate::statePath("lang.txt");
}

bool namesZh(std::string_view value) {
  for (std::size_t i = 0; i + 1 < value.size(); ++i) {
    if ((value[i] | 0x20) == 'z' && (value[i + 1] | 0x20) == 'h') return true;
  }
  return false;
}

}  // namespace

const UiText* TableFor(std::string_view code) {
  for (const Language& lang : kLanguages) {
    if (lang.code == code) return lang.table;
  }
  return nullptr;
}

const UiText& T() {
  return *active.load(std::memory_order_acquire);
}

LocaleInputs ProcessLocale() {
  return {
      .env = [](const char* name) -> std::string {
        const char* v = std::getenv(name);
        return v ? v : "";
      },
      .systemLocale = systemLocale,
  };
}

bool localeIsZh(const LocaleInputs& in) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
    if (std::string value = in.env(name); !value.empty()) return namesZh(value);
  }
  return namesZh(in.systemLocale());
}

std::string LocaleFromConfig(std::string_view text) {
  std::string_view value;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = sys::TrimSpace(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with("LANG=")) value = line.substr(5);
  }
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  value = value.substr(0, value.find_first_of(".@"));
  std::string name(value);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

std::string systemLocale() {
  for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
    auto text = sys::ReadFile(path, kLangFileLimit);
    if (!text) continue;
    if (std::string name = LocaleFromConfig(*text); !name.empty()) return name;
  }
  return "";
}

std::string savedLang() {
  auto text = sys::ReadOwnedFile(langFile(), kLangFileLimit);
  if (!text) return std::string(kSystemLang);
  std::string_view code = sys::TrimSpace(*text);
  return TableFor(code) ? std::string(code) : std::string(kSystemLang);
}

void saveLang(std::string_view code) {
  (void)sys::WriteFileAtomic(langFile(), TableFor(code) ? code : kSystemLang, 0600);
}

void applyLanguage(const LocaleInputs& in) {
  const UiText* table = TableFor(savedLang());
  if (!table) table = localeIsZh(in) ? &zh : &en;
  active.store(table, std::memory_order_release);
}

}  // namespace hv::uitext
