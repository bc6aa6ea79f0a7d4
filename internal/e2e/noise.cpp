#include "internal/e2e/noise.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "internal/sys/errors.h"

namespace hv::e2e {

namespace {

constexpr std::string_view kProtocolName = "Noise_IK_25519_ChaChaPoly_SHA256";
constexpr std::size_t kHashSize = crypto_hash_sha256_BYTES;
static_assert(kHashSize == kKeySize && kProtocolName.size() <= kHashSize);
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kMessage1Min = kKeySize + (kKeySize + kTagSize) + kTagSize;
constexpr std::size_t kMessage2Min = kKeySize + kTagSize;

std::string noiseErrcText(NoiseErrc e) {
  switch (e) {
    case NoiseErrc::auth_failed:
      return "message authentication failed";
    case NoiseErrc::bad_message:
      return "bad handshake message length";
    case NoiseErrc::bad_public_key:
      return "bad public key";
    case NoiseErrc::nonce_exhausted:
      return "nonce exhausted";
    case NoiseErrc::out_of_order:
      return "handshake message out of order";
    case NoiseErrc::cipher_failed:
      return "cipher failed";
  }
  return "noise error";
}

// sodium_init picks the fastest implementations for this CPU; it is idempotent and thread-safe.
void sodiumReady() {
  [[maybe_unused]] static const int once = sodium_init();
}

// Four zero bytes, then the counter little-endian.
std::array<std::uint8_t, kNonceSize> nonceBytes(std::uint64_t n) {
  std::array<std::uint8_t, kNonceSize> out{};
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  return out;
}

// EVP_CipherUpdate over any length (one call takes an int); `out` null passes associated data.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t n) {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (std::size_t done = 0; done < n;) {
    const std::size_t step = std::min(kStep, n - done);
    int len = 0;
    if (EVP_CipherUpdate(ctx, out ? out + done : nullptr, &len, in + done,
                         static_cast<int>(step)) != 1) {
      return false;
    }
    done += step;
  }
  return true;
}

Key hmac(const Key& key, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b = {}) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, a.data(), a.size());
  crypto_auth_hmacsha256_update(&st, b.data(), b.size());
  Key out;
  crypto_auth_hmacsha256_final(&st, out.data());
  sodium_memzero(&st, sizeof st);
  return out;
}

// HKDF with two outputs, as the Noise framework defines it.
std::pair<Key, Key> hkdf(const Key& chainingKey, std::span<const std::uint8_t> ikm) {
  const Key temp = hmac(chainingKey, ikm);
  const std::uint8_t one = 1, two = 2;
  Key out1 = hmac(temp, {&one, 1});
  Key out2 = hmac(temp, out1, {&two, 1});
  return {out1, out2};
}

Key copyKey(std::span<const std::uint8_t> bytes) {
  Key k;
  std::memcpy(k.data(), bytes.data(), k.size());
  return k;
}

}  // namespace

const boost::system::error_category& NoiseCategory() {
  static const sys::EnumCategory<NoiseErrc> category("hv.e2e.noise", noiseErrcText);
  return category;
}

error_code make_error_code(NoiseErrc e) {
  return {static_cast<int>(e), NoiseCategory()};
}

Result<KeyPair> GenerateKeyPair() {
  sodiumReady();
  Key priv;
  randombytes_buf(priv.data(), priv.size());
  auto pair = KeyPairFromPrivate(priv);
  sodium_memzero(priv.data(), priv.size());
  return pair;
}

Result<KeyPair> KeyPairFromPrivate(const Key& priv) {
  sodiumReady();
  KeyPair pair{priv, {}};
  if (crypto_scalarmult_base(pair.pub.data(), priv.data()) != 0) {
    return make_error_code(NoiseErrc::bad_public_key);
  }
  return pair;
}

void CipherState::FreeContext::operator()(EVP_CIPHER_CTX* ctx) const {
  EVP_CIPHER_CTX_free(ctx);  // which clears the key
}

error_code CipherState::InitializeKey(const Key& key) {
  hasKey_ = true;
  nonce_ = 0;
  // A new context is bound to the cipher once; a re-key changes only the key.
  const EVP_CIPHER* cipher = nullptr;
  if (!ctx_) {
    ctx_.reset(EVP_CIPHER_CTX_new());
    cipher = EVP_chacha20_poly1305();
  }
  if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), cipher, nullptr, key.data(), nullptr, 1) != 1) {
    ctx_.reset();
    return NoiseErrc::cipher_failed;
  }
  return {};
}

error_code CipherState::begin(bool encrypt, std::span<const std::uint8_t> ad) {
  if (!ctx_) return NoiseErrc::cipher_failed;
  // The largest nonce is reserved by the framework.
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) return NoiseErrc::nonce_exhausted;
  const auto nonce = nonceBytes(nonce_);
  const int direction = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, nonce.data(), direction) != 1 ||
      !update(ctx_.get(), nullptr, ad.data(), ad.size())) {
    return NoiseErrc::cipher_failed;
  }
  return {};
}

error_code CipherState::Encrypt(std::span<const std::uint8_t> ad,
                                std::span<const std::uint8_t> plain, std::uint8_t* out) {
  if (!hasKey_) {
    std::memmove(out, plain.data(), plain.size());
    return {};
  }
  if (auto ec = begin(true, ad)) return ec;
  int len = 0;
  if (!update(ctx_.get(), out, plain.data(), plain.size()) ||
      EVP_CipherFinal_ex(ctx_.get(), out + plain.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plain.size()) != 1) {
    return NoiseErrc::cipher_failed;
  }
  ++nonce_;
  return {};
}

error_code CipherState::Decrypt(std::span<const std::uint8_t> ad,
                                std::span<const std::uint8_t> cipher, std::uint8_t* out) {
  if (!hasKey_) {
    std::memmove(out, cipher.data(), cipher.size());
    return {};
  }
  if (cipher.size() < kTagSize) return NoiseErrc::auth_failed;
  if (auto ec = begin(false, ad)) return ec;
  const std::size_t n = cipher.size() - kTagSize;
  // A copy, as the call takes a mutable pointer.
  std::array<std::uint8_t, kTagSize> tag;
  std::memcpy(tag.data(), cipher.data() + n, kTagSize);
  int len = 0;
  error_code ec;
  if (EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) != 1 ||
      !update(ctx_.get(), out, cipher.data(), n)) {
    ec = NoiseErrc::cipher_failed;
  } else if (EVP_CipherFinal_ex(ctx_.get(), out + n, &len) != 1) {
    ec = NoiseErrc::auth_failed;
  }
  if (ec) {
    // OpenSSL decrypts before it checks: nothing of a refused message is kept.
    OPENSSL_cleanse(out, n);
    return ec;
  }
  ++nonce_;
  return {};
}

Result<HandshakeIK> HandshakeIK::Start(const HandshakeConfig& config) {
  sodiumReady();
  if (config.initiator && config.remoteStatic.size() != kKeySize) {
    return make_error_code(NoiseErrc::bad_public_key);
  }
  return HandshakeIK(config);
}

HandshakeIK::HandshakeIK(const HandshakeConfig& config)
    : initiator_(config.initiator), s_(config.localStatic), fixedEphemeral_(config.fixedEphemeral) {
  std::memcpy(h_.data(), kProtocolName.data(), kProtocolName.size());
  ck_ = h_;
  mixHash(config.prologue);
  // Pre-message: the responder's static key.
  if (initiator_) rs_ = copyKey(config.remoteStatic);
  mixHash(initiator_ ? rs_ : s_.pub);
}

HandshakeIK::~HandshakeIK() {
  sodium_memzero(ck_.data(), ck_.size());
  sodium_memzero(h_.data(), h_.size());
  sodium_memzero(s_.priv.data(), s_.priv.size());
  sodium_memzero(e_.priv.data(), e_.priv.size());
}

void HandshakeIK::mixHash(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, h_.data(), h_.size());
  crypto_hash_sha256_update(&st, data.data(), data.size());
  crypto_hash_sha256_final(&st, h_.data());
}

error_code HandshakeIK::mixKeyDH(const Key& priv, const Key& pub) {
  Key shared;
  if (crypto_scalarmult(shared.data(), priv.data(), pub.data()) != 0) {
    return NoiseErrc::bad_public_key;
  }
  auto [ck, k] = hkdf(ck_, shared);
  sodium_memzero(shared.data(), shared.size());
  ck_ = ck;
  const error_code ec = cipher_.InitializeKey(k);
  sodium_memzero(k.data(), k.size());
  return ec;
}

error_code HandshakeIK::encryptAndHash(std::span<const std::uint8_t> plain,
                                       std::vector<std::uint8_t>& out) {
  const std::size_t at = out.size();
  out.resize(at + plain.size() + (cipher_.HasKey() ? kTagSize : 0));
  if (auto ec = cipher_.Encrypt(h_, plain, out.data() + at)) return ec;
  mixHash(std::span(out).subspan(at));
  return {};
}

error_code HandshakeIK::decryptAndHash(std::span<const std::uint8_t> cipher,
                                       std::vector<std::uint8_t>& out) {
  if (cipher_.HasKey() && cipher.size() < kTagSize) return NoiseErrc::auth_failed;
  out.resize(cipher.size() - (cipher_.HasKey() ? kTagSize : 0));
  if (auto ec = cipher_.Decrypt(h_, cipher, out.data())) return ec;
  mixHash(cipher);
  return {};
}

error_code HandshakeIK::writeEphemeral(std::vector<std::uint8_t>& out) {
  auto pair = fixedEphemeral_ ? KeyPairFromPrivate(*fixedEphemeral_) : GenerateKeyPair();
  if (!pair) return pair.error();
  e_ = *pair;
  out.insert(out.end(), e_.pub.begin(), e_.pub.end());
  mixHash(e_.pub);
  return {};
}

Result<std::vector<std::uint8_t>> HandshakeIK::WriteMessage(std::span<const std::uint8_t> payload) {
  if (turn_ != (initiator_ ? 0 : 1)) return make_error_code(NoiseErrc::out_of_order);
  std::vector<std::uint8_t> out;
  if (auto ec = writeEphemeral(out)) return ec;
  if (initiator_) {
    if (auto ec = mixKeyDH(e_.priv, rs_)) return ec;       // es
    if (auto ec = encryptAndHash(s_.pub, out)) return ec;  // s
    if (auto ec = mixKeyDH(s_.priv, rs_)) return ec;       // ss
  } else {
    if (auto ec = mixKeyDH(e_.priv, re_)) return ec;  // ee
    if (auto ec = mixKeyDH(e_.priv, rs_)) return ec;  // se
  }
  if (auto ec = encryptAndHash(payload, out)) return ec;
  ++turn_;
  return out;
}

Result<std::vector<std::uint8_t>> HandshakeIK::ReadMessage(std::span<const std::uint8_t> message) {
  if (turn_ != (initiator_ ? 1 : 0)) return make_error_code(NoiseErrc::out_of_order);
  if (message.size() < (initiator_ ? kMessage2Min : kMessage1Min)) {
    return make_error_code(NoiseErrc::bad_message);
  }
  re_ = copyKey(message.first(kKeySize));
  mixHash(re_);
  auto rest = message.subspan(kKeySize);
  if (initiator_) {
    if (auto ec = mixKeyDH(e_.priv, re_)) return ec;  // ee
    if (auto ec = mixKeyDH(s_.priv, re_)) return ec;  // se
  } else {
    if (auto ec = mixKeyDH(s_.priv, re_)) return ec;  // es
    std::vector<std::uint8_t> rs;
    if (auto ec = decryptAndHash(rest.first(kKeySize + kTagSize), rs)) return ec;  // s
    rs_ = copyKey(rs);
    rest = rest.subspan(kKeySize + kTagSize);
    if (auto ec = mixKeyDH(s_.priv, rs_)) return ec;  // ss
  }
  std::vector<std::uint8_t> payload;
  if (auto ec = decryptAndHash(rest, payload)) return ec;
  ++turn_;
  return payload;
}

Result<std::pair<CipherState, CipherState>> HandshakeIK::Split() const {
  auto [k1, k2] = hkdf(ck_, {});
  CipherState first, second;
  error_code ec = first.InitializeKey(k1);
  if (!ec) ec = second.InitializeKey(k2);
  sodium_memzero(k1.data(), k1.size());
  sodium_memzero(k2.data(), k2.size());
  if (ec) return ec;
  if (initiator_) return std::pair(std::move(first), std::move(second));
  return std::pair(std::move(second), std::move(first));
}

}  // namespace hv::e2e
