// URL query texts as Go's net/url reads and writes them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::net {

// Go's url.QueryEscape: unreserved bytes kept, blank as '+', everything else %XX.
std::string QueryEscape(std::string_view s);

// Go's url.ParseQuery: "k=v" pairs split on '&', '+' read as a blank and %XX decoded. A pair
// that cannot be decoded (a malformed escape, a ';' anywhere in it) is skipped; the others are
// kept, in order.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// The first value of `key` in `pairs`; "" when absent.
std::string QueryValue(const std::vector<std::pair<std::string, std::string>>& pairs,
                       std::string_view key);

}  // namespace hv::net
