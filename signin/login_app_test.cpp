#include "signin/login_app.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "internal/authkey/authkey.h"
#include "internal/co/coro.h"
#include "internal/localtoken/localtoken.h"
#include "internal/net/http_client.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "tests/fakes/controld/fake_controld.h"

namespace hv::signin {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using sys::testing::ModeOf;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;

std::string text(const std::string& path) {
  auto r = sys::ReadFile(path);
  return r ? *r : "";
}

struct Got {
  int status = 0;
  std::string body;
};

// A sign-in whose browser is the test: the address it would open, and GETs of callbacks.
class SignInTest : public ::testing::Test {
 protected:
  SignInTest() {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SignInTest() override {
    app_.reset();
    work_.reset();
    thread_.join();
  }

  LoginApp& app(Options o = {}) {
    o.site = "https://site.example";
    o.controld = controld_.URL();
    if (o.timings.wait == Timings{}.wait) o.timings.wait = 20s;
    o.openBrowser = [this](const std::string& url) { opened_.set_value(url); };
    o.track = [this](std::string_view name, json::object props) {
      std::lock_guard lock(mu_);
      events_.push_back(std::string(name) + (props.empty() ? "" : json::serialize(props)));
    };
    o.relaunch = [this](const std::string& path) {
      std::lock_guard lock(mu_);
      relaunched_.push_back(path);
    };
    app_ = std::make_unique<LoginApp>(std::move(o), io_.get_executor());
    return *app_;
  }
  std::future<TextResult<void>> start() {
    return std::async(std::launch::async, [this] { return app_->SignIn(); });
  }
  // The address SignIn opened, once it did.
  boost::urls::url url() {
    if (!url_) url_ = *boost::urls::parse_absolute_uri(opened_.get_future().get());
    return *url_;
  }
  std::string param(std::string_view key) {
    auto u = url();
    auto it = u.params().find(key);
    return it == u.params().end() ? "<none>" : std::string((*it).value);
  }
  Got get(const std::string& query) {
    net::HttpRequest req;
    req.url = param("cb") + query;
    auto r = co::BlockOn(io_.get_executor(), net::HttpClient(5s).Do(std::move(req), 1 << 20));
    if (!r) return {-1, r.error().text};
    return {r->status, r->body};
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

  TempDir home_;
  ScopedEnv cfg_{"XDG_CONFIG_HOME", home_ / "cfg"};
  ScopedEnv rt_{"XDG_RUNTIME_DIR", home_ / "run"};
  ScopedEnv lcAll_{"LC_ALL", std::nullopt}, lcMsg_{"LC_MESSAGES", std::nullopt},
      lang_{"LANG", std::nullopt};
  fakes::FakeControld controld_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::thread thread_;
  std::promise<std::string> opened_;
  std::optional<boost::urls::url> url_;
  std::unique_ptr<LoginApp> app_;
  std::mutex mu_;
  std::vector<std::string> events_, relaunched_;
};

TEST_F(SignInTest, AWrongStateIsRefusedAndTheWaitGoesOn) {
  app({.caller = "/opt/harvelin/hvdesk"});
  auto done = start();
  const std::string state = param("state");
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(param("client"), "desktop");
  EXPECT_EQ(param("lang"), "<none>");  // no locale variables
  EXPECT_TRUE(
      url().buffer().starts_with("https://site.example/signin.html?cb=http%3A%2F%2F127.0.0.1%3A"));

  std::string wrong = state;
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  for (const std::string& q :
       std::vector<std::string>{"?state=" + wrong + "&token=K", "?state=" + state,
                                "?state=" + state + "&token=", "?token=K"}) {
    Got g = get(q);
    EXPECT_EQ(g.status, 400) << q;
    EXPECT_NE(g.body.find("登录失败"), std::string::npos) << q;
    EXPECT_NE(g.body.find("请返回 Harvelin 重试。"), std::string::npos);
  }
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);

  Got ok = get("?state=" + state + "&token=key-7&email=a%40b.example");
  EXPECT_EQ(ok.status, 200);
  EXPECT_NE(ok.body.find("Signed in"), std::string::npos);  // English without a locale
  EXPECT_NE(ok.body.find("Returned to Harvelin — you can close this window."), std::string::npos);
  ASSERT_TRUE(done.get());
  EXPECT_EQ(app_->TakeOutcome(), (Outcome{{"email", "a@b.example"}, {"token", "key-7"}}));
  EXPECT_EQ(text(home_ / "cfg/harvelin/auth-key.txt"), "key-7\n");
  EXPECT_EQ(events(), (std::vector<std::string>{"login_ok"}));
  std::lock_guard lock(mu_);
  EXPECT_EQ(relaunched_, (std::vector<std::string>{"/opt/harvelin/hvdesk"}));
}

TEST_F(SignInTest, TheSecondCallbackIsAnsweredAndDropped) {
  app();
  auto done = start();
  const std::string state = param("state");
  // A connection the server has taken before the first callback ends the wait: it is still
  // answered during the shut-down.
  auto cb = *boost::urls::parse_absolute_uri(param("cb"));
  asio::ip::tcp::socket early(io_);
  early.connect({asio::ip::make_address("127.0.0.1"), cb.port_number()});

  EXPECT_EQ(get("?state=" + state + "&token=first&email=one").status, 200);
  std::string second = "GET /cb?state=" + state + "&token=second HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(early, asio::buffer(second));
  std::string reply;
  boost::system::error_code ec;
  asio::read(early, asio::dynamic_buffer(reply), ec);  // to the end of the connection
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_NE(reply.find("text/html; charset=utf-8"), std::string::npos);

  ASSERT_TRUE(done.get());
  EXPECT_EQ(app_->TakeOutcome(), (Outcome{{"email", "one"}, {"token", "first"}}));
  // The listener is gone.
  EXPECT_EQ(get("?state=" + state + "&token=third").status, -1);
}

TEST_F(SignInTest, CancelAndTimeOutEndTheWait) {
  app();
  auto done = start();
  param("state");
  app_->Cancel();
  auto r = done.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cancelled");
  EXPECT_FALSE(app_->TakeOutcome());

  opened_ = {};
  url_.reset();
  app({.timings = {.wait = 300ms}});
  auto late = start().get();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "login timed out");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(login_fail{"reason":"cancel"})",
                                                R"(login_fail{"reason":"timeout"})"}));
}

TEST_F(SignInTest, ANewSignInCancelsTheOlder) {
  app();
  auto first = start();
  param("state");
  opened_ = {};
  url_.reset();
  auto second = start();
  auto r = first.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cancelled");
  EXPECT_EQ(get("?state=" + param("state") + "&token=t2").status, 200);
  EXPECT_TRUE(second.get());
}

TEST(SignInURL, ClientAndLanguage) {
  struct Case {
    std::string caller;
    std::vector<std::pair<const char*, const char*>> env;
    std::string client, lang, page;
  } cases[] = {
      {"", {}, "desktop", "", "Signed in"},
      {"C:/Apps/HVHOSTD.EXE", {}, "host", "", "Signed in"},
      {"/usr/lib/harvelin/hvhostd", {{"LANG", "zh_CN.UTF-8"}}, "host", "zh", "登录成功"},
      {"", {{"LANG", "de_DE.UTF-8"}}, "desktop", "en", "Signed in"},
      {"",
       {{"LC_MESSAGES", "ZH_TW"}, {"LANG", "en_US"}},
       "desktop",
       "zh",
       "已返回 Harvelin，可关闭此窗口。"},
      {"", {{"LC_ALL", "C"}, {"LC_MESSAGES", "zh_CN"}}, "desktop", "en", "Signed in"},
  };
  for (const auto& c : cases) {
    ScopedEnv a{"LC_ALL", std::nullopt}, m{"LC_MESSAGES", std::nullopt}, l{"LANG", std::nullopt};
    for (auto [k, v] : c.env) setenv(k, v, 1);
    std::string lang = systemLang();
    EXPECT_EQ(lang, c.lang) << c.caller;
    std::string want =
        "https://s/signin.html?cb=http%3A%2F%2F127.0.0.1%3A4711%2Fcb&state=ab&client=" + c.client +
        (c.lang.empty() ? "" : "&lang=" + c.lang);
    EXPECT_EQ(SignInURL("https://s", 4711, "ab", c.caller, lang), want);
    EXPECT_NE(CallbackPage(true, lang).find(c.page), std::string::npos);
    EXPECT_NE(CallbackPage(false, lang).find("登录失败"), std::string::npos);
  }
}

TEST(Output, SortedCompactJSONIntoAPrivateFile) {
  EXPECT_EQ(OutcomeJSON({{"token", "k<1>"}, {"email", "a@b"}}),
            R"({"email":"a@b","token":"k\u003c1\u003e"})");
  TempDir dir;
  const std::string path = dir / "out.json";
  ASSERT_TRUE(sys::WriteFileAtomic(path, "a much longer earlier content", 0644) ==
              std::error_code());
  ASSERT_EQ(ModeOf(path), 0644u);
  ASSERT_TRUE(WriteOutFile(path, R"({"token":"k"})"));
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(text(path), R"({"token":"k"})");
  symlink(path.c_str(), (dir / "link").c_str());
  EXPECT_FALSE(WriteOutFile(dir / "link", "x"));  // never through a link
}

// Sign-out: the key revoked at the control service, removed, and the host agent told.
TEST_F(SignInTest, SignOutRevokesRemovesAndTellsTheHost) {
  fakes::FakeHttpServer agent([](const fakes::Request&) { return fakes::Reply::Json(200, "{}"); });
  ScopedEnv addr{"HARVELIN_CONTROL_ADDR", agent.URL().substr(7)};
  ASSERT_EQ(localtoken::ControlAddr(), agent.URL().substr(7)) << "read before the test set it";
  localtoken::Save("kx-token");
  for (bool signedIn : {true, false}) {
    controld_.Http().ClearRequests();
    agent.ClearRequests();
    if (signedIn) authkey::Write(fakes::kTestKey);
    app({.logout = true});
    EXPECT_EQ(app_->Mode(), "logout");
    app_->ConfirmLogout();
    EXPECT_EQ(app_->TakeOutcome(), (Outcome{{"ok", "1"}}));
    EXPECT_EQ(authkey::readFile(), "");
    auto logouts = controld_.Http().Requests("/logout");
    ASSERT_EQ(logouts.size(), signedIn ? 1u : 0u);
    if (signedIn) {
      EXPECT_EQ(logouts[0].method, "POST");
      EXPECT_EQ(logouts[0].Bearer(), fakes::kTestKey);
      EXPECT_EQ(logouts[0].body, "{}");
      EXPECT_EQ(logouts[0].Header("Content-Type"), "application/json");
    }
    auto rechecks = agent.Requests("/recheck-auth");
    ASSERT_EQ(rechecks.size(), 1u);
    EXPECT_EQ(rechecks[0].method, "POST");
    EXPECT_EQ(rechecks[0].Bearer(), "kx-token");
  }
}

}  // namespace
}  // namespace hv::signin
