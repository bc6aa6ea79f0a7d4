#include "hostd/control/signin.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/thread_pool.hpp>

#include "hostd/front/local_control.h"
#include "hostd/front/test_http.h"
#include "internal/authkey/authkey.h"
#include "internal/co/coro.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_stub.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::hostd {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;

class SignIn : public ::testing::Test {
 protected:
  std::string keyFile() const { return config_ / "harvelin/auth-key.txt"; }
  std::string keyFileText() const {
    auto t = sys::ReadFile(keyFile());
    return t ? *t : "<none>";
  }
  KeySearch search(const EnvSecrets& env) {
    return co::RunBlocking(io_, savedOrEnvKey(fake_.URL() + "//", env));
  }

  TempDir config_;
  ScopedEnv cfg_{"XDG_CONFIG_HOME", config_.path()};
  fakes::FakeControld fake_;
  asio::io_context io_;
};

TEST_F(SignIn, KeySearchOrder) {
  struct Case {
    std::string what;
    const char* file;  // nullptr: no key file
    EnvSecrets env;
    std::string key, error, fileAfter;
    bool needLogin = false;
  } cases[] = {
      {"key file, trimmed",
       "\r\n  ak-file \r\n",
       {.authKey = "ak-env"},
       "ak-file",
       "",
       "\r\n  ak-file \r\n"},
      {"environment key stored",
       nullptr,
       {.authKey = " ak-env\n", .accountToken = "at"},
       "ak-env",
       "",
       "ak-env\n"},
      {"account token stored", nullptr, {.accountToken = "at-1"}, "at-1", "", "at-1\n"},
      {"sign-in with credentials",
       nullptr,
       {.email = std::string(" ") + fakes::kTestEmail, .password = fakes::kTestPassword},
       fakes::kTestKey,
       "",
       std::string(fakes::kTestKey) + "\n"},
      {"refused credentials",
       nullptr,
       {.email = fakes::kTestEmail, .password = "wrong"},
       "",
       "invalid email or password",
       "<none>"},
      {"e-mail without password", nullptr, {.email = fakes::kTestEmail}, "", "", "<none>", true},
      {"nothing at all", nullptr, {}, "", "", "<none>", true},
  };
  for (const auto& c : cases) {
    fs::remove_all(config_ / "harvelin");
    if (c.file) {
      fs::create_directories(config_ / "harvelin");
      std::ofstream(keyFile()) << c.file;
    }
    KeySearch r = search(c.env);
    EXPECT_EQ(r.key, c.key) << c.what;
    EXPECT_EQ(r.needLogin, c.needLogin) << c.what;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
    if (c.error.empty()) {
      EXPECT_EQ(r.error, "") << c.what;
    }
    EXPECT_EQ(keyFileText(), c.fileAfter) << c.what;
  }
  fs::remove_all(config_ / "harvelin");
  EXPECT_EQ(search({.authKey = "ak-once"}).key, "ak-once");
  EXPECT_EQ(search({}).key, "ak-once") << "the next start finds the stored key";
}

TEST(FriendlyErr, MapsServiceAndNetworkErrors) {
  struct Case {
    std::string err, want;
  } cases[] = {
      {"", ""},
      {"invalid email or password", "Incorrect email or password"},
      {"email already registered", "That email is already registered — please sign in"},
      {"email required", "Invalid email, or password shorter than 6 characters"},
      {"Post \"http://x/login\": dial tcp 127.0.0.1:1: connect: connection refused",
       "Can't reach the server — check your network"},
      {"lookup control.example: no such host", "Can't reach the server — check your network"},
      {"context deadline exceeded (Client.Timeout exceeded while awaiting headers): timeout",
       "Can't reach the server — check your network"},
      {"something else", "something else"},
  };
  for (const auto& c : cases) EXPECT_EQ(friendlyErr(c.err), c.want) << c.err;
}

class Flow : public ::testing::Test {
 protected:
  std::shared_ptr<SignInFlow> make() {
    auto hook = [this](std::string how) {
      return [this, how](std::string key) -> asio::awaitable<void> {
        std::lock_guard lock(mu_);
        joined_.push_back(how + " " + key);
        co_return;
      };
    };
    return std::make_shared<SignInFlow>(session_, EnvSecrets{}, hook("join"), hook("rejoin"),
                                        io_.get_executor(), pool_.get_executor(), dir_ / "hvhostd");
  }
  std::vector<std::string> joined() {
    std::lock_guard lock(mu_);
    return joined_;
  }
  // Runs the io context until `done` holds (or 5 s pass).
  void runUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      io_.run_for(std::chrono::milliseconds(10));
      io_.restart();
    }
  }

  TempDir dir_;
  TempDir config_;
  TempDir runtime_;
  ScopedEnv cfg_{"XDG_CONFIG_HOME", config_.path()};
  ScopedEnv rt_{"XDG_RUNTIME_DIR", runtime_.path()};
  std::shared_ptr<HostControld> session_ =
      std::make_shared<HostControld>(HostControld::Settings{}, "", "Not Signed In");
  asio::io_context io_;
  asio::thread_pool pool_{2};
  std::mutex mu_;
  std::vector<std::string> joined_;
};

TEST_F(Flow, OneSignInWindowAtATimeThenJoin) {
  const std::string record = dir_ / "record";
  // The window stays open until the test lets it finish.
  sys::testing::WriteRecordingStub(
      dir_ / "hvlogin", record,
      "while [ ! -e '" + dir_.path() +
          "/go' ]; do sleep 0.02; done\n"
          "printf '{\"token\":\"ak-new\",\"email\":\"a@b\"}' > \"$2\"");
  auto flow = make();
  flow->loginInteractive();
  EXPECT_EQ(session_->statusLine().first, "Signing in…");
  runUntil([&] { return fs::exists(record); });
  flow->loginInteractive();  // while the window is open
  std::ofstream(dir_ / "go") << "";
  runUntil([&] { return !joined().empty(); });
  // A join that may be running under a refused key gives way to one under the new key.
  EXPECT_EQ(joined(), (std::vector<std::string>{"rejoin ak-new"}));
  EXPECT_EQ(authkey::readFile(), "ak-new");
  std::string lines = *sys::ReadFile(record);
  std::size_t starts = 0;
  for (auto at = lines.find("-out\n"); at != std::string::npos; at = lines.find("-out\n", at + 1)) {
    ++starts;
  }
  EXPECT_EQ(starts, 1U) << lines;
  EXPECT_FALSE(session_->loggingIn());
}

TEST_F(Flow, CancelledSignInReturnsToNotSignedIn) {
  sys::testing::WriteStubProgram(dir_ / "hvlogin", "exit 1");
  auto flow = make();
  flow->loginInteractive();
  runUntil([&] { return !session_->loggingIn(); });
  EXPECT_EQ(session_->statusLine(), std::make_pair(std::string("Not Signed In"), false));
  EXPECT_TRUE(joined().empty());
}

TEST_F(Flow, NoSignInWhileOnline) {
  sys::testing::WriteRecordingStub(dir_ / "hvlogin", dir_ / "record");
  auto flow = make();
  session_->setStatus("Online", true);
  flow->loginInteractive();
  runUntil([] { return false; });
  EXPECT_FALSE(fs::exists(dir_ / "record"));
  EXPECT_EQ(session_->statusLine().first, "Online");
}

TEST_F(Flow, LogoutForgetsTheAccount) {
  authkey::Write("ak-old");
  bool cancelled = false;
  // Cancelling may read the record: its lock must not be held then.
  ASSERT_TRUE(session_->startAgent([&] { cancelled = session_->account().empty(); }));
  session_->setAccount("a@b");
  session_->setStatus("Online", true);
  make()->logout();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(authkey::readFile(), "");
  EXPECT_FALSE(session_->started());
  EXPECT_EQ(session_->account(), "");
  EXPECT_EQ(session_->statusLine(), std::make_pair(std::string("Not Signed In"), false));
}

TEST_F(Flow, RecheckAuthNeedsTheConnectToken) {
  authkey::Write("ak-kept");
  testing::ServerThread srv(makeLocalControlServer("kx-control", make()));
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  } cases[] = {
      {{{"Authorization", "kx-control"}}, 200, "ok"},
      {{{"Authorization", "Bearer kx-control"}}, 200, "ok"},
      {{{"Authorization", "Bearer kx-wrong"}}, 401, "unauthorized\n"},
      {{{"Authorization", "bearer kx-control"}}, 401, "unauthorized\n"},
      {{}, 401, "unauthorized\n"},
  };
  for (const auto& c : cases) {
    auto r = testing::Fetch(srv.URL("/recheck-auth"), c.headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
  EXPECT_EQ(authkey::readFile(), "ak-kept") << "nothing changes";
}

}  // namespace
}  // namespace hv::hostd
