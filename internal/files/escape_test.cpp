// Every way a client might name something outside its root, through every operation, with
// both resolvers; after each case the outside canary must be untouched.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/files/test_channel.h"
#include "internal/files/test_tree.h"

namespace hv::files {
namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using testing::ChannelHarness;
using testing::ErrText;
using testing::OpResult;
using testing::TestTree;

enum class Op { list, stat, mkdir, remove, rename, read, upload };

struct EscapeCase {
  Op op;
  std::string rel;
  std::string want;  // the error text; empty for success
  std::string name = "new";
};

class EscapeTest : public ::testing::TestWithParam<Resolver> {
 protected:
  void SetUp() override {
    const std::string& h = tree_.home;
    const std::string& out = tree_.outside;
    std::filesystem::create_directories(h + "/sub");
    TestTree::Write(h + "/sub/f.txt", "inside");
    std::filesystem::create_directories(h + "/a");
    TestTree::Write(h + "/a/b", "a-b");
    std::filesystem::create_directories(h + "/...");
    TestTree::Link(out, h + "/out_dir");
    TestTree::Link("../outside", h + "/out_dir_rel");
    TestTree::Link(out + "/canary.txt", h + "/out_file");
    TestTree::Link("../outside/canary.txt", h + "/out_file_rel");
    TestTree::Link("sub", h + "/in_rel");
    TestTree::Link(h + "/sub", h + "/in_abs");
    TestTree::Link("chain2", h + "/chain1");
    TestTree::Link("sub/../chain3", h + "/chain2");
    TestTree::Link("../outside", h + "/chain3");
    TestTree::Link("loop", h + "/loop");
    TestTree::Link("nowhere", h + "/dangle");
    ASSERT_EQ(::mkfifo((h + "/fifo").c_str(), 0600), 0);
  }

  // Runs one operation on the "home" root; the error text, or "" on success.
  std::string run(const EscapeCase& c) {
    Service& svc = channels_.Svc();
    auto err = [](const auto& r) { return r ? std::string() : r.error().message(); };
    switch (c.op) {
      case Op::list:
        return err(svc.List("home", c.rel));
      case Op::stat:
        return err(svc.StatPath("home", c.rel));
      case Op::mkdir:
        return err(svc.Mkdir("home", c.rel, c.name));
      case Op::remove:
        return err(svc.Delete("home", c.rel));
      case Op::rename:
        return err(svc.Rename("home", c.rel, c.name));
      case Op::read: {
        auto client = channels_.Open();
        return testing::ReadFile(*client, "home", c.rel).error;
      }
      case Op::upload: {
        auto client = channels_.Open();
        return testing::Upload(*client, "home", c.rel, c.name, "abc").error;
      }
    }
    return "?";
  }

  TestTree tree_;
  ChannelHarness channels_{tree_.ServiceOptions(GetParam())};
};

TEST_P(EscapeTest, EveryCaseIsRefusedAndTheCanaryStays) {
  const std::string escapes = ErrText(Errc::escapes_root);
  const std::string relative = ErrText(Errc::not_root_relative);
  const std::string badPath = ErrText(Errc::bad_path);
  const EscapeCase cases[] = {
      // Lexical.
      {Op::list, "..", escapes},
      {Op::list, "../x", escapes},
      {Op::stat, "a/../../b", escapes},
      {Op::read, "./../x", escapes},
      {Op::upload, "a/./../..", escapes},
      {Op::list, "a/..", ""},
      {Op::stat, "...", ""},
      {Op::read, "../../../../etc/passwd", escapes},
      // Absolute.
      {Op::stat, "/etc/passwd", relative},
      {Op::read, "\\etc\\passwd", relative},
      {Op::list, "//x", relative},
      {Op::stat, "\\\\server\\share", relative},
      {Op::stat, "\\\\?\\C:\\x", relative},
      // Backslashes.
      {Op::read, "..\\..\\x", escapes},
      {Op::read, "a\\b", ""},
      // Drive letters have no meaning below home.
      {Op::stat, "C:/x", badPath},
      {Op::list, "a:b", badPath},
      {Op::stat, "C:", badPath},
      // NUL, which a C string would cut off.
      {Op::stat, "a\0b"s, badPath},
      {Op::read, "a\0/../../etc"s, badPath},
      {Op::mkdir, "", ErrText(Errc::bad_folder_name), "x\0y"s},
      {Op::rename, "sub", ErrText(Errc::bad_name), "x\0y"s},
      {Op::upload, "", ErrText(Errc::bad_upload), "x\0y"s},
      // Links leading out, to a folder and to a file, absolute and relative.
      {Op::read, "out_file", escapes},
      {Op::read, "out_file_rel", escapes},
      {Op::stat, "out_file", escapes},
      {Op::stat, "out_dir", escapes},
      {Op::list, "out_dir", escapes},
      {Op::list, "out_dir_rel", escapes},
      {Op::read, "out_dir/canary.txt", escapes},
      {Op::mkdir, "out_dir", escapes},
      {Op::upload, "out_dir", escapes, "dropped.txt"},
      {Op::upload, "out_dir_rel", escapes, "dropped.txt"},
      {Op::remove, "out_dir/canary.txt", escapes},
      {Op::rename, "out_dir/canary.txt", escapes},
      {Op::remove, "out_dir_rel/canary.txt", escapes},
      // Links that stay inside work; a chain that ends outside does not.
      {Op::stat, "in_rel", ""},
      {Op::read, "in_rel/f.txt", ""},
      {Op::read, "in_abs/f.txt", ""},
      {Op::list, "in_abs", ""},
      {Op::read, "chain1/canary.txt", escapes},
      {Op::stat, "loop", ErrText(Errc::filesystem_error)},
      {Op::stat, "dangle", ErrText(Errc::no_such_file)},
      // Special files never hold a read.
      {Op::read, "fifo", ErrText(Errc::not_regular_file)},
      {Op::stat, "fifo", ""},
      {Op::read, "sub", ErrText(Errc::is_a_directory)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("rel \"" + c.rel + "\" name \"" + c.name + "\"");
    EXPECT_EQ(run(c), c.want);
    ASSERT_TRUE(tree_.OutsideIntact());
  }
  // A path longer than any the kernel takes is an error, not a crash.
  std::string longRel;
  while (longRel.size() < 5000) longRel += "abcd/";
  EXPECT_NE(run({Op::stat, longRel, ""}), "");
  EXPECT_NE(run({Op::read, longRel, ""}), "");
}

TEST_P(EscapeTest, LinksAreListedAndRemovedAsLinks) {
  auto listing = channels_.Svc().List("home", "");
  ASSERT_TRUE(listing) << listing.error().message();
  auto entry = [&](std::string_view name) {
    for (const auto& e : listing->entries) {
      if (e.name == name) return e;
    }
    ADD_FAILURE() << name << " not listed";
    return launch::DirEntry{};
  };
  // Links out and dangling ones show their own values; links inside show their target.
  EXPECT_FALSE(entry("out_dir").dir);
  EXPECT_FALSE(entry("dangle").dir);
  EXPECT_TRUE(entry("in_rel").dir);
  EXPECT_TRUE(entry("in_abs").dir);
  EXPECT_EQ(entry("out_file").size, 0);

  TestTree::Link(tree_.outside, tree_.home + "/sub/inner");
  EXPECT_TRUE(channels_.Svc().Delete("home", "out_dir"));
  EXPECT_TRUE(channels_.Svc().Delete("home", "sub"));
  EXPECT_FALSE(std::filesystem::exists(tree_.home + "/sub"));
  EXPECT_TRUE(tree_.OutsideIntact());
}

TEST_P(EscapeTest, UploadTrapsLeaveTheOutsideAlone) {
  // A partial file name planted as a link out: the upload takes another name.
  TestTree::Link(tree_.outside + "/canary.txt", tree_.home + "/.up.txt.1.hvpart");
  auto client = channels_.Open();
  EXPECT_EQ(testing::Upload(*client, "home", "", "up.txt", "payload").error, "");
  EXPECT_EQ(TestTree::Read(tree_.home + "/up.txt"), "payload");
  // A target that is a link out is replaced by the upload, not written through.
  TestTree::Link(tree_.outside + "/canary.txt", tree_.home + "/target.txt");
  EXPECT_EQ(testing::Upload(*client, "home", "", "target.txt", "new", false, 2).error,
            ErrText(Errc::file_exists));
  EXPECT_EQ(testing::Upload(*client, "home", "", "target.txt", "new", true, 3).error, "");
  EXPECT_FALSE(std::filesystem::is_symlink(tree_.home + "/target.txt"));
  EXPECT_EQ(TestTree::Read(tree_.home + "/target.txt"), "new");
  // Mkdir onto a link out lists nothing of the outside.
  EXPECT_EQ(run({Op::mkdir, "", ErrText(Errc::escapes_root), "out_dir"}),
            ErrText(Errc::escapes_root));
  EXPECT_TRUE(tree_.OutsideIntact());
}

// Swaps home/d between a real folder and a link to the outside folder as fast as it can,
// while four threads read, list, stat, upload, create and delete below d.
TEST_P(EscapeTest, RenameExchangeRaceNeverReachesTheOutside) {
  const std::string& h = tree_.home;
  std::filesystem::create_directories(h + "/d");
  TestTree::Write(h + "/d/canary.txt", "inside copy");
  TestTree::Link(tree_.outside, h + "/swap");
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0}, leaks{0}, reads{0}, stats{0};
  std::thread swapper([&] {
    while (!stop) {
      if (::renameat2(AT_FDCWD, (h + "/d").c_str(), AT_FDCWD, (h + "/swap").c_str(),
                      RENAME_EXCHANGE) == 0) {
        ++swaps;
      }
    }
  });
  Service& svc = channels_.Svc();
  const auto canarySize = static_cast<std::int64_t>(testing::kCanary.size());
  auto workers = std::vector<std::thread>();
  workers.emplace_back([&] {
    auto c = channels_.Open();
    for (std::uint32_t id = 1; !stop; ++id) {
      testing::Request(*c, testing::ReadReq(id, "home", "d/canary.txt"));
      const OpResult r = testing::Collect(*c, id);
      if (r.content.find("CANARY") != std::string::npos) ++leaks;
      if (r.ok()) ++reads;
    }
  });
  workers.emplace_back([&] {
    while (!stop) {
      if (auto l = svc.List("home", "d")) {
        for (const auto& e : l->entries) {
          if (e.size == canarySize) ++leaks;
        }
      }
      if (auto s = svc.StatPath("home", "d/canary.txt")) {
        ++stats;
        if (s->size == canarySize) ++leaks;
      }
    }
  });
  workers.emplace_back([&] {
    auto c = channels_.Open();
    for (std::uint32_t id = 1; !stop; ++id) {
      testing::Upload(*c, "home", "d", "canary.txt", "inside copy", true, id);
    }
  });
  workers.emplace_back([&] {
    while (!stop) {
      svc.Mkdir("home", "d", "m");
      svc.Rename("home", "d/m", "n");
      svc.Delete("home", "d/n");
      svc.Delete("home", "d/m");
    }
  });
  std::this_thread::sleep_for(5s);
  stop = true;
  swapper.join();
  for (auto& w : workers) w.join();
  EXPECT_GT(swaps.load(), 100);
  // The race was real: the inside copy was reached often.
  EXPECT_GT(reads.load(), 10);
  EXPECT_GT(stats.load(), 10);
  EXPECT_EQ(leaks.load(), 0);
  EXPECT_TRUE(tree_.OutsideIntact());
}

INSTANTIATE_TEST_SUITE_P(Resolvers, EscapeTest,
                         ::testing::Values(Resolver::automatic, Resolver::walker),
                         [](const auto& info) {
                           return info.param == Resolver::walker ? "walker" : "openat2";
                         });

// The computer root where C: is "/": system links resolve as they do for local programs, but
// /proc's magic links and devices are refused.
TEST(ComputerRoot, WholeSystemDrive) {
  asio::thread_pool disk(1);
  Service svc(disk.get_executor(), {});
  auto etc = svc.StatPath("computer", "C:/etc/hostname");
  ASSERT_TRUE(etc) << etc.error().message();
  EXPECT_FALSE(etc->dir);
  const int fd = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string self = "C:/proc/self/fd/" + std::to_string(fd);
  EXPECT_FALSE(svc.StatPath("computer", self)) << self;
  EXPECT_FALSE(svc.StatPath("computer", "C:/proc/self/cwd/x"));
  ::close(fd);

  ChannelHarness channels({});
  auto c = channels.Open();
  EXPECT_EQ(testing::ReadFile(*c, "computer", "C:/dev/zero").error,
            ErrText(Errc::not_regular_file));
  EXPECT_EQ(testing::ReadFile(*c, "computer", "C:/etc/hostname", 2).content,
            TestTree::Read("/etc/hostname"));
}

}  // namespace
}  // namespace hv::files
