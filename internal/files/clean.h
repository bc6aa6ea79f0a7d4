// Client paths made safe to resolve: every root-relative path a request names passes through
// these before anything touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/files/errors.h"

namespace hv::files {

// A path below a root ("home"): backslashes read as "/", lexically cleaned ("." elements
// dropped, "x/.." removed, repeated and trailing "/" dropped), "." for the root itself. Refused:
// a NUL byte or a ":" (bad_path), a leading "/" or backslash (not_root_relative), a path that
// climbs above the root (escapes_root).
Result<std::string> cleanRel(std::string_view rel);

// A path of the "computer" root: "." for the list of drives, else a drive letter and ":" (upper
// case) optionally followed by "/" and a path below the drive ("C:", "C:/Users/bob"). The same
// refusals as cleanRel, and bad_path unless the first element is exactly one ASCII letter and
// ":" and the rest holds no ":".
Result<std::string> cleanRelComputer(std::string_view rel);

// The folder part of a cleaned path: everything before its last "/", "." when there is none.
std::string folderOf(std::string_view rel);

// `rel` joined with one more element ("." joined with x is x).
std::string joinRel(std::string_view rel, std::string_view name);

// A name the client gives for one element (a new folder, a rename target, an upload): not
// empty, not "." or "..", no "/", backslash or NUL.
bool validName(std::string_view name);

}  // namespace hv::files
