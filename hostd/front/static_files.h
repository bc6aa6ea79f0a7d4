// Static files of one folder over HTTP, confined to that folder: no ".." in paths, no links that
// lead outside it, no folder listings.
#pragma once

#include <string>

#include "hostd/front/http_server.h"

namespace hv::hostd {

// A handler serving `root` (resolved per request, so a folder that appears later is served).
// A folder's "index.html" is served for the folder; a folder without one is not found.
HttpServer::Handler staticFiles(std::string root);

}  // namespace hv::hostd
