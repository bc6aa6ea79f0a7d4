// The process table from /proc: one snapshot shared by every caller and reused for a short time,
// so that many sessions asking at once cost one scan.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hv::sys {

struct ProcEntry {
  int pid = 0;
  int ppid = 0;
  // The command name (comm); when the kernel truncated it (15 characters) the base name of the
  // executable instead, when that can be read.
  std::string name;
};

// Ascending process id order.
using ProcSnapshot = std::vector<ProcEntry>;

class ProcTable {
 public:
  // A scan's snapshot is reused for maxAge, or for scanCostFactor times the scan's duration when
  // that is longer: so scanning takes at most about 1/scanCostFactor of one core, however many
  // processes there are.
  explicit ProcTable(std::chrono::steady_clock::duration maxAge = std::chrono::milliseconds(250),
                     std::string root = "/proc", int scanCostFactor = 100);

  // The current snapshot (see above); null when the process folder cannot be read. Thread-safe:
  // callers arriving during a scan wait for it and share its result. Blocking (reads /proc).
  std::shared_ptr<const ProcSnapshot> Snapshot();
  // The current snapshot when it is still fresh, else null; never scans, never waits for a scan.
  std::shared_ptr<const ProcSnapshot> Fresh();

  // Full path of the process's executable (" (deleted)" removed); empty on any failure.
  std::string ImagePath(int pid) const;

  // The process's arguments; empty on any failure.
  std::vector<std::string> CommandLine(int pid) const;

 private:
  std::shared_ptr<const ProcSnapshot> scan() const;

  const std::chrono::steady_clock::duration maxAge_;
  const std::string root_;
  const int scanCostFactor_;
  std::mutex scanMu_;  // one scan at a time
  std::mutex mu_;      // the fields below
  std::shared_ptr<const ProcSnapshot> cached_;
  std::chrono::steady_clock::time_point takenAt_;
  std::chrono::steady_clock::duration reuseFor_{};
};

}  // namespace hv::sys
