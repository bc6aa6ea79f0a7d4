// The drives of the "computer" root. Clients see Windows forms ("C:", "C:\home\bob"); each drive
// letter stands for a local folder, C: for "/" unless HARVELIN_DRIVES says otherwise
// ("C=/;D=/mnt/data").
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace hv::files {

class DriveMap {
 public:
  // C: is "/", no other drive.
  DriveMap();

  // ";"-separated "letter=folder" entries; a letter maps to the last folder given for it.
  // Entries without a single ASCII letter, "=" and an absolute folder are skipped. Folders are
  // kept with their links resolved when they exist.
  static DriveMap Parse(std::string_view spec);
  // Parse of HARVELIN_DRIVES when it is set and not empty, else the default.
  static DriveMap FromEnvironment();

  // The folder of drive `letter` (either case); empty when the letter is not mapped.
  const std::string& Folder(char letter) const;

  // The drive holding the absolute path `path` (links already resolved) and the path below that
  // drive's folder ("" for the folder itself): the drive whose folder is the longest prefix.
  std::optional<std::pair<char, std::string>> Find(std::string_view path) const;

 private:
  std::array<std::string, 26> folders_;
};

}  // namespace hv::files
