// The script that defines the page's bridge object, window.hv, for each kind of transport.
#pragma once

#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace hv::webwin {

// Over the web view's script-message handler "hv"; every message carries `capability`.
std::string WebViewBridgeScript(std::string_view capability, const boost::json::value& env);

// Over a WebSocket to `url` (the harness).
std::string WebSocketBridgeScript(std::string_view url, const boost::json::value& env);

// 32 lowercase hexadecimal digits from the system's secure random source.
std::string RandomCapability();

}  // namespace hv::webwin
