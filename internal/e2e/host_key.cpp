#include "internal/e2e/host_key.h"

#include <sodium.h>

#include <mutex>
#include <shared_mutex>

#include "internal/hoststate/hoststate.h"
#include "internal/sys/file.h"
#include "internal/sys/log.h"

namespace hv::e2e {

namespace {

constexpr std::string_view kHostKeyFile = "host-key.txt";

std::string base64(const Key& k) {
  char out[sodium_base64_ENCODED_LEN(kKeySize, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(out, sizeof out, k.data(), k.size(), sodium_base64_VARIANT_ORIGINAL);
  return out;
}

std::optional<Key> unbase64(std::string_view text) {
  Key k;
  std::size_t len = 0;
  if (sodium_base642bin(k.data(), k.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != k.size()) {
    return std::nullopt;
  }
  return k;
}

std::optional<KeyPair> parseHostKey(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto priv = unbase64(text.substr(0, colon));
  auto pub = unbase64(text.substr(colon + 1));
  if (!priv || !pub) return std::nullopt;
  return KeyPair{*priv, *pub};
}

std::mutex hostKeyMu;
std::optional<KeyPair> unsavedKey;  // guarded by hostKeyMu

std::shared_mutex identityMu;
E2EIdentity identity;  // guarded by identityMu

// The pair held for this process; made when there is none yet.
std::optional<KeyPair> heldKey() {
  if (!unsavedKey) {
    auto pair = GenerateKeyPair();
    if (!pair) {
      sys::Log("e2e: generate host key: {}", pair.error().message());
      return std::nullopt;
    }
    unsavedKey = *pair;
  }
  return unsavedKey;
}

}  // namespace

std::optional<KeyPair> loadOrCreateHostKey() {
  std::lock_guard lock(hostKeyMu);
  const std::string path = hoststate::statePath(kHostKeyFile);
  auto contents = sys::ReadOwnedFile(path);
  if (!contents && contents.error() != boost::system::errc::no_such_file_or_directory) {
    // Replacing a file that is there would change the host's identity and break every client
    // that pinned it: it stays, and this process answers with a pair of its own.
    sys::Log("e2e: read host-key.txt: {}; keeping it, using a key for this run only",
             contents.error().message());
    return heldKey();
  }
  const std::string_view text = contents ? sys::TrimSpace(*contents) : std::string_view();
  if (!text.empty()) {
    if (auto pair = parseHostKey(text)) return pair;
    sys::Log("e2e: host-key.txt malformed, regenerating");
  }
  const auto held = heldKey();
  if (!held) return std::nullopt;
  const KeyPair pair = *held;
  if (!sys::WriteFileAtomic(path, base64(pair.priv) + ":" + base64(pair.pub), 0600)) {
    unsavedKey.reset();
  }
  return pair;
}

std::string hostPubKeyB64() {
  auto pair = loadOrCreateHostKey();
  return pair ? base64(pair->pub) : std::string();
}

void setE2EIdentity(std::string hostID) {
  auto pair = loadOrCreateHostKey();
  std::unique_lock lock(identityMu);
  identity.key = pair.value_or(KeyPair{});
  identity.ready = pair.has_value() && !hostID.empty();
  identity.hostID = std::move(hostID);
}

E2EIdentity e2eIdentity() {
  std::shared_lock lock(identityMu);
  return identity;
}

}  // namespace hv::e2e
