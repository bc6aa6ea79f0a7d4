#include "cmd/sessiond/self_hash.h"

#include <mutex>

#include "internal/sys/file.h"

namespace hv::sessiond {

const std::string& selfBinHash() {
  static std::once_flag once;
  static std::string hash;
  std::call_once(once, [] { hash = sys::FileSHA256("/proc/self/exe"); });
  return hash;
}

}  // namespace hv::sessiond
