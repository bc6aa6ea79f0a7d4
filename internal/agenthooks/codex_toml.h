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

// The file is read as TOML reads it, as far as the edit needs: strings and comments skipped,
// brackets counted, so that a line inside another key's multi-line string or array is never
// taken for a notify line or a table header, and a notify line's array is split into its
// elements, never cut inside one.

// Every line that begins a key `notify` followed by `=`, in order.
std::vector<LineSpan> codexNotifyLines(std::string_view body);

// Those of them above the first table header: the setting Codex uses by default. Lines inside
// tables ([profiles.x]) are the user's own and never edited.
std::vector<LineSpan> codexTopLevelNotifyLines(std::string_view body);

// Our line: an array of a program and the elements 'notify' and 'codex', any program path
// (an older one too).
bool isOurCodexPrimary(std::string_view line);
// Another program's line with our chain: an element "--previous-notify" followed by our JSON list.
bool isOurCodexChained(std::string_view line);
std::string codexPrimaryLine(std::string_view notifyBin);

// The other program's line with our chain appended (an old chain of ours dropped first); the
// primary line when the other line lists nothing; the line itself when its value is not one
// array on the line (blanks and a trailing comment aside; the comment is dropped).
std::string codexChainPrevious(std::string_view line, std::string_view notifyBin);
// The elements between the brackets up to our chain's marker element, trimmed, trailing commas
// removed.
std::string codexDropPrevious(std::string_view inner);
// The line with our chain removed: "[ " + the other program's elements + " ]".
std::string codexStripPrevious(std::string_view line);
// Byte offset of the first table header line, or npos.
std::size_t firstTableIdx(std::string_view body);

// The value of a notify line continues on the next line (an open array or multi-line string),
// or leaves a string open.
bool codexSpansLines(std::string_view line);

// The whole file after enabling, with only the top-level notify line edited or added;
// Errc::multi_line_notify when it spans lines, Errc::malformed_notify when it is not one array
// or holds our chain's marker without being our chain (the edit would break or lose it);
// Errc::unclosed_value when the file ends inside a value (a line added there would be part of it).
boost::system::result<std::string> codexEnabledBody(std::string_view body,
                                                    std::string_view notifyBin);
// The whole file after disabling, or nullopt when there is nothing of ours to remove: our own
// top-level lines removed with their line breaks (nothing but white space left gives an empty
// file), or the other program's line restored from a chain.
boost::system::result<std::optional<std::string>> codexDisabledBody(std::string_view body);
bool codexBodyEnabled(std::string_view body);

}  // namespace hv::agenthooks
