// Codex's hook: one top-level `notify` line in ~/.codex/config.toml, edited as text so that the
// rest of the file stays byte for byte. Our own line (the primary form):
//
//   notify = [ '/opt/harvelin/hvnotify', 'notify', 'codex' ]
//
// When another program is configured already, we chain behind it instead and restore its line on
// disable (the chained form):
//
//   notify = [ "other", "-x", "--previous-notify", '["/opt/harvelin/hvnotify","notify","codex"]' ]
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/result.hpp>

namespace hv::agenthooks {

// Byte range of one line, without its line feed.
struct LineSpan {
  std::size_t begin = 0, end = 0;
};

// Every line whose first word is `notify` followed by `=` (the regular expression
// "(?m)^[ \t]*notify[ \t]*=.*$"), in order.
std::vector<LineSpan> codexNotifyLines(std::string_view body);

// Those of them above the first table header: the setting Codex uses by default. Lines inside
// tables ([profiles.x]) are the user's own and never edited.
std::vector<LineSpan> codexTopLevelNotifyLines(std::string_view body);

bool isOurCodexPrimary(std::string_view line);
bool isOurCodexChained(std::string_view line);
std::string codexPrimaryLine(std::string_view notifyBin);

// The other program's line with our chain appended (an old chain of ours dropped first); the
// primary line when the other line lists nothing; the line itself when it holds no array. The
// array ends at the "]" that matches its "[" (brackets inside strings do not count), so a
// trailing comment is dropped.
std::string codexChainPrevious(std::string_view line, std::string_view notifyBin);
// The elements between the brackets without our chain, trimmed, trailing commas removed.
std::string codexDropPrevious(std::string_view inner);
// The line with our chain removed: "[ " + the other program's elements + " ]".
std::string codexStripPrevious(std::string_view line);
// Byte offset of the first table header line, or npos.
std::size_t firstTableIdx(std::string_view body);

// The value of a notify line continues on the next line (an open array or multi-line string).
bool codexSpansLines(std::string_view line);

// The whole file after enabling, with only the top-level notify line edited or added;
// Errc::multi_line_notify when it spans lines, Errc::malformed_notify when it holds no list or is
// too odd to chain to (the edit would break the file).
boost::system::result<std::string> codexEnabledBody(std::string_view body,
                                                    std::string_view notifyBin);
// The whole file after disabling, or nullopt when there is nothing of ours to remove: our own
// top-level lines removed with their line breaks (nothing but white space left gives an empty
// file), or the other program's line restored from a chain.
boost::system::result<std::optional<std::string>> codexDisabledBody(std::string_view body);
bool codexBodyEnabled(std::string_view body);

}  // namespace hv::agenthooks
