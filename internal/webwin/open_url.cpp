#include "internal/webwin/open_url.h"

#include "internal/sys/log.h"
#include "internal/sys/spawn.h"

namespace hv::webwin {

void OpenInBrowser(const std::string& url) {
  std::string path = sys::LookPath("xdg-open");
  if (path.empty()) return sys::Log("open browser: xdg-open not found");
  sys::SpawnOptions so;
  so.detached = true;
  if (auto r = sys::Spawn(path, {url}, so); !r) sys::Log("open browser: {}", r.error().message());
}

}  // namespace hv::webwin
