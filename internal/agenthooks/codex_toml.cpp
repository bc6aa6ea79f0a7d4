#include "internal/agenthooks/codex_toml.h"

#include <algorithm>
#include <functional>

#include "internal/agenthooks/errors.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/file.h"

namespace hv::agenthooks {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::string_view kPreviousElement = R"("--previous-notify")";
constexpr std::string_view kOurChainJSON = R"(,"notify","codex")";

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

// A TOML reading of the file, line by line, as far as the edit needs it: strings (one quote or
// three, basic ones with backslash escapes) and comments are skipped, brackets counted. A value
// may leave a multi-line string or an array open at a line's end; the next line then continues
// it, and is neither a key nor a table header.
struct TomlState {
  char openString = 0;  // the quote of a multi-line string left open, or 0
  int depth = 0;        // brackets left open
  bool continues() const { return openString != 0 || depth > 0; }
};

// Index just past the delimiter that closes a string whose text starts at line[from]; npos when
// the line ends first. A closing """ or ''' may follow up to two quotes of the string's own.
std::size_t stringClose(std::string_view line, std::size_t from, char quote, std::size_t width) {
  for (std::size_t j = from; j < line.size(); ++j) {
    if (quote == '"' && line[j] == '\\') {
      ++j;
    } else if (line.substr(j, width) == std::string(width, quote)) {
      std::size_t end = j + width;
      while (width == 3 && end < line.size() && line[end] == quote && end - j < 5) ++end;
      return end;
    }
  }
  return npos;
}

// Reads line[from...] starting in `state`, calling visit(i, depth) for each character outside
// strings and comments and for the opening quote of each string, with the brackets open after it. A
// one-quote string the line leaves open ends the scan with `unclosed` set.
struct LineScan {
  TomlState state;
  bool unclosed = false;
};
LineScan scanLine(std::string_view line, std::size_t from, TomlState state,
                  const std::function<void(std::size_t, int)>& visit) {
  std::size_t i = from;
  if (state.openString != 0) {
    i = stringClose(line, i, state.openString, 3);
    if (i == npos) return {state};
    state.openString = 0;
  }
  for (; i < line.size() && line[i] != '#'; ++i) {
    const char c = line[i];
    if (c == '"' || c == '\'') {
      visit(i, state.depth);
      const std::size_t width = line.substr(i, 3) == std::string(3, c) ? 3 : 1;
      const std::size_t end = stringClose(line, i + width, c, width);
      if (end == npos && width == 3) {
        state.openString = c;
        return {state};
      }
      if (end == npos) return {state, true};
      i = end - 1;
      continue;
    }
    if (c == '[') ++state.depth;
    if (c == ']') state.depth = std::max(0, state.depth - 1);
    visit(i, state.depth);
  }
  return {state};
}

// Calls f(span) for each line that begins outside any value (a key, a table header, a comment,
// a blank), until f returns true; returns the state after the last line read.
template <typename F>
TomlState forEachKeyLine(std::string_view body, F f) {
  TomlState state;
  for (std::size_t pos = 0;;) {
    std::size_t end = body.find('\n', pos);
    if (end == npos) end = body.size();
    const bool inValue = state.continues();
    state = scanLine(body.substr(pos, end - pos), 0, state, [](std::size_t, int) {}).state;
    if ((!inValue && f(LineSpan{pos, end})) || end == body.size()) return state;
    pos = end + 1;
  }
}

// The file ends inside a value (a string or array never closed): a line added at its end would
// be part of that value.
bool endsInsideValue(std::string_view body) {
  return forEachKeyLine(body, [](LineSpan) { return false; }).continues();
}

// A notify line's value when it is one array on this one line and nothing else (blanks and a
// comment aside): its brackets.
struct Brackets {
  std::size_t open = npos, close = npos;
};
std::optional<Brackets> arrayOf(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == npos) return std::nullopt;
  Brackets b;
  bool stray = false;
  const LineScan scan = scanLine(line, equals + 1, {}, [&](std::size_t i, int depth) {
    const char c = line[i];
    if (b.open == npos && c == '[') {
      b.open = i;
    } else if (b.open != npos && b.close == npos && c == ']' && depth == 0) {
      b.close = i;
    } else if ((b.open == npos || b.close != npos) && c != ' ' && c != '\t' && c != '\r') {
      stray = true;
    }
  });
  if (stray || scan.unclosed || scan.state.continues() || b.close == npos) return std::nullopt;
  return b;
}

std::string_view innerOf(std::string_view line, Brackets b) {
  return line.substr(b.open + 1, b.close - b.open - 1);
}

// The elements of an array's inner text, as spans between its top-level commas, untrimmed.
std::vector<LineSpan> elementsOf(std::string_view inner) {
  std::vector<LineSpan> elements{{0, inner.size()}};
  scanLine(inner, 0, {}, [&](std::size_t i, int depth) {
    if (inner[i] != ',' || depth != 0) return;
    elements.back().end = i;
    elements.push_back({i + 1, inner.size()});
  });
  return elements;
}

std::string_view elementText(std::string_view inner, LineSpan e) {
  return sys::TrimSpace(inner.substr(e.begin, e.end - e.begin));
}

// Index of the element that begins our chain ("--previous-notify"), or npos.
std::size_t chainIndex(std::string_view inner, const std::vector<LineSpan>& elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elementText(inner, elements[i]) == kPreviousElement) return i;
  }
  return npos;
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

}  // namespace

std::vector<LineSpan> codexNotifyLines(std::string_view body) {
  std::vector<LineSpan> found;
  forEachKeyLine(body, [&](LineSpan s) {
    std::string_view line = lineAt(body, s);
    std::size_t i = line.find_first_not_of(" \t");
    if (i == npos || line.substr(i, 6) != "notify") return false;
    i = line.find_first_not_of(" \t", i + 6);
    if (i != npos && line[i] == '=') found.push_back(s);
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
  auto b = arrayOf(line);
  if (!b) return false;
  const std::string_view inner = innerOf(line, *b);
  const std::vector<LineSpan> e = elementsOf(inner);
  return e.size() == 3 && elementText(inner, e[1]) == "'notify'" &&
         elementText(inner, e[2]) == "'codex'";
}

bool isOurCodexChained(std::string_view line) {
  auto b = arrayOf(line);
  if (!b) return false;
  const std::string_view inner = innerOf(line, *b);
  const std::vector<LineSpan> e = elementsOf(inner);
  const std::size_t chain = chainIndex(inner, e);
  return chain != npos && chain + 1 < e.size() &&
         elementText(inner, e[chain + 1]).find(kOurChainJSON) != npos;
}

std::string codexPrimaryLine(std::string_view notifyBin) {
  return "notify = [ " + tomlString(notifyBin) + ", 'notify', 'codex' ]";
}

std::string codexDropPrevious(std::string_view inner) {
  const std::vector<LineSpan> elements = elementsOf(inner);
  if (std::size_t chain = chainIndex(inner, elements); chain != npos) {
    inner = inner.substr(0, chain == 0 ? 0 : elements[chain - 1].end);
  }
  inner = sys::TrimSpace(inner);
  while (!inner.empty() && inner.back() == ',')
    inner = sys::TrimSpace(inner.substr(0, inner.size() - 1));
  return std::string(inner);
}

std::string codexChainPrevious(std::string_view line, std::string_view notifyBin) {
  auto b = arrayOf(line);
  if (!b) return std::string(line);
  std::string kept = codexDropPrevious(innerOf(line, *b));
  // "notify = []" has no program to chain to.
  if (kept.empty()) return codexPrimaryLine(notifyBin);
  return std::string(line.substr(0, b->open)) + "[ " + kept + ", " + std::string(kPreviousElement) +
         ", " + chainElement(notifyBin) + " ]";
}

std::string codexStripPrevious(std::string_view line) {
  auto b = arrayOf(line);
  if (!b) return std::string(line);
  return std::string(line.substr(0, b->open)) + "[ " + codexDropPrevious(innerOf(line, *b)) + " ]";
}

std::size_t firstTableIdx(std::string_view body) {
  std::size_t at = npos;
  forEachKeyLine(body, [&](LineSpan s) {
    if (!sys::TrimSpace(lineAt(body, s)).starts_with('[')) return false;
    at = s.begin;
    return true;
  });
  return at;
}

bool codexSpansLines(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == npos) return false;
  const LineScan scan = scanLine(line, equals + 1, {}, [](std::size_t, int) {});
  return scan.unclosed || scan.state.continues();
}

boost::system::result<std::string> codexEnabledBody(std::string_view body,
                                                    std::string_view notifyBin) {
  const std::vector<LineSpan> lines = codexTopLevelNotifyLines(body);
  if (anySpansLines(body, lines)) return make_error_code(Errc::multi_line_notify);
  if (endsInsideValue(body)) return make_error_code(Errc::unclosed_value);
  std::string line = codexPrimaryLine(notifyBin);
  if (!lines.empty() && !isOurCodexPrimary(lineAt(body, lines[0]))) {
    const std::string_view first = lineAt(body, lines[0]);
    // A value that is no list cannot carry our program; a list that holds our chain's marker
    // without being our chain would lose what follows the marker.
    auto b = arrayOf(first);
    if (!b) return make_error_code(Errc::malformed_notify);
    const std::string_view inner = innerOf(first, *b);
    if (!isOurCodexChained(first) && chainIndex(inner, elementsOf(inner)) != npos) {
      return make_error_code(Errc::malformed_notify);
    }
    line = codexChainPrevious(first, notifyBin);
  }
  if (!lines.empty()) return replaceLines(body, lines, [&](std::string_view) { return line; });
  // A new key goes above the first table header, so that it stays at the top level.
  if (std::size_t table = firstTableIdx(body); table != npos) {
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
  if (!primary) return replaceLines(body, lines, codexStripPrevious);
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
