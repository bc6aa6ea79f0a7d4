// Requests for paths of the app's origin that are not built-in files, answered by the program
// with a streamed body (a file viewer's route, for example).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hv::webwin {

struct RouteRequest {
  std::string method;  // "GET", ...
  std::string path;    // as the URL has it, from "/": the handler decodes what it splits
  std::string query;   // without "?"
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Given to a handler on a worker thread. Start once, then Write any number of times; the response
// ends when the handler returns, or fails for the page after Abort. A handler that returns
// without Start answers 404.
class RouteResponse {
 public:
  virtual ~RouteResponse() = default;
  virtual void Start(int status, Headers headers) = 0;
  // False once the page no longer reads (it went away): the handler should stop.
  virtual bool Write(std::string_view bytes) = 0;
  // Ends a started body as failed (the page sees a broken load, not a short file).
  virtual void Abort() = 0;
};

using RouteHandler = std::function<void(const RouteRequest&, RouteResponse&)>;

}  // namespace hv::webwin
