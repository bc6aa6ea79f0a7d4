#include "internal/sys/flags.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "internal/sys/gotext.h"

namespace hv::sys {
namespace {

constexpr std::string_view kHelpRequested = "flag: help requested";
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// strconv.underscoreOK: underscores only between digits or after a base prefix.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// strconv.ParseUint(s, 0, 64): base from the prefix (0b, 0o, 0x, 0), underscores allowed.
const char* parseGoUint(std::string_view s, std::uint64_t* out) {
  if (s.empty()) return kParseError;
  std::string_view s0 = s;
  unsigned base = 10;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  if (s[0] == '0') {
    base = 8;
    if (s.size() >= 3 && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
      base = lower(s[1]) == 'b' ? 2 : lower(s[1]) == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      s.remove_prefix(1);
    }
  }
  const std::uint64_t cutoff = UINT64_MAX / base + 1;
  std::uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return kParseError;
    }
    if (d >= base) return kParseError;
    if (n >= cutoff) return kRangeError;
    n *= base;
    std::uint64_t n1 = n + d;
    if (n1 < n) return kRangeError;
    n = n1;
  }
  if (underscores && !underscoreOK(s0)) return kParseError;
  *out = n;
  return nullptr;
}

// strconv.ParseInt(s, 0, 64) narrowed to int; returns the error text, null on success.
const char* parseGoInt(std::string_view s, int* out) {
  if (s.empty()) return kParseError;
  bool neg = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  std::uint64_t un = 0;
  if (const char* err = parseGoUint(s, &un)) return err;
  if (neg ? un > -static_cast<std::uint64_t>(INT_MIN) : un > INT_MAX) return kRangeError;
  *out = neg ? static_cast<int>(-static_cast<std::int64_t>(un)) : static_cast<int>(un);
  return nullptr;
}

// strconv.ParseBool.
const char* parseGoBool(std::string_view s, bool* out) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return *out = true, nullptr;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return *out = false, nullptr;
  }
  return kParseError;
}

}  // namespace

struct FlagSet::Flag {
  std::string name;
  std::string usage;
  std::variant<std::string*, bool*, int*> target;
  std::string defValue;

  bool isBool() const { return std::holds_alternative<bool*>(target); }

  // Returns the error text, null when the value was taken.
  const char* set(const std::string& v) const {
    if (auto* s = std::get_if<std::string*>(&target)) return **s = v, nullptr;
    if (auto* b = std::get_if<bool*>(&target)) return parseGoBool(v, *b);
    return parseGoInt(v, std::get<int*>(target));
  }

  // The zero value's text for this flag's type: defaults equal to it are not printed.
  std::string_view zero() const {
    if (std::holds_alternative<std::string*>(target)) return "";
    return isBool() ? "false" : "0";
  }

  // flag.UnquoteUsage: a back-quoted word in the usage names the value, else the type does.
  std::pair<std::string, std::string> unquoteUsage() const {
    std::size_t open = usage.find('`');
    if (open != std::string::npos) {
      std::size_t close = usage.find('`', open + 1);
      if (close != std::string::npos) {
        std::string word = usage.substr(open + 1, close - open - 1);
        return {word, usage.substr(0, open) + word + usage.substr(close + 1)};
      }
    }
    if (std::holds_alternative<std::string*>(target)) return {"string", usage};
    return {isBool() ? "" : "int", usage};
  }
};

FlagSet::FlagSet(std::string program) : program_(std::move(program)) {}

FlagSet::~FlagSet() = default;

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  add(std::make_unique<Flag>(Flag{std::move(name), std::move(usage), target, *target}));
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  add(std::make_unique<Flag>(
      Flag{std::move(name), std::move(usage), target, *target ? "true" : "false"}));
}

void FlagSet::Int(std::string name, int* target, std::string usage) {
  add(std::make_unique<Flag>(
      Flag{std::move(name), std::move(usage), target, std::to_string(*target)}));
}

void FlagSet::add(std::unique_ptr<Flag> flag) {
  if (find(flag->name)) {
    std::cerr << program_ << " flag redefined: " << flag->name << std::endl;
    std::abort();
  }
  flags_.push_back(std::move(flag));
}

FlagSet::Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

std::string FlagSet::TryParse(std::span<const std::string> args, std::vector<std::string>* rest) {
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t minuses = s[1] == '-' ? 2 : 1;
    if (s == "--") {
      ++i;
      break;
    }
    std::string name = s.substr(minuses);
    if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + s;
    ++i;
    bool hasValue = false;
    std::string value;
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* flag = find(name);
    if (!flag) {
      if (name == "help" || name == "h") return std::string(kHelpRequested);
      return "flag provided but not defined: -" + name;
    }
    if (flag->isBool()) {
      if (!hasValue) value = "true";
      if (const char* err = flag->set(value)) {
        return fmt::format("invalid boolean value {} for -{}: {}", GoQuote(value), name, err);
      }
      continue;
    }
    if (!hasValue && i < args.size()) {
      value = args[i++];
      hasValue = true;
    }
    if (!hasValue) return "flag needs an argument: -" + name;
    if (const char* err = flag->set(value)) {
      return fmt::format("invalid value {} for flag -{}: {}", GoQuote(value), name, err);
    }
  }
  if (rest) rest->assign(args.begin() + i, args.end());
  return "";
}

std::vector<std::string> FlagSet::Parse(std::span<const std::string> args) {
  std::vector<std::string> rest;
  std::string err = TryParse(args, &rest);
  if (err.empty()) return rest;
  if (err != kHelpRequested) std::cerr << err << '\n';
  if (program_.empty()) {
    std::cerr << "Usage:\n";
  } else {
    std::cerr << "Usage of " << program_ << ":\n";
  }
  PrintUsage(std::cerr);
  std::cerr.flush();
  std::exit(err == kHelpRequested ? 0 : 2);
}

void FlagSet::PrintUsage(std::ostream& out) const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(f.get());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    auto [word, usage] = f->unquoteUsage();
    if (!word.empty()) line += " " + word;
    // One-letter flags without a value word keep their usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (f->defValue != f->zero()) {
      bool isString = std::holds_alternative<std::string*>(f->target);
      line += " (default " + (isString ? GoQuote(f->defValue) : f->defValue) + ")";
    }
    out << line << '\n';
  }
}

}  // namespace hv::sys
