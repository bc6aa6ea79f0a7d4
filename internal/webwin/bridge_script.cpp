#include "internal/webwin/bridge_script.h"

#include <stdexcept>

#include <fmt/format.h>
#include <boost/json/serialize.hpp>

#include "internal/sys/random.h"
#include "internal/webwin/assets.h"

namespace hv::webwin {

const AssetTable& BridgeAssets();  // generated from bridge/

namespace {

std::string_view part(std::string_view name) {
  const Asset* a = BridgeAssets().Find(name);
  if (!a) throw std::logic_error("bridge script part missing");
  return a->data;
}

std::string compose(std::string_view transport, std::string_view argument,
                    const boost::json::value& env) {
  return fmt::format("({})(({})({}), {});\n", part("/bridge.js"), part(transport),
                     boost::json::serialize(boost::json::string_view(argument)),
                     boost::json::serialize(env));
}

}  // namespace

std::string WebViewBridgeScript(std::string_view capability, const boost::json::value& env) {
  return compose("/transport_webkit.js", capability, env);
}

std::string WebSocketBridgeScript(std::string_view url, const boost::json::value& env) {
  return compose("/transport_ws.js", url, env);
}

std::string RandomCapability() {
  auto hex = sys::RandomHex(16);
  if (!hex) throw std::runtime_error("no secure random source");
  return *hex;
}

}  // namespace hv::webwin
