// Reproduces the published Noise test vectors for our protocol byte for byte.
#include <gtest/gtest.h>

#include <boost/algorithm/hex.hpp>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "internal/e2e/noise.h"

namespace hv::e2e {
namespace {

constexpr const char* kVectorFile = "/usr/share/gocode/src/github.com/flynn/noise/vectors.txt";

using Vector = std::map<std::string, std::string>;

// The file holds blank-line separated blocks of "name=value" lines.
std::vector<Vector> loadVectors(const std::string& protocol) {
  std::ifstream in(kVectorFile);
  std::vector<Vector> out;
  Vector cur;
  auto flush = [&] {
    if (cur["handshake"] == protocol) out.push_back(cur);
    cur.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      flush();
      continue;
    }
    auto eq = line.find('=');
    if (eq != std::string::npos) cur[line.substr(0, eq)] = line.substr(eq + 1);
  }
  flush();
  return out;
}

std::vector<std::uint8_t> unhex(const std::string& s) {
  std::vector<std::uint8_t> out;
  boost::algorithm::unhex(s, std::back_inserter(out));
  return out;
}

std::string hex(std::span<const std::uint8_t> b) {
  std::string out;
  boost::algorithm::hex_lower(b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Key key(const std::string& s) {
  auto b = unhex(s);
  Key k{};
  EXPECT_EQ(b.size(), k.size());
  std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
  return k;
}

std::vector<std::uint8_t> seal(CipherState& cs, const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> out(plain.size() + kTagSize);
  EXPECT_FALSE(cs.Encrypt({}, plain, out.data()));
  return out;
}

std::vector<std::uint8_t> open(CipherState& cs, const std::vector<std::uint8_t>& cipher) {
  std::vector<std::uint8_t> out(cipher.size() - kTagSize);
  EXPECT_FALSE(cs.Decrypt({}, cipher, out.data()));
  return out;
}

TEST(NoiseVectors, IK25519ChaChaPolySHA256) {
  const auto vectors = loadVectors("Noise_IK_25519_ChaChaPoly_SHA256");
  ASSERT_FALSE(vectors.empty()) << "no vectors in " << kVectorFile << " (run scripts/setup)";
  for (auto v : vectors) {
    SCOPED_TRACE("prologue=" + v["prologue"] + " msg_0_payload=" + v["msg_0_payload"]);
    const auto prologue = unhex(v["prologue"]);
    const KeyPair initStatic = KeyPairFromPrivate(key(v["init_static"])).value();
    const KeyPair respStatic = KeyPairFromPrivate(key(v["resp_static"])).value();

    auto init = HandshakeIK::Start({.initiator = true,
                                    .prologue = prologue,
                                    .localStatic = initStatic,
                                    .remoteStatic = respStatic.pub,
                                    .fixedEphemeral = key(v["gen_init_ephemeral"])})
                    .value();
    auto resp = HandshakeIK::Start({.initiator = false,
                                    .prologue = prologue,
                                    .localStatic = respStatic,
                                    .fixedEphemeral = key(v["gen_resp_ephemeral"])})
                    .value();

    const auto msg0 = init.WriteMessage(unhex(v["msg_0_payload"])).value();
    EXPECT_EQ(hex(msg0), v["msg_0_ciphertext"]);
    EXPECT_EQ(hex(resp.ReadMessage(msg0).value()), v["msg_0_payload"]);
    EXPECT_EQ(resp.RemoteStatic(), initStatic.pub);

    const auto msg1 = resp.WriteMessage(unhex(v["msg_1_payload"])).value();
    EXPECT_EQ(hex(msg1), v["msg_1_ciphertext"]);
    EXPECT_EQ(hex(init.ReadMessage(msg1).value()), v["msg_1_payload"]);
    ASSERT_TRUE(init.Finished() && resp.Finished());

    auto [initSend, initRecv] = init.Split().value();
    auto [respSend, respRecv] = resp.Split().value();
    const auto msg2 = seal(initSend, unhex(v["msg_2_payload"]));
    EXPECT_EQ(hex(msg2), v["msg_2_ciphertext"]);
    EXPECT_EQ(hex(open(respRecv, msg2)), v["msg_2_payload"]);
    const auto msg3 = seal(respSend, unhex(v["msg_3_payload"]));
    EXPECT_EQ(hex(msg3), v["msg_3_ciphertext"]);
    EXPECT_EQ(hex(open(initRecv, msg3)), v["msg_3_payload"]);
  }
}

}  // namespace
}  // namespace hv::e2e
