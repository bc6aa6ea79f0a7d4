// The program around the protocol: version flag, hook words, token, start line, ways out.
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "tests/sessiond/harness.h"

namespace hv::sessiond::testing {
namespace {

namespace fs = std::filesystem;

const std::string kExe = std::string(HV_BIN_DIR) + "/hvsession";

TEST(Program, VersionFlagOnlyAsFirstArgument) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errHas;
  } cases[] = {
      {{"--hvversion"}, 0, "hvsession 1.0.1 (10245)\n", ""},
      {{"--hvversion", "-addr", "x"}, 0, "hvsession 1.0.1 (10245)\n", ""},
      {{"-addr", "127.0.0.1:0", "--hvversion"}, 2, "", "flag provided but not defined: -hvversion"},
      {{"-nope"}, 2, "", "flag provided but not defined: -nope"},
  };
  for (const auto& c : cases) {
    auto r = RunProgram(kExe, c.args, {"HOME=/nonexistent"});
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("listening"), std::string::npos) << r.err;
  }
}

TEST(Program, HookWordsRunHvnotifyBesideTheDaemon) {
  sys::testing::TempDir dir;
  const std::string exe = dir / "hvsession";
  fs::copy_file(kExe, exe);
  for (auto word : {"notify", "claude-hooks", "agent-hooks"}) {
    auto r = RunProgram(exe, {word, "stop"}, {"HOME=" + dir.path()});
    EXPECT_EQ(r.status, 0) << word;  // no hvnotify: silently nothing
    EXPECT_EQ(r.out + r.err, "") << word;
  }

  std::ofstream(dir / "hvnotify") << "#!/bin/sh\n"
                                     "printf '%s|' \"$@\" > \"$HOME/args\"\n"
                                     "cat > \"$HOME/stdin\"\n"
                                     "echo out; echo err >&2; exit 3\n";
  fs::permissions(dir / "hvnotify", fs::perms::owner_all);
  auto r = RunProgram(exe, {"claude-hooks", "install", "--x", "a b"},
                      {"HOME=" + dir.path(), "PATH=/usr/bin:/bin"}, "payload");
  EXPECT_EQ(r.status, 0);  // hvnotify's own status is not passed on
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  std::ifstream args(dir / "args"), in(dir / "stdin");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(args), {}), "claude-hooks|install|--x|a b|");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "payload");
}

TEST(Program, StartLineTokenFileAndShutdown) {
  Daemon d({.withToken = false});
  ASSERT_TRUE(d.Started()) << d.Log();
  std::regex start(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} sessiond \(pty core, proto v1\) )"
                   R"(listening on 127\.0\.0\.1:\d+\n)");
  EXPECT_TRUE(std::regex_search(d.Log(), start)) << d.Log();

  const std::string path = d.Home() + "/.config/harvelin/conn-token.txt";
  std::ifstream f(path);
  std::string token;
  f >> token;
  EXPECT_TRUE(std::regex_match(token, std::regex("kx-[0-9a-f]{48}"))) << token;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto c = Conn::Dial(d.Addr());
  EXPECT_EQ(c->Call(Op("list")), R"({"ok":false,"error":"unauthorized"})");
  c = Conn::Dial(d.Addr());
  EXPECT_EQ(c->Call(Op("shutdown", token)), R"({"ok":true})");
  EXPECT_EQ(d.WaitExit(), 0);
  EXPECT_TRUE(d.WaitLog("shutdown requested via IPC\n"));
}

TEST(Program, StopSignalsEndTheAcceptLoop) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    Daemon d;
    ASSERT_TRUE(d.Started());
    auto [conn, id] = NewSession(d, "cat");
    ASSERT_FALSE(id.empty());
    d.Signal(sig);
    EXPECT_EQ(d.WaitExit(), 0) << sig;
    EXPECT_TRUE(d.WaitLog("sessiond shutting down\n")) << d.Log();
  }
}

TEST(Program, HelloReportsTheExecutableHash) {
  Daemon d;
  ASSERT_TRUE(d.Started());
  std::ifstream bin(kExe, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(bin)), {});
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  for (int i = 0; i < 2; ++i) {
    auto c = Conn::Dial(d.Addr());
    EXPECT_EQ(c->Call(Op("hello")),
              std::string(R"({"ok":true,"protoVersion":1,"binHash":")") + hex + "\"}");
  }
}

TEST(Program, ListenFailureIsFatal) {
  Daemon first;
  ASSERT_TRUE(first.Started());
  auto r = RunProgram(kExe, {"-addr", first.Addr()},
                      {"HOME=/nonexistent", "HARVELIN_TOKEN=" + std::string(kToken)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" listen: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace hv::sessiond::testing
