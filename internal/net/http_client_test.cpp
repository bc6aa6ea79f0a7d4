#include "internal/net/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "internal/co/coro.h"
#include "tests/fakes/controld/fake_http.h"
#include "tests/fakes/controld/test_certs.h"

namespace hv::net {
namespace {

using co::RunBlocking;

using namespace std::chrono_literals;
using fakes::FakeHttpServer;
using fakes::Reply;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace http = boost::beast::http;

TextResult<HttpResponse> run(const HttpClient& client, HttpRequest req,
                             std::size_t limit = 1 << 20) {
  boost::asio::io_context io;
  return RunBlocking(io, client.Do(std::move(req), limit));
}

TEST(HttpClient, SendsRequestAndReadsReply) {
  FakeHttpServer server([](const fakes::Request& r) {
    Reply reply = Reply::Json(201, "echo:" + r.body);
    reply.headers.emplace_back("ETag", "\"v7\"");
    return reply;
  });
  HttpClient client(5s);
  auto resp = run(client, {http::verb::post,
                           server.URL() + "/hosts?x=1",
                           {{"Content-Type", "application/json"}, {"Authorization", "Bearer k"}},
                           R"({"a":1})"});
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_EQ(resp->status, 201);
  EXPECT_EQ(resp->body, R"(echo:{"a":1})");
  EXPECT_EQ(resp->headers[http::field::etag], "\"v7\"");
  EXPECT_FALSE(resp->truncated);

  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/hosts?x=1");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer k");
  EXPECT_EQ(reqs[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
}

TEST(HttpClient, BodyIsCutAtTheLimitAndStaysASuccess) {
  const std::size_t limit = 1 << 20;
  struct Case {
    std::size_t size;
    bool truncated;
  } cases[] = {{limit - 1, false}, {limit, false}, {limit + 1, true}, {3 * limit, true}};
  for (const auto& c : cases) {
    FakeHttpServer server([&](const fakes::Request&) {
      return Reply{200, std::string(c.size, 'x')};
    });
    auto resp = run(HttpClient(5s), {http::verb::get, server.URL() + "/big"}, limit);
    ASSERT_TRUE(resp) << resp.error().text;
    EXPECT_EQ(resp->status, 200);
    EXPECT_EQ(resp->body.size(), std::min(c.size, limit)) << c.size;
    EXPECT_EQ(resp->truncated, c.truncated) << c.size;
  }
}

std::uint16_t closedPort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

TEST(HttpClient, TransportErrorsAreWordedLikeGo) {
  auto port = std::to_string(closedPort());
  auto url = "http://127.0.0.1:" + port + "/hosts";
  auto resp = run(HttpClient(5s), {http::verb::post, url});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text,
            "Post \"" + url + "\": dial tcp 127.0.0.1:" + port + ": connect: connection refused");

  FakeHttpServer dropping([](const fakes::Request&) { return Reply::Dropped(); });
  resp = run(HttpClient(5s), {http::verb::get, dropping.URL() + "/x"});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text, "Get \"" + dropping.URL() + "/x\": EOF");

  resp = run(HttpClient(5s), {http::verb::get, "http://192.0.2.1/x"});
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().text, HasSubstr("loopback hosts only"));

  resp = run(HttpClient(5s), {http::verb::get, "ftp://127.0.0.1/x"});
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().text, HasSubstr("unsupported protocol scheme"));
}

TEST(HttpClient, DeadlineCoversTheWholeRequest) {
  // A server that keeps the request unanswered past the client's time-out.
  FakeHttpServer slow([](const fakes::Request&) {
    Reply r;
    r.delay = 60s;
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  auto resp = run(HttpClient(300ms), {http::verb::get, slow.URL() + "/config"});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().text, StartsWith("Get \"" + slow.URL() + "/config\": read tcp "));
  EXPECT_THAT(resp.error().text, HasSubstr("i/o timeout"));
  // Far below the server's delay, with room for a loaded machine.
  EXPECT_LT(took, 20s);
}

TEST(HttpClient, SelfSignedServerIsRefused) {
  auto cert = fakes::MakeSelfSignedCert();
  FakeHttpServer server(
      [](const fakes::Request&) {
        return Reply{200, "{}"};
      },
      {.certPem = cert.certPem, .keyPem = cert.keyPem});
  auto resp = run(HttpClient(5s), {http::verb::get, server.URL() + "/config"});
  ASSERT_FALSE(resp);
  EXPECT_THAT(resp.error().text, HasSubstr("tls: failed to verify certificate"));
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, TestAuthorityIsTrustedWhenGiven) {
  auto cert = fakes::MakeCASignedCert();
  FakeHttpServer server(
      [](const fakes::Request&) {
        return Reply{200, R"({"ok":true})"};
      },
      {.certPem = cert.certPem, .keyPem = cert.keyPem});
  auto tls = TlsContextWithCA(cert.caPem);
  ASSERT_TRUE(tls) << tls.error().text;
  auto port = std::to_string(server.Port());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto resp = run(HttpClient(5s, *tls), {http::verb::get, "https://" + host + ":" + port + "/"});
    ASSERT_TRUE(resp) << host << ": " << resp.error().text;
    EXPECT_EQ(resp->body, R"({"ok":true})");
  }
  // The same authority does not vouch for the system's trust store alone.
  auto resp = run(HttpClient(5s), {http::verb::get, server.URL() + "/"});
  EXPECT_FALSE(resp);
}

TEST(HttpClient, CertificateForAnotherHostIsRefused) {
  auto cert = fakes::MakeCASignedCert({.dns = {"other.example"}, .ips = {"10.1.2.3"}});
  FakeHttpServer server(
      [](const fakes::Request&) {
        return Reply{200, "{}"};
      },
      {.certPem = cert.certPem, .keyPem = cert.keyPem});
  auto tls = TlsContextWithCA(cert.caPem);
  ASSERT_TRUE(tls);
  auto port = std::to_string(server.Port());
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    auto resp = run(HttpClient(5s, *tls), {http::verb::get, "https://" + host + ":" + port + "/"});
    ASSERT_FALSE(resp) << host;
    EXPECT_THAT(resp.error().text, HasSubstr("mismatch")) << host;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpClient, QueryEscapeAndLoopbackHosts) {
  EXPECT_EQ(QueryEscape("h-1_a.b~c"), "h-1_a.b~c");
  EXPECT_EQ(QueryEscape("a b&c=d/\xc3\xa9+"), "a+b%26c%3Dd%2F%C3%A9%2B");
  for (auto h : {"localhost", "127.0.0.1", "127.9.8.7", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(h)) << h;
  }
  for (auto h : {"example.com", "10.0.0.1", "::", "0.0.0.0", "localhost.example"}) {
    EXPECT_FALSE(IsLoopbackHost(h)) << h;
  }
}

}  // namespace
}  // namespace hv::net
