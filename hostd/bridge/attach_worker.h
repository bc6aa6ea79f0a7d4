// The attach-worker mode of the host agent's executable: "attach-console <pid>".
#pragma once

namespace hv::hostd {

// With the arguments "attach-console" and a process id, runs the attach worker and ends the
// process with its status (2 for a bad process id); otherwise returns.
void maybeRunAttachConsole(int argc, char** argv);

// Mirrors the console of `pid`; the exit status (0 mirroring ended, 1 failure).
int runAttachConsole(int pid);

}  // namespace hv::hostd
