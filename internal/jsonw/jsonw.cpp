#include "internal/jsonw/jsonw.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace hv::jsonw {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence starting at s[0] (a byte >= 0x80), or 0 when it is not one:
// overlong forms, surrogates, values above U+10FFFF and truncated sequences are all invalid.
std::size_t validRuneLength(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = at(0);
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || at(1) < lo || at(1) > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if (!isContinuation(at(i))) return 0;
  }
  return n;
}

// Go's 'f' layout of the shortest digits: `digits` scaled so the decimal point sits after the
// first `point` digits (point may be negative or beyond the digits).
void appendFixed(std::string& out, std::string_view digits, int point) {
  int nd = static_cast<int>(digits.size());
  if (point <= 0) {
    out += '0';
  } else {
    int m = std::min(nd, point);
    out.append(digits.substr(0, m));
    out.append(point - m, '0');
  }
  if (nd > point) {
    out += '.';
    for (int j = point; j < nd; ++j) out += j < 0 ? '0' : digits[j];
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t start = 0;
  auto flush = [&](std::size_t i) { out.append(s.substr(start, i - start)); };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      out += '\\';
      switch (b) {
        case '"':
        case '\\':
          out += static_cast<char>(b);
          break;
        case '\n':
          out += 'n';
          break;
        case '\r':
          out += 'r';
          break;
        case '\t':
          out += 't';
          break;
        default:
          out += "u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    std::size_t n = validRuneLength(s.substr(i));
    if (n == 0) {
      flush(i);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (n == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      flush(i);
      out += "\\u202";
      out += kHex[static_cast<unsigned char>(s[i + 2]) & 0xF];
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  flush(s.size());
  out += '"';
}

void AppendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendUint(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits in the "d.ddde±XX" form, the same text Go's 'e' format writes.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, r.ptr - buf);
  double abs = std::fabs(v);
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    std::size_t n = sci.size();
    // e-07 becomes e-7; positive exponents here always have two digits or more.
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out += sci[n - 1];
    } else {
      out.append(sci);
    }
    return;
  }
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  appendFixed(out, digits, exp + 1);
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (hasItems_.empty()) return;
  if (hasItems_.back()) out_ += ',';
  hasItems_.back() = true;
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  hasItems_.push_back(false);
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  hasItems_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  hasItems_.push_back(false);
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  hasItems_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  beforeValue();
  AppendString(out_, key);
  out_ += ':';
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view v) {
  beforeValue();
  AppendString(out_, v);
  return *this;
}

Writer& Writer::Int(std::int64_t v) {
  beforeValue();
  AppendInt(out_, v);
  return *this;
}

Writer& Writer::Uint(std::uint64_t v) {
  beforeValue();
  AppendUint(out_, v);
  return *this;
}

Writer& Writer::Float(double v) {
  beforeValue();
  AppendFloat(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  beforeValue();
  out_.append(json);
  return *this;
}

Writer& Writer::Field(std::string_view key, std::string_view v, Omit omit) {
  if (omit == OmitEmpty && v.empty()) return *this;
  return Key(key).String(v);
}

Writer& Writer::Field(std::string_view key, const char* v, Omit omit) {
  return Field(key, std::string_view(v ? v : ""), omit);
}

Writer& Writer::Field(std::string_view key, std::int64_t v, Omit omit) {
  if (omit == OmitEmpty && v == 0) return *this;
  return Key(key).Int(v);
}

Writer& Writer::Field(std::string_view key, int v, Omit omit) {
  return Field(key, static_cast<std::int64_t>(v), omit);
}

Writer& Writer::Field(std::string_view key, bool v, Omit omit) {
  if (omit == OmitEmpty && !v) return *this;
  return Key(key).Bool(v);
}

Writer& Writer::FloatField(std::string_view key, double v, Omit omit) {
  if (omit == OmitEmpty && v == 0) return *this;
  return Key(key).Float(v);
}

Writer& Writer::Field(std::string_view key, std::span<const std::string> v, Omit omit) {
  if (omit == OmitEmpty && v.empty()) return *this;
  Key(key).BeginArray();
  for (const auto& s : v) String(s);
  return EndArray();
}

Writer& Writer::Field(std::string_view key, const std::map<std::string, std::string>& v,
                      Omit omit) {
  if (omit == OmitEmpty && v.empty()) return *this;
  Key(key).BeginObject();
  for (const auto& [k, s] : v) Key(k).String(s);
  return EndObject();
}

}  // namespace hv::jsonw
