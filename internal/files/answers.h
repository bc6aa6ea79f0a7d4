// The folder operations as the signaling connection carries them ("fs-list", "fs-stat",
// "fs-mkdir", "fs-delete", "fs-rename"), answered with the JSON payloads the handlers send.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/files/service.h"

namespace hv::files {

struct FolderArgs {
  std::string root;
  std::string rel;
  std::string name;
};

// The payload's root, rel and name; a field that is missing or not a string stays empty, and
// a payload that is not an object gives all three empty.
FolderArgs decodeFolderArgs(std::string_view payload);

// The answer payload of the operation `type` on `args`: the DirListing JSON (fs-list,
// fs-mkdir, fs-delete, fs-rename), the Stat JSON (fs-stat) or {"error": the error's text};
// nullopt when `type` is none of the five. Blocks on the file system.
std::optional<std::string> AnswerFolderOp(Service& svc, std::string_view type,
                                          const FolderArgs& args);

// The Stat record: name, dir, size, mtime, then mime and text when set.
std::string encodeStat(const Stat& s);

// The roots answer: "roots" with the one "computer" root, and "session" with the root and rel of
// a session's folder when `session` is set.
std::string encodeRoots(const std::optional<Service::Located>& session);

// {"error": text}
std::string encodeError(std::string_view text);

}  // namespace hv::files
