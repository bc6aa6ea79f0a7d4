// The hook words a coding agent calls the daemon with, handed over to hvnotify.
#pragma once

#include <string>
#include <vector>

namespace hv::sessiond {

bool isHookWord(const std::string& arg);

// Runs hvnotify from the daemon's own folder with `args` (the hook word and what follows),
// sharing standard input, output and error, and waits for it. A missing hvnotify does nothing.
void delegateToHvnotify(const std::vector<std::string>& args);

}  // namespace hv::sessiond
