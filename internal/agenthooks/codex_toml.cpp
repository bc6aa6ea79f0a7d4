#include "internal/agenthooks/codex_toml.h"

#include <algorithm>
#include <functional>

#include "internal/agenthooks/errors.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/file.h"

namespace hv::agenthooks {
namespace {

constexpr std::string_view kPrevious = "--previous-notify";

bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// A TOML string holding `s`: a literal string ('...') when `s` allows one, else a basic string
// with escapes, so that no path can end the string early or make the file invalid.
std::string tomlString(std::string_view s) {
  bool literal = true;
  for (unsigned char c : s) literal = literal && c != '\'' && !isControl(c);
  if (literal) return "'" + std::string(s) + "'";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isControl(c)) {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Our chain element: the compact JSON list [notifyBin, "notify", "codex"] in a literal string.
// JSON may spell any character as \u00XX, which keeps a ' or a DEL out of the literal.
std::string chainElement(std::string_view notifyBin) {
  std::string json = "[";
  jsonw::AppendString(json, notifyBin);
  json += R"(,"notify","codex"])";
  std::string out = "'";
  for (char c : json) {
    if (c == '\'') {
      out += "\\u0027";
    } else if (c == '\x7f') {
      out += "\\u007f";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Where the TOML string opening at line[i] ends (the index of its last quote character), or npos
// when it does not end on this line. Three quotes open a multi-line string; basic strings ("...")
// escape with a backslash.
std::size_t stringEnd(std::string_view line, std::size_t i) {
  const char quote = line[i];
  const std::size_t width = line.substr(i, 3) == std::string(3, quote) ? 3 : 1;
  for (std::size_t j = i + width; j < line.size(); ++j) {
    if (quote == '"' && line[j] == '\\') {
      ++j;
    } else if (line.substr(j, width) == line.substr(i, width)) {
      return j + width - 1;
    }
  }
  return std::string_view::npos;
}

// A notify line's value as far as this line shows it: where its array opens and where the
// matching "]" closes it (npos when missing), strings skipped and a comment ignored. `continues`
// when the value goes on past the line's end (an open array or string).
struct ArrayValue {
  std::size_t open = std::string_view::npos, close = std::string_view::npos;
  bool continues = false;
};
ArrayValue scanValue(std::string_view line) {
  ArrayValue v;
  std::size_t i = line.find('=');
  if (i == std::string_view::npos) return v;
  int depth = 0;
  for (++i; i < line.size() && line[i] != '#'; ++i) {
    const char c = line[i];
    if (c == '[') {
      if (v.open == std::string_view::npos) v.open = i;
      ++depth;
    } else if (c == ']') {
      if (--depth == 0 && v.close == std::string_view::npos) v.close = i;
    } else if (c == '"' || c == '\'') {
      i = stringEnd(line, i);
      if (i == std::string_view::npos) {
        v.continues = true;
        return v;
      }
    }
  }
  v.continues = depth > 0;
  return v;
}

// The array's brackets, or nullopt when the line holds no complete array.
std::optional<ArrayValue> bracketsOf(std::string_view line) {
  ArrayValue v = scanValue(line);
  if (v.open == std::string_view::npos || v.close == std::string_view::npos) return std::nullopt;
  return v;
}

std::string_view lineAt(std::string_view body, LineSpan s) {
  return body.substr(s.begin, s.end - s.begin);
}

std::string replaceLines(std::string_view body, const std::vector<LineSpan>& lines,
                         const std::function<std::string(std::string_view)>& replacement) {
  std::string out;
  std::size_t copied = 0;
  for (const LineSpan& s : lines) {
    out.append(body.substr(copied, s.begin - copied));
    out += replacement(lineAt(body, s));
    copied = s.end;
  }
  out.append(body.substr(copied));
  return out;
}

bool anySpansLines(std::string_view body, const std::vector<LineSpan>& lines) {
  for (const LineSpan& s : lines) {
    if (codexSpansLines(lineAt(body, s))) return true;
  }
  return false;
}

// Calls `f` with each line's span until it returns true.
template <typename F>
void forEachLine(std::string_view body, F f) {
  for (std::size_t pos = 0;;) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    if (f(LineSpan{pos, end})) return;
    if (end == body.size()) return;
    pos = end + 1;
  }
}

}  // namespace

std::vector<LineSpan> codexNotifyLines(std::string_view body) {
  std::vector<LineSpan> found;
  forEachLine(body, [&](LineSpan s) {
    std::string_view line = lineAt(body, s);
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line.substr(i, 6) != "notify") return false;
    i = line.find_first_not_of(" \t", i + 6);
    if (i != std::string_view::npos && line[i] == '=') found.push_back(s);
    return false;
  });
  return found;
}

std::vector<LineSpan> codexTopLevelNotifyLines(std::string_view body) {
  std::vector<LineSpan> lines = codexNotifyLines(body);
  const std::size_t table = firstTableIdx(body);
  std::erase_if(lines, [&](const LineSpan& s) { return s.begin >= table; });
  return lines;
}

bool isOurCodexPrimary(std::string_view line) {
  return line.find("'notify'") != std::string_view::npos &&
         line.find("'codex'") != std::string_view::npos &&
         line.find(kPrevious) == std::string_view::npos;
}

bool isOurCodexChained(std::string_view line) {
  return line.find(kPrevious) != std::string_view::npos &&
         line.find(R"(,"notify","codex")") != std::string_view::npos;
}

std::string codexPrimaryLine(std::string_view notifyBin) {
  return "notify = [ " + tomlString(notifyBin) + ", 'notify', 'codex' ]";
}

std::string codexDropPrevious(std::string_view inner) {
  if (std::size_t at = inner.find(kPrevious); at != std::string_view::npos) {
    std::size_t comma = inner.rfind(',', at);
    inner = comma == std::string_view::npos ? std::string_view() : inner.substr(0, comma);
  }
  inner = sys::TrimSpace(inner);
  while (!inner.empty() && inner.back() == ',')
    inner = sys::TrimSpace(inner.substr(0, inner.size() - 1));
  return std::string(inner);
}

std::string codexChainPrevious(std::string_view line, std::string_view notifyBin) {
  auto b = bracketsOf(line);
  if (!b) return std::string(line);
  std::string kept = codexDropPrevious(line.substr(b->open + 1, b->close - b->open - 1));
  // "notify = []" has no program to chain to.
  if (kept.empty()) return codexPrimaryLine(notifyBin);
  return std::string(line.substr(0, b->open)) + "[ " + kept + ", \"" + std::string(kPrevious) +
         "\", " + chainElement(notifyBin) + " ]";
}

std::string codexStripPrevious(std::string_view line) {
  auto b = bracketsOf(line);
  if (!b) return std::string(line);
  return std::string(line.substr(0, b->open)) + "[ " +
         codexDropPrevious(line.substr(b->open + 1, b->close - b->open - 1)) + " ]";
}

std::size_t firstTableIdx(std::string_view body) {
  std::size_t at = std::string_view::npos;
  forEachLine(body, [&](LineSpan s) {
    if (!sys::TrimSpace(lineAt(body, s)).starts_with('[')) return false;
    at = s.begin;
    return true;
  });
  return at;
}

bool codexSpansLines(std::string_view line) {
  return scanValue(line).continues;
}

boost::system::result<std::string> codexEnabledBody(std::string_view body,
                                                    std::string_view notifyBin) {
  const std::vector<LineSpan> lines = codexTopLevelNotifyLines(body);
  if (anySpansLines(body, lines)) return make_error_code(Errc::multi_line_notify);
  const std::string_view first = lines.empty() ? std::string_view() : lineAt(body, lines[0]);
  // A value that is no list cannot carry our program.
  if (!sys::TrimSpace(first).empty() && !isOurCodexPrimary(first) && !bracketsOf(first)) {
    return make_error_code(Errc::malformed_notify);
  }
  const std::string line = sys::TrimSpace(first).empty() || isOurCodexPrimary(first)
                               ? codexPrimaryLine(notifyBin)
                               : codexChainPrevious(first, notifyBin);
  // Text cut out of an odd line may leave a string open, which would swallow the next lines.
  if (codexSpansLines(line)) return make_error_code(Errc::malformed_notify);
  if (!lines.empty()) return replaceLines(body, lines, [&](std::string_view) { return line; });
  // A new key goes above the first table header, so that it stays at the top level.
  if (std::size_t table = firstTableIdx(body); table != std::string_view::npos) {
    return std::string(body.substr(0, table)) + line + "\n" + std::string(body.substr(table));
  }
  std::string out(body);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out + line + "\n";
}

boost::system::result<std::optional<std::string>> codexDisabledBody(std::string_view body) {
  const std::vector<LineSpan> lines = codexTopLevelNotifyLines(body);
  if (lines.empty()) return std::nullopt;
  const std::string_view first = lineAt(body, lines[0]);
  const bool primary = isOurCodexPrimary(first);
  if (!primary && !isOurCodexChained(first)) return std::nullopt;
  if (anySpansLines(body, lines)) return make_error_code(Errc::multi_line_notify);
  if (!primary) {
    bool broken = false;
    std::string out = replaceLines(body, lines, [&](std::string_view l) {
      std::string restored = codexStripPrevious(l);
      broken = broken || codexSpansLines(restored);
      return restored;
    });
    if (broken) return make_error_code(Errc::malformed_notify);
    return out;
  }
  // Each line goes with its line break, so that enabling and disabling again restores the file.
  std::string out;
  std::size_t copied = 0;
  for (const LineSpan& s : lines) {
    out.append(body.substr(copied, s.begin - copied));
    copied = std::min(s.end + 1, body.size());
  }
  out.append(body.substr(copied));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  if (sys::TrimSpace(out).empty()) out.clear();
  return out;
}

bool codexBodyEnabled(std::string_view body) {
  const std::vector<LineSpan> lines = codexTopLevelNotifyLines(body);
  if (lines.empty()) return false;
  const std::string_view first = lineAt(body, lines[0]);
  return isOurCodexPrimary(first) || isOurCodexChained(first);
}

}  // namespace hv::agenthooks
