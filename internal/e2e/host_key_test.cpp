#include "internal/e2e/host_key.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/hoststate/hoststate.h"
#include "internal/sys/file.h"
#include "internal/sys/test_env.h"

namespace hv::e2e {
namespace {

TEST(HostKey, LivesInThePrivateStateFolder) {
  sys::testing::TempDir tmp;
  sys::testing::ScopedEnv config("XDG_CONFIG_HOME", tmp / "cfg");
  EXPECT_EQ(hoststate::statePath("host-key.txt"), tmp / "cfg/harvelin/host-key.txt");
  struct stat st {};
  ASSERT_EQ(stat((tmp / "cfg/harvelin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string b64 = hostPubKeyB64();
  EXPECT_EQ(b64.size(), 44u);
  EXPECT_EQ(sys::ReadFile(hoststate::statePath("host-key.txt")).value().substr(45), b64);
}

TEST(HostKey, APairThatCannotBeSavedIsKeptAndSavedLater) {
  sys::testing::TempDir tmp;
  sys::testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path());
  // A folder where the file should be: it can be neither read nor replaced.
  const std::string path = hoststate::statePath("host-key.txt");
  std::filesystem::create_directory(path);
  const auto first = loadOrCreateHostKey().value();
  EXPECT_EQ(loadOrCreateHostKey()->priv, first.priv);
  EXPECT_EQ(hostPubKeyB64(), hostPubKeyB64());
  std::filesystem::remove(path);
  EXPECT_EQ(loadOrCreateHostKey()->priv, first.priv);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(loadOrCreateHostKey()->pub, first.pub);  // now read from the file
}

TEST(HostKey, IdentityIsReadyWithAKeyAndAHostID) {
  sys::testing::TempDir tmp;
  sys::testing::ScopedEnv config("XDG_CONFIG_HOME", tmp.path());
  EXPECT_FALSE(e2eIdentity().ready);
  setE2EIdentity("");
  EXPECT_FALSE(e2eIdentity().ready);
  setE2EIdentity("host-7");
  const auto id = e2eIdentity();
  EXPECT_TRUE(id.ready);
  EXPECT_EQ(id.hostID, "host-7");
  EXPECT_EQ(id.key.pub, loadOrCreateHostKey()->pub);
}

}  // namespace
}  // namespace hv::e2e
