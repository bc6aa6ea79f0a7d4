// The file route: its path rules, answers and document pages over a scripted file source, and
// this PC's real file service through the backend's file connections.
#include "desktop/files/file_route.h"

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "desktop/app.h"
#include "desktop/files/test_window.h"
#include "internal/files/test_tree.h"
#include "internal/sys/base64.h"
#include "internal/sys/test_env.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using files::testing::TestTree;

// What the handler answered.
struct Recorder final : webwin::RouteResponse {
  int status = 0;
  int starts = 0;
  webwin::Headers headers;
  std::string body;
  bool aborted = false;
  std::size_t acceptWrites = SIZE_MAX;  // writes taken before the page "goes away"
  int writes = 0;

  void Start(int s, webwin::Headers h) override {
    ++starts;
    status = s;
    headers = std::move(h);
  }
  bool Write(std::string_view b) override {
    if (static_cast<std::size_t>(writes) >= acceptWrites) return false;
    ++writes;
    body.append(b);
    return true;
  }
  void Abort() override { aborted = true; }

  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
      if (k == name) out.push_back(v);
    return out;
  }
  std::string header(std::string_view name) const {
    auto v = all(name);
    return v.empty() ? "" : v.front();
  }
};

// A host whose file is scripted: its meta, its pieces, and how the read ends.
struct ScriptedFiles final : RouteFiles {
  std::string connectError;
  std::optional<FileMeta> meta;
  std::vector<std::string> pieces;
  std::string failure;  // after the pieces
  int piecesTaken = 0;
  std::vector<std::string> reads;  // host|root|rel

  TextResult<void> Connect(const std::string&) override {
    if (!connectError.empty()) return TextError{connectError};
    return {};
  }
  std::string Read(const std::string& hostId, const std::string& root, const std::string& rel,
                   const std::function<void(const FileMeta&)>& onMeta,
                   const std::function<bool(std::string_view)>& piece) override {
    reads.push_back(hostId + "|" + root + "|" + rel);
    if (meta) onMeta(*meta);
    for (const auto& p : pieces) {
      ++piecesTaken;
      if (!piece(p)) return {};
    }
    return failure;
  }
};

Recorder serve(RouteFiles& f, std::string path, std::string query = "",
               FileRouteLimits limits = {}) {
  Recorder r;
  ServeFileRoute(f, {"GET", std::move(path), std::move(query)}, r, limits);
  return r;
}

// Host content in a sandbox of its own without scripts; the route's own pages with theirs.
void expectSandboxed(const Recorder& r, bool ownPage = false) {
  auto csp = r.all("Content-Security-Policy");
  if (ownPage) {
    EXPECT_NE(std::find(csp.begin(), csp.end(), "sandbox allow-scripts"), csp.end());
  } else {
    EXPECT_EQ(csp, std::vector<std::string>{"sandbox"});
  }
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
}

TEST(FileRoute, SplitsTheRawPathAndDecodesEachPartOnce) {
  struct Case {
    std::string raw;
    std::optional<FileRoutePath> want;
  };
  const Case cases[] = {
      {"/hvhost//home/a/b.txt", FileRoutePath{"", "home", "a/b.txt"}},
      {"/hvhost/h-1/computer/C%3A/x%20y%23%3F.md", FileRoutePath{"h-1", "computer", "C:/x y#?.md"}},
      {"/hvhost/h/home", FileRoutePath{"h", "home", ""}},
      {"/hvhost/h/home/", FileRoutePath{"h", "home", ""}},
      {"/hvhost/h/home/%2541", FileRoutePath{"h", "home", "%41"}},
      {"/hvhost/h/home/a%2Fb", std::nullopt},
      {"/hvhost/h/home/a%2f..%2fb", std::nullopt},
      {"/hvhost/h/home/../etc/passwd", std::nullopt},
      {"/hvhost/h/home/%2E%2E/etc", std::nullopt},
      {"/hvhost/h/home/a/./b", std::nullopt},
      {"/hvhost/h/home/a//b", std::nullopt},
      {"/hvhost/h/home/a%00b", std::nullopt},
      {"/hvhost/h/home/%zz", std::nullopt},
      {"/hvhost/h/home/a%4", std::nullopt},
      {"/hvhost/h//a", std::nullopt},
      {"/hvhost/h", std::nullopt},
      {"/hvhost/", std::nullopt},
      {"/hvhost/../home/a", std::nullopt},
      {"/hvviewer/hl.css", std::nullopt},
      {"/index.html", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = SplitFileRoutePath(c.raw);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.raw;
    if (!got) continue;
    EXPECT_EQ(got->hostId, c.want->hostId) << c.raw;
    EXPECT_EQ(got->root, c.want->root) << c.raw;
    EXPECT_EQ(got->rel, c.want->rel) << c.raw;
  }
}

TEST(FileRoute, OtherPathsAnswer404AndAnUnreachableHost502) {
  ScriptedFiles f;
  for (const char* p : {"/other/x", "/hvhost/h/home/../x", "/hvhost/h/home/a%2Fb"}) {
    auto r = serve(f, p);
    EXPECT_EQ(r.status, 404) << p;
    expectSandboxed(r);
  }
  EXPECT_TRUE(f.reads.empty());

  f.connectError = "host offline";
  auto r = serve(f, "/hvhost/h-1/home/a.txt");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, "host offline");
  expectSandboxed(r);
}

TEST(FileRoute, StreamsWithTheTypeAndLengthTheMetaTells) {
  struct Case {
    std::string rel;
    std::optional<FileMeta> meta;
    std::string type, length;
  };
  const Case cases[] = {
      {"a.bin", FileMeta{.size = 6, .mime = "image/png"}, "image/png", "6"},
      {"doc.PDF", FileMeta{.size = 6}, "application/pdf", "6"},
      {"pic.svg", FileMeta{}, "image/svg+xml", ""},
      {"x.unknownext", std::nullopt, "application/octet-stream", ""},
      {"Makefile", std::nullopt, "application/octet-stream", ""},
      {"notes.md", FileMeta{.size = 6}, "application/octet-stream", "6"},  // no doc=1: raw
  };
  for (const auto& c : cases) {
    ScriptedFiles f;
    f.meta = c.meta;
    f.pieces = {"abc", "def"};
    auto r = serve(f, "/hvhost//home/" + c.rel);
    EXPECT_EQ(r.status, 200) << c.rel;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.rel;
    EXPECT_EQ(r.header("Content-Length"), c.length) << c.rel;
    EXPECT_EQ(r.body, "abcdef");
    EXPECT_FALSE(r.aborted);
    expectSandboxed(r);
    EXPECT_EQ(f.reads, std::vector<std::string>{"|home|" + c.rel});
  }
}

TEST(FileRoute, AnEarlyFailureIs404AndALateOneAborts) {
  ScriptedFiles early;
  early.failure = "no such file ";
  auto r = serve(early, "/hvhost//home/gone.txt");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "no such file  not found");
  EXPECT_FALSE(r.aborted);

  ScriptedFiles late;
  late.meta = FileMeta{.size = 100};
  late.pieces = {"first"};
  late.failure = "read failed";
  r = serve(late, "/hvhost//home/vanishing.log");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.starts, 1);
  EXPECT_EQ(r.body, "first");
  EXPECT_TRUE(r.aborted);

  // A page that stops reading stops the read, and nothing is aborted.
  ScriptedFiles many;
  many.pieces = {"1", "2", "3", "4"};
  Recorder gone;
  gone.acceptWrites = 1;
  ServeFileRoute(many, {"GET", "/hvhost//home/big.bin", ""}, gone);
  EXPECT_EQ(many.piecesTaken, 2);
  EXPECT_FALSE(gone.aborted);
}

// The Base64 the page carries, and the nonce its CSP names.
std::string carried(const std::string& page) {
  std::smatch m;
  std::regex re(R"re(id="hv-doc" type="text/plain">([^<]*)</script>)re");
  if (!std::regex_search(page, m, re)) return "<none>";
  auto d = sys::DecodeBase64(m[1].str());
  return d ? *d : "<bad base64>";
}

TEST(FileRoute, DocumentPages) {
  ScriptedFiles f;
  f.meta = FileMeta{.size = 22};
  f.pieces = {"# Title\n<script>x", "()</script>"};
  auto r = serve(f, "/hvhost//home/READ%20ME.MD", "x=2&doc=1");
  ASSERT_EQ(r.status, 200);
  expectSandboxed(r, true);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
  EXPECT_EQ(carried(r.body), "# Title\n<script>x()</script>");
  EXPECT_EQ(r.body.find("<script>x"), std::string::npos);  // only as Base64
  EXPECT_NE(r.body.find("href=\"/hvviewer/hl.css\""), std::string::npos);
  EXPECT_NE(r.body.find("/hvviewer/marked.js"), std::string::npos);
  EXPECT_NE(r.body.find("/hvviewer/purify.js"), std::string::npos);
  EXPECT_NE(r.body.find("data-kind=\"md\""), std::string::npos);

  // Every script of the page carries the nonce of this answer's policy, and no other runs.
  std::smatch m;
  std::string csp;
  for (const auto& v : r.all("Content-Security-Policy"))
    if (v.find("nonce-") != std::string::npos) csp = v;
  ASSERT_TRUE(std::regex_search(csp, m, std::regex("script-src 'nonce-([0-9a-f]{32})'")));
  std::string nonce = m[1];
  EXPECT_NE(csp.find("default-src 'none'"), std::string::npos);
  const std::string withNonce = "<script nonce=\"" + nonce + "\"";
  std::size_t scripts = 0, signed_ = 0;
  for (std::size_t at = 0; (at = r.body.find("<script", at)) != std::string::npos; ++at) {
    ++scripts;
    if (r.body.compare(at, withNonce.size(), withNonce) == 0) ++signed_;
  }
  EXPECT_EQ(scripts, 5u);
  EXPECT_EQ(signed_, scripts);
  EXPECT_EQ(serve(f, "/hvhost//home/READ%20ME.MD", "doc=1").body.find(nonce), std::string::npos);

  // Source text: its extension is the language; no Markdown libraries.
  r = serve(f, "/hvhost//home/main.py", "doc=1");
  EXPECT_NE(r.body.find("data-kind=\"src\" data-lang=\"py\""), std::string::npos);
  EXPECT_EQ(r.body.find("marked.js"), std::string::npos);
  // Not a document extension: streamed as it is.
  r = serve(f, "/hvhost//home/page.html", "doc=1");
  EXPECT_EQ(r.body, "# Title\n<script>x()</script>");

  ScriptedFiles missing;
  missing.failure = "no such file";
  r = serve(missing, "/hvhost//home/a.md", "doc=1");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "no such file not found");
}

// An image in the viewer: a page of its own shows the file (the same address, read by the image
// element) centred and scaled down; the page itself reads nothing.
TEST(FileRoute, ImagePages) {
  ScriptedFiles f;
  auto r = serve(f, "/hvhost/h1/computer/C%3A/tmp/Big%20Pic.PNG", "doc=1");
  ASSERT_EQ(r.status, 200);
  expectSandboxed(r, true);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r.body.find(R"(<img alt="" src="/hvhost/h1/computer/C%3A/tmp/Big%20Pic.PNG">)"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("max-width:100%;max-height:100%"), std::string::npos);
  EXPECT_EQ(r.body.find("<script"), std::string::npos);
  EXPECT_TRUE(f.reads.empty());
  // A quote in the address stays inside the attribute.
  r = serve(f, R"(/hvhost//home/a"onerror="x.gif)", "doc=1");
  EXPECT_NE(r.body.find(R"(src="/hvhost//home/a&quot;onerror=&quot;x.gif")"), std::string::npos)
      << r.body;
  // Without doc=1 the image itself streams; an SVG streams itself either way.
  for (auto [path, query, type] : {std::tuple{"/hvhost//home/a.png", "", "image/png"},
                                   std::tuple{"/hvhost//home/a.svg", "doc=1", "image/svg+xml"}}) {
    f.pieces = {"bytes"};
    r = serve(f, path, query);
    EXPECT_EQ(r.header("Content-Type"), type) << path;
    EXPECT_EQ(r.body, "bytes") << path;
  }
}

TEST(FileRoute, ADocumentPageHoldsAtMostTheLimitWithANote) {
  ScriptedFiles f;
  f.meta = FileMeta{.size = 5'000'000'000};
  f.pieces = {"0123456789", "abcdefghij", "never read"};
  auto r = serve(f, "/hvhost//home/huge.log", "doc=1", {.docMax = 15});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(carried(r.body), "0123456789abcde");
  EXPECT_EQ(f.piecesTaken, 2);
  EXPECT_NE(r.body.find("of 5000000000 bytes"), std::string::npos);

  ScriptedFiles exact;
  exact.meta = FileMeta{.size = 15};
  exact.pieces = {"0123456789", "abcde"};
  r = serve(exact, "/hvhost//home/exact.log", "doc=1", {.docMax = 15});
  EXPECT_EQ(carried(r.body), "0123456789abcde");
  EXPECT_EQ(r.body.find("data-note"), std::string::npos);
}

// This PC's file service through the backend's file connections.
class LocalRoute : public ::testing::Test {
 protected:
  LocalRoute() {
    fs::create_directories(tree_.home + "/cfg");
    Settings s;
    s.pinsPath = tree_.home + "/pins.json";
    s.localFiles = tree_.ServiceOptions();
    app_ = std::make_unique<App>(s);
    app_->SetHost(win_);
    route_ = std::make_unique<ConnRouteFiles>(app_->files());
  }
  ~LocalRoute() override {
    route_.reset();
    app_.reset();
    EXPECT_TRUE(tree_.OutsideIntact());
  }

  TestTree tree_;
  sys::testing::ScopedEnv config_{"XDG_CONFIG_HOME", tree_.home + "/cfg"};
  testing::TestWindow win_;
  std::unique_ptr<App> app_;
  std::unique_ptr<ConnRouteFiles> route_;
};

TEST_F(LocalRoute, ServesThisPCsFiles) {
  std::string big(3 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
  TestTree::Write(tree_.drive + "/big.bin", big);
  TestTree::Write(tree_.drive + "/README.md", "# Hello\n");
  auto r = serve(*route_, "/hvhost//computer/C%3A/big.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(big.size()));
  EXPECT_TRUE(r.body == big);

  r = serve(*route_, "/hvhost//computer/C%3A/README.md", "doc=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(carried(r.body), "# Hello\n");

  r = serve(*route_, "/hvhost//computer/C%3A/none.txt");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, make_error_code(files::Errc::no_such_file).message() + " not found");
}

}  // namespace
}  // namespace hv::desktop
