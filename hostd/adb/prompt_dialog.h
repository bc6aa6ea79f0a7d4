// The pairing-code dialog itself (GTK), in the child process that promptText starts.
#pragma once

namespace hv::hostd {

// When the arguments are "prompt-code <title> <message>": shows the dialog and ends the process,
// printing the six digits and exiting 0 when confirmed, exiting 1 otherwise. Returns for any
// other arguments.
void maybeRunPromptCode(int argc, char** argv);

}  // namespace hv::hostd
