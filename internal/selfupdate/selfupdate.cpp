#include "internal/selfupdate/selfupdate.h"

#include <algorithm>
#include <cctype>

#include "internal/sys/file.h"
#include "internal/sys/paths.h"

namespace hv::selfupdate {

namespace {

std::string digest(const Config& c, const std::string& key) {
  std::string s(sys::TrimSpace(c.Str(key)));
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

}  // namespace

Decision Plan(const Config& c, std::int64_t currentBuild) {
  const std::int64_t weak = c.Int("weak_prompt_build");
  const std::int64_t strong = c.Int("strong_prompt_build");
  const std::int64_t block = c.Int("block_build");
  Decision d;
  if (currentBuild < block) {
    d.Level = 3;
  } else if (currentBuild < strong) {
    d.Level = 2;
  } else if (currentBuild < weak) {
    d.Level = 1;
  }
  const std::string os(sys::kOS);
  d.InstallerURL = c.Str("installer_url_" + os);
  if (d.InstallerURL.empty()) d.InstallerURL = c.Str("installer_url");
  d.SHA256 = digest(c, "installer_sha256_" + os);
  if (d.SHA256.empty()) d.SHA256 = digest(c, "installer_sha256");
  d.Latest = c.Int("latest_build");
  d.Version = c.Str("latest_version");
  d.UpdateURL = c.Str("update_url");
  d.Notes = c.Str("update_notes");
  return d;
}

}  // namespace hv::selfupdate
