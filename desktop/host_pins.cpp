#include "desktop/host_pins.h"

#include <cstdio>
#include <cstring>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "desktop/page_errors.h"
#include "internal/jsonw/jsonw.h"
#include "internal/sys/base64.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"
#include "internal/sys/paths.h"

namespace hv::desktop {

std::string hostPinsPath() {
  return sys::StateDir() + "/host-pins.json";
}

std::optional<e2e::Key> decodeHostKey(std::string_view pubB64) {
  auto bytes = sys::DecodeBase64(pubB64);
  if (!bytes || bytes->size() != e2e::kKeySize) return std::nullopt;
  e2e::Key k;
  std::memcpy(k.data(), bytes->data(), k.size());
  return k;
}

void HostPins::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  auto text = sys::ReadOwnedFile(path_, 4 << 20);
  if (!text) return;  // no pins yet (or none we may trust)
  boost::system::error_code ec;
  auto v = boost::json::parse(*text, ec);
  if (ec || !v.is_object()) {
    std::string aside = path_ + ".bad";
    int moved = std::rename(path_.c_str(), aside.c_str());
    sys::Log("host pins: {} does not decode; moved to {}{}", path_, aside,
             moved == 0 ? "" : std::string(" failed: ") + std::strerror(errno));
    return;
  }
  for (const auto& [id, key] : v.get_object()) {
    if (key.is_string() && decodeHostKey(key.get_string())) {
      pins_.emplace(std::string(id), std::string(key.get_string()));
    }
  }
}

void HostPins::save() {
  std::lock_guard order(saveMu_);
  std::string text;
  std::uint64_t version;
  {
    std::lock_guard lock(pinMu_);
    if (version_ <= saved_) return;  // a later write carried this change already
    version = version_;
    jsonw::Writer w(text);
    w.BeginObject();
    for (const auto& [id, key] : pins_) w.Key(id).String(key);  // std::map: sorted
    w.EndObject();
  }
  std::string dir = path_.substr(0, path_.rfind('/'));
  std::error_code ec = sys::EnsurePrivateDir(dir);
  if (!ec) ec = sys::WriteFileAtomic(path_, text, 0600);
  if (ec) sys::Log("host pins: write {}: {}", path_, ec.message());
  saved_ = version;  // kept in memory for this process either way
}

sys::TextResult<std::optional<e2e::Key>> HostPins::resolveHostKey(std::string_view hostId,
                                                                  std::string_view pubB64) {
  std::optional<e2e::Key> offered = decodeHostKey(pubB64);
  {
    std::lock_guard lock(pinMu_);
    loadLocked();
    auto it = pins_.find(hostId);
    if (it != pins_.end()) {
      if (pubB64.empty() || pubB64 == it->second) return decodeHostKey(it->second);
      return sys::TextError{kHostKeyChanged};
    }
    if (!offered) return std::optional<e2e::Key>();
    pins_.emplace(std::string(hostId), std::string(pubB64));
    ++version_;
  }
  save();
  return offered;
}

void HostPins::TrustHostKey(std::string_view hostId, std::string_view pubB64) {
  if (hostId.empty() || !decodeHostKey(pubB64)) return;
  {
    std::lock_guard lock(pinMu_);
    loadLocked();
    pins_[std::string(hostId)] = std::string(pubB64);
    ++version_;
  }
  save();
}

const e2e::KeyPair& clientStatic() {
  static const e2e::KeyPair pair = [] {
    auto p = e2e::GenerateKeyPair();
    return p ? *p : e2e::KeyPair{};
  }();
  return pair;
}

}  // namespace hv::desktop
