// File helpers with the project's safe defaults: no symlink following, atomic replacement.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include <boost/system/result.hpp>

namespace hv::sys {

inline constexpr std::size_t kDefaultReadLimit = 16 << 20;

// Replaces `path` with `data` atomically: a temporary file in the same folder, opened
// O_EXCL|O_NOFOLLOW, fchmod to `mode`, written whole, fsync, rename over `path`, fsync of the
// folder. `path` itself is never opened, so a link there is replaced, not followed. On error the
// old content stays and the temporary file is removed.
std::error_code WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Reads a whole regular file (at most `limit` bytes; larger files are an error).
boost::system::result<std::string> ReadFile(const std::string& path,
                                            std::size_t limit = kDefaultReadLimit);

// Like ReadFile, but for files that hold secrets or trusted state: the last path element must not
// be a link (O_NOFOLLOW), and the file must be a regular file owned by the effective user.
boost::system::result<std::string> ReadOwnedFile(const std::string& path,
                                                 std::size_t limit = kDefaultReadLimit);

// The SHA-256 of the file's bytes in lower-case hex; empty when it cannot be read whole.
std::string FileSHA256(const std::string& path);

// `s` with A-Z turned into a-z and every other byte kept, whatever the locale.
std::string LowerASCII(std::string_view s);

// `s` without the "/"s at its end.
std::string_view TrimTrailingSlashes(std::string_view s);

// Leading and trailing white space (space, tab, CR, LF, VT, FF) removed.
std::string_view TrimSpace(std::string_view s);

}  // namespace hv::sys
