// The daemon under churn: many clients at once create a session, type into it, take it over,
// detach and kill it, again and again, in timed rounds. After each round it prints the
// operations, the errors, the sessions and descriptors left and the daemon's memory.
#pragma once

#include <chrono>

#include "tests/sessiond/harness.h"

namespace hv::bench {

struct SoakConfig {
  int clients;
  int rounds;
  std::chrono::seconds round;
};

// False when an operation failed, or a session or a descriptor was left after a round.
bool Soak(const SoakConfig& cfg, const sessiond::testing::Daemon& d);

}  // namespace hv::bench
