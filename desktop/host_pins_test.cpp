#include "desktop/host_pins.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/sys/base64.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using sys::testing::TempDir;

std::string keyText(char fill, std::size_t n = 32) {
  return sys::EncodeBase64(std::string(n, fill));
}

class Pins : public ::testing::Test {
 protected:
  std::string path() { return dir_ / "harvelin/host-pins.json"; }
  boost::json::object file() { return boost::json::parse(*sys::ReadFile(path())).as_object(); }
  TempDir dir_;
};

TEST_F(Pins, FirstKeyIsPinnedThenRequired) {
  HostPins pins(path());
  auto first = pins.resolveHostKey("h1", keyText('a'));
  ASSERT_TRUE(first);
  ASSERT_TRUE(*first);
  EXPECT_EQ((**first)[0], 'a');
  EXPECT_EQ(file()["h1"].as_string(), keyText('a'));
  struct stat st {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((dir_ / "harvelin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  fs::remove(path());
  auto same = pins.resolveHostKey("h1", keyText('a'));
  ASSERT_TRUE(same && *same);
  EXPECT_FALSE(fs::exists(path()));  // nothing new to write

  auto changed = pins.resolveHostKey("h1", keyText('b'));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, "host-key-changed");
  pins.TrustHostKey("h1", keyText('b'));
  auto trusted = pins.resolveHostKey("h1", keyText('b'));
  ASSERT_TRUE(trusted && *trusted);
  EXPECT_EQ((**trusted)[0], 'b');
  EXPECT_EQ(file()["h1"].as_string(), keyText('b'));
}

TEST_F(Pins, APinnedHostCannotBeTalkedOutOfItsKey) {
  HostPins pins(path());
  ASSERT_TRUE(pins.resolveHostKey("h1", keyText('a')));
  auto empty = pins.resolveHostKey("h1", "");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(*empty);  // the pin is used: still end-to-end
  EXPECT_EQ((**empty)[0], 'a');
  for (std::string bad : {keyText('a', 31), std::string("not base64"), keyText('a', 33)}) {
    auto r = pins.resolveHostKey("h1", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "host-key-changed");
  }
}

TEST_F(Pins, InvalidKeysPinNothing) {
  HostPins pins(path());
  for (std::string bad : {std::string(), keyText('a', 31), std::string("%%%")}) {
    auto r = pins.resolveHostKey("h2", bad);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);  // no end-to-end layer, no error
  }
  pins.TrustHostKey("", keyText('a'));
  pins.TrustHostKey("h2", "");
  pins.TrustHostKey("h2", keyText('a', 31));
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(Pins, ADamagedFileIsMovedAsideNotOverwritten) {
  fs::create_directories(dir_ / "harvelin");
  ASSERT_FALSE(sys::WriteFileAtomic(path(), "{\"h1\": broken", 0600));
  HostPins pins(path());
  ASSERT_TRUE(pins.resolveHostKey("h3", keyText('c')));
  EXPECT_EQ(*sys::ReadFile(path() + ".bad"), "{\"h1\": broken");
  EXPECT_EQ(file(), (boost::json::object{{"h3", keyText('c')}}));
}

TEST_F(Pins, ConcurrentFirstSessionsAllLand) {
  HostPins pins(path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_TRUE(pins.resolveHostKey("host-" + std::to_string(i), keyText(char('A' + i % 26))));
    });
  }
  for (auto& t : threads) t.join();
  auto pinned = file();
  EXPECT_EQ(pinned.size(), 50u);
  std::string previous;
  for (const auto& [id, key] : pinned) {
    EXPECT_LT(previous, std::string(id));  // sorted
    previous = id;
  }
  HostPins reread(path());
  EXPECT_TRUE(reread.resolveHostKey("host-7", keyText(char('A' + 7))));
  EXPECT_FALSE(reread.resolveHostKey("host-7", keyText('z')));
}

TEST(ClientStatic, OnePairPerProcess) {
  const auto& a = clientStatic();
  const auto& b = clientStatic();
  EXPECT_EQ(&a, &b);
  EXPECT_NE(a.pub, e2e::Key{});
}

}  // namespace
}  // namespace hv::desktop
