// ChaCha20-Poly1305 (IETF, 96-bit nonce) straight from libsodium and from OpenSSL, with none of the
// end-to-end layer's code around it: the limits the layer's benchmarks measure against. Each seals
// and opens records of the layer's format: n bytes of plaintext, then the 16-byte tag.
#pragma once

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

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

}  // namespace hv::bench
