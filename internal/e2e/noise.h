// The Noise handshake Noise_IK_25519_ChaChaPoly_SHA256 (no pre-shared key), and the transport
// cipher states it ends with. X25519, SHA-256 and random bytes come from libsodium,
// ChaCha20-Poly1305 from OpenSSL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>

#include <openssl/types.h>

namespace hv::e2e {

using boost::system::error_code;
template <typename T>
using Result = boost::system::result<T, error_code>;

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kTagSize = 16;
using Key = std::array<std::uint8_t, kKeySize>;

// An X25519 key pair.
struct KeyPair {
  Key priv{};
  Key pub{};
};

enum class NoiseErrc {
  auth_failed = 1,  // a ciphertext did not authenticate
  bad_message,      // a handshake message of the wrong length
  bad_public_key,   // a public key of the wrong length, or one giving an all-zero shared secret
  nonce_exhausted,  // a cipher state used up its nonces
  out_of_order,     // a handshake message written or read at the wrong turn
  cipher_failed,    // the cipher could not be set up or run
};
const boost::system::error_category& NoiseCategory();
error_code make_error_code(NoiseErrc e);

// A new key pair from the system's secure random source.
Result<KeyPair> GenerateKeyPair();
// The key pair of a private key.
Result<KeyPair> KeyPairFromPrivate(const Key& priv);

// ChaChaPoly with a 64-bit counter nonce. Without a key (during the handshake), "encryption" is the
// identity. Keyed once, a state keeps one cipher context and only sets the nonce per message.
class CipherState {
 public:
  CipherState() = default;
  CipherState(CipherState&&) noexcept = default;
  CipherState& operator=(CipherState&&) noexcept = default;

  // Sets the key (again) and the nonce to 0. A failure leaves a state that has a key and refuses
  // every message.
  error_code InitializeKey(const Key& key);
  bool HasKey() const { return hasKey_; }
  // Writes plain.size() (+ kTagSize with a key) bytes to `out`, which may be plain.data().
  error_code Encrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> plain,
                     std::uint8_t* out);
  // Writes cipher.size() (- kTagSize with a key) bytes to `out`, which may be cipher.data(). A
  // ciphertext that does not authenticate leaves no plaintext there (at most zeros).
  error_code Decrypt(std::span<const std::uint8_t> ad, std::span<const std::uint8_t> cipher,
                     std::uint8_t* out);

 private:
  // Starts a message under the current nonce; `encrypt` picks the direction.
  error_code begin(bool encrypt, std::span<const std::uint8_t> ad);

  struct FreeContext {
    void operator()(EVP_CIPHER_CTX* ctx) const;
  };
  std::unique_ptr<EVP_CIPHER_CTX, FreeContext> ctx_;
  bool hasKey_ = false;
  std::uint64_t nonce_ = 0;
};

struct HandshakeConfig {
  bool initiator = false;
  std::span<const std::uint8_t> prologue;
  KeyPair localStatic;
  // The responder's static public key, known beforehand by the initiator.
  std::span<const std::uint8_t> remoteStatic;
  // Tests only: the ephemeral private key to use instead of a random one.
  std::optional<Key> fixedEphemeral;
};

// Pattern IK:  <- s  ...  -> e, es, s, ss  <- e, ee, se.
class HandshakeIK {
 public:
  static Result<HandshakeIK> Start(const HandshakeConfig& config);
  HandshakeIK(HandshakeIK&&) noexcept = default;
  HandshakeIK& operator=(HandshakeIK&&) noexcept = default;
  ~HandshakeIK();

  // Message 1 is written by the initiator, message 2 by the responder.
  Result<std::vector<std::uint8_t>> WriteMessage(std::span<const std::uint8_t> payload);
  // Returns the message's payload.
  Result<std::vector<std::uint8_t>> ReadMessage(std::span<const std::uint8_t> message);

  bool Finished() const { return turn_ == 2; }
  // The peer's static public key (the initiator's, learnt by the responder from message 1).
  const Key& RemoteStatic() const { return rs_; }
  // After both messages: this side's sending and receiving cipher states.
  Result<std::pair<CipherState, CipherState>> Split() const;

 private:
  explicit HandshakeIK(const HandshakeConfig& config);
  void mixHash(std::span<const std::uint8_t> data);
  error_code mixKeyDH(const Key& priv, const Key& pub);
  error_code encryptAndHash(std::span<const std::uint8_t> plain, std::vector<std::uint8_t>& out);
  error_code decryptAndHash(std::span<const std::uint8_t> cipher, std::vector<std::uint8_t>& out);
  error_code writeEphemeral(std::vector<std::uint8_t>& out);

  bool initiator_;
  int turn_ = 0;
  Key ck_{};
  Key h_{};
  CipherState cipher_;
  KeyPair s_;
  KeyPair e_;
  Key rs_{};
  Key re_{};
  std::optional<Key> fixedEphemeral_;
};

}  // namespace hv::e2e

template <>
struct boost::system::is_error_code_enum<hv::e2e::NoiseErrc> : std::true_type {};
