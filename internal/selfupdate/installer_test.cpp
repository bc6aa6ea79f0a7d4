#include "internal/selfupdate/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "internal/co/coro.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"
#include "internal/sys/test_stub.h"

namespace hv::selfupdate {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using sys::testing::ScopedEnv;
using sys::testing::TempDir;

// A loopback server that answers each connection with the next scripted bytes, then closes it.
class RawServer {
 public:
  explicit RawServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      for (const std::string& reply : replies_) {
        boost::system::error_code ec;
        asio::ip::tcp::socket s = acceptor_.accept(ec);
        if (ec) return;
        std::string head;
        asio::read_until(s, asio::dynamic_buffer(head), "\r\n\r\n", ec);
        asio::write(s, asio::buffer(reply), ec);
      }
    });
  }
  ~RawServer() {
    acceptor_.close();
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  std::vector<std::string> replies_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

constexpr const char* kBody = "installer bytes";
const std::string kDigest(64, 'b');

std::string digestOf(const std::string& data) {
  TempDir d;
  (void)sys::WriteFileAtomic(d / "f", data, 0600);
  FILE* p = popen(("sha256sum " + d / "f").c_str(), "r");
  char buf[65] = {};
  fread(buf, 1, 64, p);
  pclose(p);
  return buf;
}

class DownloadTest : public ::testing::Test {
 protected:
  TextResult<std::string> download(const std::string& url, const std::string& digest) {
    asio::io_context io;
    return co::RunBlocking(io, Download(url, digest, [this](int p) { progress_.push_back(p); }));
  }
  std::size_t leftovers() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runtime_ / "harvelin", ec))
      n += e.path().filename().string().starts_with("update-");
    return n;
  }
  TempDir runtime_;
  ScopedEnv rt_{"XDG_RUNTIME_DIR", runtime_.path()};
  std::vector<int> progress_;
};

TEST_F(DownloadTest, ChecksTheDigestInAPrivateFolder) {
  const std::string body(200 * 1024, 'x');
  const std::string digest = digestOf(body);
  RawServer server(
      {"HTTP/1.1 302 Found\r\nLocation: /files/Setup-1.2.deb\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body});
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto path = download(server.URL("/dl/Setup-1.2.deb"), upper);  // an upper-case digest matches
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_TRUE(path->ends_with("/Setup-1.2.deb")) << *path;
  EXPECT_EQ(sys::ReadFile(*path).value(), body);
  EXPECT_EQ(sys::testing::ModeOf(*path), 0700u);
  EXPECT_EQ(sys::testing::ModeOf(fs::path(*path).parent_path()), 0700u);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
  for (std::size_t i = 1; i < progress_.size(); ++i) EXPECT_LT(progress_[i - 1], progress_[i]);
}

TEST_F(DownloadTest, FailuresLeaveNothingBehind) {
  struct Case {
    std::string reply, digest, error;
    std::vector<int> progress;  // {-2}: some, up to where the body was cut
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!",
       kDigest,
       "server returned 404 Not Found",
       {}},
      // Cut off after 40 of 100 KB: what was written goes again.
      {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(40000, 'z'),
       kDigest,
       "unexpected EOF",
       {-2}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\ninstaller bytes",
       std::string(64, 'a'),
       "checksum mismatch: got " + digestOf(kBody) + " want " + std::string(64, 'a'),
       {100}},
  };
  for (const auto& c : cases) {
    progress_.clear();
    RawServer server({c.reply});
    auto r = download(server.URL("/setup"), c.digest);
    ASSERT_FALSE(r) << c.error;
    EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    if (c.progress == std::vector<int>{-2}) {  // some, below the cut
      EXPECT_FALSE(progress_.empty());
      for (int p : progress_) EXPECT_LE(p, 40);
    } else {
      EXPECT_EQ(progress_, c.progress) << c.error;
    }
    EXPECT_EQ(leftovers(), 0u) << c.error;
  }
  EXPECT_EQ(download("  ", kDigest).error().text, "no installer url");
  EXPECT_EQ(download("http://127.0.0.1:1/x", "").error().text, "no installer checksum");
}

TEST_F(DownloadTest, WithoutALengthProgressIsMinusOneOnce) {
  const std::string body(300 * 1024, 'y');
  RawServer server({"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body});
  auto path = download(server.URL("/get/download?v=2"), digestOf(body));
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_TRUE(path->ends_with("/download.exe"));
  EXPECT_EQ(progress_, std::vector<int>{-1});
}

TEST(Installer, Names) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://x.example/", "harvelin-setup.exe"},
      {"https://x.example", "harvelin-setup.exe"},
      {"https://x.example/dl/Setup-1.2.msi", "Setup-1.2.msi"},
      {"https://x.example/get/download?os=linux", "download.exe"},
      {"https://x.example/a/..", "harvelin-setup.exe"},
      {"https://x.example/a/%2e%2e", "harvelin-setup.exe"},
      {"https://x.example/a%2Fb", "harvelin-setup.exe"},
      {"https://x.example/a%5Cb.exe", "harvelin-setup.exe"},
      {"https://x.example/a%00b.exe", "harvelin-setup.exe"},
      {"https://x.example/harvelin_1.0.4_amd64.deb", "harvelin_1.0.4_amd64.deb"},
  };
  for (const auto& c : cases) EXPECT_EQ(installerName(c.url), c.name) << c.url;
}

TEST(Installer, PackageManagedLooksBesideTheResolvedProgram) {
  TempDir d;
  fs::create_directories(d / "pkg");
  fs::create_directories(d / "bin");
  sys::testing::WriteStubProgram(d / "pkg/hvupdate", "exit 0");
  fs::create_symlink(d / "pkg/hvupdate", d / "bin/hvupdate");
  EXPECT_FALSE(PackageManaged(d / "bin/hvupdate"));
  std::ofstream(d / "pkg/.package-managed");
  EXPECT_TRUE(PackageManaged(d / "bin/hvupdate"));
  EXPECT_TRUE(PackageManaged(d / "pkg/hvupdate"));
  EXPECT_FALSE(PackageManaged(""));
}

TEST(Installer, LaunchStartsDetachedWithTheSilentArguments) {
  TempDir d;
  fs::create_directories(d / "run");
  ScopedEnv rt{"XDG_RUNTIME_DIR", d / "run"};
  fs::create_directories(d / "bin");
  ScopedEnv path{"PATH", d / "bin"};
  sys::testing::WriteRecordingStub(d / "setup.exe", d / "rec",
                                   "/bin/ls -l /proc/$$/fd/0 >> '" + d / "rec" + "'");
  sys::testing::WriteRecordingStub(d / "bin/pkexec", d / "pkexec.rec");
  ASSERT_TRUE(Launch(d / "setup.exe", "both", true));
  ASSERT_TRUE(Launch(d / "harvelin_1.0.4_amd64.deb", "both", false));
  auto eventually = [](const std::string& file, const std::string& want) {
    for (int i = 0; i < 250; ++i) {
      auto t = sys::ReadFile(file);
      if (t && t->find(want) != std::string::npos) return *t;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto t = sys::ReadFile(file);
    return t ? *t : std::string();
  };
  std::string rec = eventually(d / "rec", "/dev/null");
  EXPECT_TRUE(
      rec.starts_with("/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/HVRELAUNCH=both\n/LOG=" +
                      d / "run/harvelin/hv-update.log\n--\n"))
      << rec;
  EXPECT_NE(rec.find("-> /dev/null"), std::string::npos) << rec;
  EXPECT_EQ(eventually(d / "pkexec.rec", "--"),
            "apt-get\ninstall\n-y\n" + d / "harvelin_1.0.4_amd64.deb" + "\n--\n");
  EXPECT_FALSE(Launch(d / "missing.exe", "both", false));
}

}  // namespace
}  // namespace hv::selfupdate
