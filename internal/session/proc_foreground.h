// The daemon's foreground detection over /proc. Scans run on a worker executor, never on the
// sessions' io thread; while a snapshot is fresh, walks run at once on the caller's thread. One
// snapshot and its tree serve every session.
#pragma once

#include <mutex>

#include "internal/session/foreground.h"
#include "internal/session/session.h"
#include "internal/sys/proc_table.h"

namespace hv::session {

class ProcForeground final : public ForegroundDetector {
 public:
  // `worker` runs the blocking reads; `table` is shared and must outlive this.
  ProcForeground(asio::any_io_executor worker, sys::ProcTable& table)
      : worker_(std::move(worker)), table_(table) {}

  asio::awaitable<std::string> Detect(int pid) override;

 private:
  std::string detectBlocking(int pid);
  std::shared_ptr<const ProcTree> treeOf(std::shared_ptr<const sys::ProcSnapshot> snap);
  std::string detectIn(const ProcTree& tree, int pid);

  asio::any_io_executor worker_;
  sys::ProcTable& table_;
  std::mutex mu_;
  std::shared_ptr<const ProcTree> tree_;
};

}  // namespace hv::session
