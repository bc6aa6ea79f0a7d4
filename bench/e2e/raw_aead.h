// ChaCha20-Poly1305 (IETF, 96-bit nonce) straight from libsodium and from OpenSSL, with none of the
// end-to-end layer's code around it: the limits the layer's benchmarks measure against. Each seals
// and opens records of the layer's format: n bytes of plaintext, then the 16-byte tag.
#pragma once

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bench/pattern.h"
#include "bench/stats.h"

namespace hv::bench {

inline constexpr std::size_t kAeadTag = 16;

using AeadNonce = std::array<std::uint8_t, 12>;
inline AeadNonce aeadNonce(std::uint64_t n) {
  AeadNonce b{};
  std::memcpy(b.data() + 4, &n, sizeof n);
  return b;
}

class SodiumAead {
 public:
  static constexpr const char* kName = "libsodium";
  SodiumAead() { randombytes_buf(key_.data(), key_.size()); }
  void Seal(std::uint64_t nonce, const std::uint8_t* plain, std::size_t n, std::uint8_t* out) {
    crypto_aead_chacha20poly1305_ietf_encrypt(out, nullptr, plain, n, nullptr, 0, nullptr,
                                              aeadNonce(nonce).data(), key_.data());
  }
  // False when the record does not authenticate.
  bool Open(std::uint64_t nonce, const std::uint8_t* record, std::size_t n, std::uint8_t* out) {
    return crypto_aead_chacha20poly1305_ietf_decrypt(out, nullptr, nullptr, record, n + kAeadTag,
                                                     nullptr, 0, aeadNonce(nonce).data(),
                                                     key_.data()) == 0;
  }

 private:
  std::array<std::uint8_t, crypto_aead_chacha20poly1305_ietf_KEYBYTES> key_;
};

// One context per direction, keyed once; a record sets only the nonce.
class OpensslAead {
 public:
  static constexpr const char* kName = "OpenSSL";
  OpensslAead() {
    std::array<std::uint8_t, 32> key;
    randombytes_buf(key.data(), key.size());
    EVP_EncryptInit_ex(enc_.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(dec_.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nullptr);
  }
  void Seal(std::uint64_t nonce, const std::uint8_t* plain, std::size_t n, std::uint8_t* out) {
    int len = 0;
    EVP_EncryptInit_ex(enc_.get(), nullptr, nullptr, nullptr, aeadNonce(nonce).data());
    EVP_EncryptUpdate(enc_.get(), out, &len, plain, static_cast<int>(n));
    EVP_EncryptFinal_ex(enc_.get(), out + len, &len);
    EVP_CIPHER_CTX_ctrl(enc_.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTag, out + n);
  }
  bool Open(std::uint64_t nonce, const std::uint8_t* record, std::size_t n, std::uint8_t* out) {
    int len = 0;
    EVP_DecryptInit_ex(dec_.get(), nullptr, nullptr, nullptr, aeadNonce(nonce).data());
    EVP_CIPHER_CTX_ctrl(dec_.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTag,
                        const_cast<std::uint8_t*>(record + n));
    EVP_DecryptUpdate(dec_.get(), out, &len, record, static_cast<int>(n));
    return EVP_DecryptFinal_ex(dec_.get(), out + len, &len) == 1;
  }

 private:
  using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
  Ctx enc_{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
  Ctx dec_{EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free};
};

// MB per CPU second of one implementation alone: sealing, and opening, the records a stream cuts
// `total` bytes into, `chunk` (at most StreamPattern::kSpan) bytes of plaintext each, a `window`
// of them at a time. Opened records are compared with what was sealed after the clock stops;
// nullopt when one differs or does not authenticate.
struct AeadRates {
  double seal = 0, open = 0;
  // One thread doing both to every byte.
  double Both() const { return 1 / (1 / seal + 1 / open); }
  // Two ends doing one half each at once, one of them holding up the stream: at least the cheaper
  // half lands on it.
  double CheaperHalf() const { return std::max(seal, open); }
};

template <typename Aead>
std::optional<AeadRates> MeasureAead(std::size_t total, std::size_t chunk, std::size_t window) {
  const std::size_t records = (window + chunk - 1) / chunk;
  auto size = [&](std::size_t i) { return std::min(chunk, window - i * chunk); };
  std::vector<std::vector<std::uint8_t>> sealed(records,
                                                std::vector<std::uint8_t>(chunk + kAeadTag));
  std::vector<std::uint8_t> opened(window);
  Aead aead;
  AeadRates r;
  double cpu = processCpuSeconds();
  for (std::size_t done = 0; done < total; done += window) {
    for (std::size_t i = 0; i < records; ++i) {
      aead.Seal(i, StreamPattern::At(i * chunk), size(i), sealed[i].data());
    }
  }
  r.seal = total / 1e6 / (processCpuSeconds() - cpu);
  bool authentic = true;
  cpu = processCpuSeconds();
  for (std::size_t done = 0; done < total; done += window) {
    for (std::size_t i = 0; i < records; ++i) {
      authentic = aead.Open(i, sealed[i].data(), size(i), opened.data() + i * chunk) && authentic;
    }
  }
  r.open = total / 1e6 / (processCpuSeconds() - cpu);
  if (!authentic || !StreamPattern::Matches(opened.data(), window, 0)) return std::nullopt;
  return r;
}

}  // namespace hv::bench
