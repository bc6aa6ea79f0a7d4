// The layer's edge cases, one row each: the magic, record lengths and chunking on the wire, and
// damaged host key files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "internal/e2e/host_key.h"
#include "internal/e2e/test_link.h"
#include "internal/hoststate/hoststate.h"
#include "internal/sys/log.h"
#include "internal/sys/test_env.h"

namespace hv::e2e {
namespace {

// A linked Conn pair, a private configuration folder and the log lines written meanwhile.
struct Env {
  Link link;
  sys::testing::TempDir tmp;
  sys::testing::ScopedEnv config{"XDG_CONFIG_HOME", tmp.path()};
  std::string logPath = tmp / "log";
  int logFd = ::open(logPath.c_str(), O_CREAT | O_RDWR | O_APPEND, 0600);

  Env() { sys::SetLogFd(logFd); }
  ~Env() {
    sys::SetLogFd(2);
    close(logFd);
  }
  std::string Log() const { return slurp(logPath); }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string KeyFile() const { return hoststate::statePath("host-key.txt"); }
};

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

void peek(Env& env, std::string_view input, bool want, error_code wantError) {
  auto [w, r] = net::SocketPair(env.link.io.get_executor());
  net::BufferedStream in(*r);
  env.link.Write(*w, bytes(input));
  w->ShutdownSend();
  auto got = co::RunBlocking(env.link.io, PeekMagic(in));
  if (wantError) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), wantError);
  } else {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(in.Unread(), input);  // nothing consumed
}

std::string hostReadError(Env& env) {
  std::array<std::uint8_t, 64> buf;
  auto r = co::RunBlocking(env.link.io, env.link.host->ReadSome(asio::buffer(buf)));
  return r ? "read " + std::to_string(*r) + " bytes" : r.error().message();
}

// Payload sizes of the records that arrive at the host's raw end.
std::vector<std::size_t> recordSizes(Env& env, std::size_t plainTotal) {
  RecordReader records(*env.link.hostIn);
  std::vector<std::size_t> sizes;
  for (std::size_t plain = 0; plain < plainTotal;) {
    auto r = co::RunBlocking(env.link.io, records.readRecord());
    if (!r) {
      ADD_FAILURE() << r.error().message();
      break;
    }
    sizes.push_back(r->size());
    plain += r->size() - kTagSize;
  }
  return sizes;
}

std::string b64(std::span<const std::uint8_t> bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bin.data(), bin.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

std::string b64(std::size_t n, std::uint8_t fill) {
  return b64(std::vector<std::uint8_t>(n, fill));
}

// Writes `contents` as host-key.txt, loads the key and checks whether it was replaced.
void keyFile(Env& env, const std::optional<std::string>& contents, bool replaced, bool logged) {
  const std::string path = env.KeyFile();
  if (contents) std::ofstream(path) << *contents;
  const auto pair = loadOrCreateHostKey();
  ASSERT_TRUE(pair);
  EXPECT_EQ(KeyPairFromPrivate(pair->priv)->pub, pair->pub);
  const std::string text = Env::slurp(path);
  if (replaced) {
    EXPECT_EQ(text.size(), 89u);
    EXPECT_EQ(text[44], ':');
    EXPECT_NE(text, contents.value_or(""));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  } else {
    EXPECT_EQ(text, *contents);
  }
  EXPECT_EQ(loadOrCreateHostKey()->pub, pair->pub);  // stable from now on
  const bool sawLog =
      env.Log().find("e2e: host-key.txt malformed, regenerating") != std::string::npos;
  EXPECT_EQ(sawLog, logged);
}

struct EdgeCase {
  const char* name;
  std::function<void(Env&)> check;
};

const EdgeCase kCases[] = {
    {"PeekFiveBytesOfTheMagic", [](Env& e) { peek(e, "HVE2E", false, {}); }},
    {"PeekEmptyStream", [](Env& e) { peek(e, "", false, asio::error::eof); }},
    {"PeekTheMagic", [](Env& e) { peek(e, "HVE2E1\nxyz", true, {}); }},
    {"PeekOtherBytes", [](Env& e) { peek(e, "GET / HTTP/1.1", false, {}); }},
    {"RecordLengthZero",
     [](Env& e) {
       e.link.Write(*e.link.clientRaw, {0, 0, 0, 0});
       EXPECT_EQ(hostReadError(e), "e2e: bad record length 0");
     }},
    {"RecordLength65536",
     [](Env& e) {
       e.link.Write(*e.link.clientRaw, {0, 1, 0, 0});
       EXPECT_EQ(hostReadError(e), "e2e: bad record length 65536");
       EXPECT_EQ(hostReadError(e), "e2e: bad record length 65536");  // the Conn stays failed
     }},
    {"Write100000BytesIsTwoRecords",
     [](Env& e) {
       e.link.Write(*e.link.client, Pattern(100000, 0));
       EXPECT_EQ(recordSizes(e, 100000), (std::vector<std::size_t>{65535, 34497}));
     }},
    {"EmptyWriteIsNothingAndGatherWriteIsOneRecord",
     [](Env& e) {
       e.link.Write(*e.link.client, {});
       const std::string head = "head:", body = "0123456789";
       const std::array<asio::const_buffer, 3> bufs{asio::buffer(head), asio::const_buffer(),
                                                    asio::buffer(body)};
       EXPECT_FALSE(co::RunBlocking(e.link.io, e.link.client->WriteAll(bufs)));
       EXPECT_EQ(recordSizes(e, 15), (std::vector<std::size_t>{15 + kTagSize}));
     }},
    {"TenByteReadsOverOneRecord",
     [](Env& e) {
       e.link.Write(*e.link.client, Pattern(100, 0));
       e.link.Write(*e.link.clientRaw, {0, 0, 0, 0});  // a read past the record would fail
       std::vector<std::uint8_t> got;
       for (int i = 0; i < 10; ++i) {
         std::array<std::uint8_t, 10> buf;
         auto r = co::RunBlocking(e.link.io, e.link.host->ReadSome(asio::buffer(buf)));
         ASSERT_TRUE(r) << r.error().message();
         ASSERT_EQ(*r, 10u);
         got.insert(got.end(), buf.begin(), buf.end());
       }
       EXPECT_EQ(got, Pattern(100, 0));
       EXPECT_EQ(hostReadError(e), "e2e: bad record length 0");
     }},
    {"KeyFileMissing", [](Env& e) { keyFile(e, std::nullopt, true, false); }},
    {"KeyFileValidWithLineFeed",
     [](Env& e) {
       const auto pair = GenerateKeyPair().value();
       keyFile(e, "  " + b64(pair.priv) + ":" + b64(pair.pub) + "\n", false, false);
       EXPECT_EQ(loadOrCreateHostKey()->priv, pair.priv);
     }},
    {"KeyFileOneKeyOnly", [](Env& e) { keyFile(e, b64(32, 1), true, true); }},
    {"KeyFileColonFirst", [](Env& e) { keyFile(e, ":" + b64(32, 1), true, true); }},
    {"KeyFileHalvesOf31Bytes",
     [](Env& e) { keyFile(e, b64(31, 1) + ":" + b64(31, 2), true, true); }},
    {"KeyFileNotBase64",
     [](Env& e) { keyFile(e, b64(32, 1) + ":" + std::string(44, '!'), true, true); }},
    {"KeyFileThatCannotBeReadIsKept",
     [](Env& e) {
       const auto pair = GenerateKeyPair().value();
       const std::string text = b64(pair.priv) + ":" + b64(pair.pub);
       const std::string path = e.KeyFile();
       std::ofstream(path) << text;
       // Another user's file for root, which reads everything else; no read permission otherwise.
       ASSERT_EQ(geteuid() == 0 ? chown(path.c_str(), 65534, 65534) : chmod(path.c_str(), 0), 0);
       const auto used = loadOrCreateHostKey();
       ASSERT_TRUE(used);
       EXPECT_NE(used->pub, pair.pub);
       EXPECT_EQ(loadOrCreateHostKey()->pub, used->pub);  // one pair for the process
       chmod(path.c_str(), 0600);
       EXPECT_EQ(Env::slurp(path), text);
       EXPECT_NE(e.Log().find("e2e: read host-key.txt: Permission denied; keeping it, using a key "
                              "for this run only\n"),
                 std::string::npos)
           << e.Log();
       EXPECT_EQ(e.Log().find("malformed"), std::string::npos);
     }},
};

class EdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeCases, Hold) {
  Env env;
  ASSERT_TRUE(env.link.client && env.link.host);
  GetParam().check(env);
}

INSTANTIATE_TEST_SUITE_P(E2E, EdgeCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hv::e2e
