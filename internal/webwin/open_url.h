// Opening an address in the person's browser.
#pragma once

#include <string>

namespace hv::webwin {

// Starts xdg-open (found on the search path) with `url` as its one argument, detached, not
// waited for; a failure is logged.
void OpenInBrowser(const std::string& url);

}  // namespace hv::webwin
