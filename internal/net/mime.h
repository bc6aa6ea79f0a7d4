// Content types of files served over HTTP, by file name.
#pragma once

#include <string_view>

namespace hv::net {

// The Content-Type for a file name by its extension (letter case ignored);
// "application/octet-stream" when unknown.
std::string_view MimeType(std::string_view path);

}  // namespace hv::net
