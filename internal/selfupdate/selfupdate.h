// The update decision: how urgently to prompt for an update, and what to install, from any source
// of configuration values (the host agent's remote configuration, the update window's map).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hv::selfupdate {

// A source of typed configuration values; each read answers its zero value or a default when
// the key is missing or of another type.
class Config {
 public:
  virtual ~Config() = default;
  virtual bool Bool(std::string_view key) const = 0;
  virtual std::int64_t Int(std::string_view key) const = 0;
  virtual std::string Str(std::string_view key) const = 0;
};

// 0 no update prompt, 1 weak prompt, 2 strong prompt, 3 blocked.
using Level = int;

struct Decision {
  selfupdate::Level Level = 0;
  std::int64_t Latest = 0;   // the newest build
  std::string Version;       // the newest version string
  std::string UpdateURL;     // a page about the update
  std::string InstallerURL;  // the installer to download
  std::string SHA256;        // lower-case hex digest of the installer; may be empty
  std::string Notes;

  bool Weak() const { return Level > 0; }
  bool Strong() const { return Level > 1; }
  bool Block() const { return Level > 2; }
};

// The decision for a program at `currentBuild`: blocked below block_build, a strong prompt below
// strong_prompt_build, a weak one below weak_prompt_build. The installer keys for this platform
// ("installer_url_linux", "installer_sha256_linux") fall back to the unsuffixed ones.
Decision Plan(const Config& c, std::int64_t currentBuild);

}  // namespace hv::selfupdate
