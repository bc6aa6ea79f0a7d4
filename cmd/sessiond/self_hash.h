// The hash "hello" reports: SHA-256 of the running executable.
#pragma once

#include <string>

namespace hv::sessiond {

// Lowercase hexadecimal SHA-256 of /proc/self/exe (the running image, even after the file on
// disk was replaced); computed once, "" when it could not be read (and then for good).
const std::string& selfBinHash();

}  // namespace hv::sessiond
