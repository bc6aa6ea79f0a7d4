// Path helpers shared by the script builder and the folder browser.
#pragma once

#include <string>
#include <string_view>

namespace hv::launch {

// "~" is the home folder and "~/x" (or "~\x") is x inside it; other paths and every path when the
// home folder is unknown stay as they are.
std::string expandHome(std::string_view path);

// The start folder of a session: expandHome(cwd), or the home folder when cwd is empty (empty
// when that is unknown too).
std::string resolvedDir(std::string_view cwd);

// The shortest lexically equal path: repeated slashes, "." and ".." elements resolved, no
// trailing slash; "" becomes ".".
std::string cleanPath(std::string_view path);

// `path` made absolute against the current folder and cleaned; `path` itself when the current
// folder cannot be determined.
std::string absPath(std::string_view path);

// The folder holding `path`: everything before its last element, cleaned.
std::string dirOf(std::string_view path);

}  // namespace hv::launch
