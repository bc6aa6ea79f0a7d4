#include "internal/files/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/files/answers.h"
#include "internal/files/test_tree.h"

namespace hv::files {
namespace {

using ::testing::ElementsAre;
using testing::TestTree;

std::vector<std::string> names(const launch::DirListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back(e.name + (e.dir ? "/" : ""));
  return out;
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest() {
    std::filesystem::create_directories(tree_.drive + "/a/b");
    std::filesystem::create_directories(second_);
  }
  Options options() {
    return {.drives =
                DriveMap::Parse("C=" + tree_.drive + ";D=" + second_ + ";E=" + tree_.tmp / "gone")};
  }

  TestTree tree_;
  std::string second_ = tree_.tmp / "second";
  asio::io_context io_;
  Service svc_{io_.get_executor(), options()};
};

TEST_F(ServiceTest, ListingOrderAndValues) {
  const std::string d = tree_.drive + "/list";
  for (const char* dir : {"b", "C", "a_"}) std::filesystem::create_directories(d + "/" + dir);
  TestTree::Write(d + "/B.txt", "12345");
  TestTree::Write(d + "/a.txt", "");
  TestTree::Write(d + "/c", "x");
  TestTree::Write(d + "/back\\slash", "unreachable under its own name");
  auto l = svc_.List("computer", "C:/list");
  ASSERT_TRUE(l) << l.error().message();
  // Folders first; A-Z folded only ('_' sorts before 'b'); a name with a backslash is left out.
  EXPECT_THAT(names(*l), ElementsAre("a_/", "b/", "C/", "a.txt", "B.txt", "c"));
  EXPECT_EQ(l->entries[0].size, 0);
  EXPECT_GT(l->entries[0].mtime, 0);
  EXPECT_EQ(l->entries[4].size, 5);
}

TEST_F(ServiceTest, PathsInTheClientsForm) {
  struct Case {
    std::string root, rel, path, parent;
  };
  const std::string home = tree_.home;
  std::filesystem::create_directories(home + "/x/y");
  const Case cases[] = {
      {"computer", "C:/a/b", "C:\\a\\b", "C:\\a"},
      {"computer", "c:\\a", "C:\\a", "C:\\"},
      {"computer", "C:", "C:\\", ""},
      {"home", "", home, ""},
      {"home", "x/y", home + "/x/y", home + "/x"},
  };
  for (const auto& c : cases) {
    auto l = svc_.List(c.root, c.rel);
    ASSERT_TRUE(l) << c.rel << ": " << l.error().message();
    EXPECT_EQ(l->path, c.path) << c.rel;
    EXPECT_EQ(l->parent, c.parent) << c.rel;
  }
}

TEST_F(ServiceTest, TheComputerTopListsMappedDrives) {
  auto l = svc_.List("computer", "");
  ASSERT_TRUE(l);
  EXPECT_THAT(names(*l), ElementsAre("C:/", "D:/"));  // E: has no folder
  EXPECT_EQ(l->path, "");
  EXPECT_EQ(l->entries[0].mtime, 0);
  auto top = svc_.StatPath("computer", ".");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->name, "Computer");
  EXPECT_TRUE(top->dir);
  auto c = svc_.StatPath("computer", "c:");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "C:");
  EXPECT_TRUE(c->dir);
  EXPECT_EQ(svc_.List("computer", "F:").error(), make_error_code(Errc::no_such_file));
}

TEST_F(ServiceTest, StatNamesTypesAndText) {
  TestTree::Write(tree_.drive + "/notes.md", "# title");
  TestTree::Write(tree_.drive + "/image", "\x89PNG\r\n\x1a\n....");
  TestTree::Write(tree_.drive + "/empty.unknownext", "");
  struct Case {
    std::string rel, name, mime;
    bool text;
    std::int64_t size;
  };
  const Case cases[] = {
      {"C:/notes.md", "notes.md", "text/markdown", true, 7},
      {"C:/image", "image", "image/png", false, 12},
      {"C:/empty.unknownext", "empty.unknownext", "", false, 0},
      {"C:/a", "a", "", false, 0},
  };
  for (const auto& c : cases) {
    auto s = svc_.StatPath("computer", c.rel);
    ASSERT_TRUE(s) << c.rel << ": " << s.error().message();
    EXPECT_EQ(s->name, c.name);
    EXPECT_EQ(s->mime, c.mime) << c.rel;
    EXPECT_EQ(s->text, c.text) << c.rel;
    EXPECT_EQ(s->size, c.size) << c.rel;
  }
  auto home = svc_.StatPath("home", "");
  ASSERT_TRUE(home);
  EXPECT_EQ(home->name, "home");
  EXPECT_EQ(svc_.List("computer", "C:/notes.md").error(), make_error_code(Errc::not_a_directory));
}

TEST_F(ServiceTest, MkdirDeleteRename) {
  auto made = svc_.Mkdir("computer", "C:/a", "new");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(made->path, "C:\\a\\new");
  EXPECT_TRUE(std::filesystem::is_directory(tree_.drive + "/a/new"));
  // An existing folder answers its listing; a file of that name does not.
  EXPECT_TRUE(svc_.Mkdir("computer", "C:/a", "new"));
  TestTree::Write(tree_.drive + "/a/file", "f");
  EXPECT_EQ(svc_.Mkdir("computer", "C:/a", "file").error(), make_error_code(Errc::not_a_directory));

  // Rename to the same name, onto an existing item, and for real.
  EXPECT_TRUE(svc_.Rename("computer", "C:/a/file", "file"));
  EXPECT_EQ(svc_.Rename("computer", "C:/a/file", "new").error(), make_error_code(Errc::name_taken));
  auto renamed = svc_.Rename("computer", "C:/a/file", "moved");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->path, "C:\\a");
  EXPECT_EQ(TestTree::Read(tree_.drive + "/a/moved"), "f");

  // Delete takes the whole tree and answers the folder's listing; a missing item is no error.
  TestTree::Write(tree_.drive + "/a/new/deep", "d");
  auto left = svc_.Delete("computer", "C:/a/new");
  ASSERT_TRUE(left);
  EXPECT_THAT(names(*left), ElementsAre("b/", "moved"));
  EXPECT_TRUE(svc_.Delete("computer", "C:/a/never-was"));
  auto top = svc_.Delete("computer", "C:/a");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->path, "C:\\");
}

TEST_F(ServiceTest, RefusedLocations) {
  struct Case {
    Result<launch::DirListing> got;
    Errc want;
  };
  const Case cases[] = {
      {svc_.Mkdir("computer", "", "x"), Errc::cannot_create_here},
      {svc_.Mkdir("computer", "C:", ""), Errc::bad_folder_name},
      {svc_.Delete("computer", ""), Errc::cannot_delete},
      {svc_.Delete("computer", "C:"), Errc::cannot_delete},
      {svc_.Delete("home", "."), Errc::cannot_delete},
      {svc_.Rename("computer", "C:", "x"), Errc::cannot_rename},
      {svc_.Rename("home", "", "x"), Errc::cannot_rename},
      {svc_.Rename("computer", "C:/a", "x/y"), Errc::bad_name},
      {svc_.List("", ""), Errc::missing_root},
      {svc_.List("documents", ""), Errc::unknown_root},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.error(), make_error_code(c.want));
  {
    sys::testing::ScopedEnv noHome("HOME", tree_.tmp / "missing");
    EXPECT_EQ(svc_.List("home", "").error(), make_error_code(Errc::root_unavailable));
  }
}

TEST(Locate, MapsLocalFoldersToDrives) {
  TestTree tree;
  const std::string second = tree.tmp / "second";
  std::filesystem::create_directories(second + "/proj");
  asio::io_context io;
  Service svc(io.get_executor(), {.drives = DriveMap::Parse("C=/;D=" + second)});
  char* real = ::realpath(tree.home.c_str(), nullptr);
  const std::string home = real;
  std::free(real);
  struct Case {
    std::string path;
    std::optional<std::string> rel;
  };
  const Case cases[] = {
      {second + "/proj", "D:/proj"},  // the longest drive prefix wins over C:
      {second, "D:"},
      {"  " + second + "/not/there/../x  ", "D:/not/x"},
      {"~", "C:" + home},
      {"~/sub", "C:" + home + "/sub"},
      {"C:\\Users\\bob\\proj", "C:/Users/bob/proj"},
      {"relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = svc.Locate(c.path);
    ASSERT_EQ(got.has_value(), c.rel.has_value()) << c.path;
    if (!got) continue;
    EXPECT_EQ(got->root, "computer");
    EXPECT_EQ(got->rel, *c.rel) << c.path;
  }
}

TEST_F(ServiceTest, FolderAnswers) {
  TestTree::Write(tree_.home + "/notes.md", "# title");
  auto stat =
      AnswerFolderOp(svc_, "fs-stat", decodeFolderArgs(R"({"root":"home","rel":"notes.md"})"));
  ASSERT_TRUE(stat);
  struct stat st {};
  ASSERT_EQ(::stat((tree_.home + "/notes.md").c_str(), &st), 0);
  const auto mtime = std::to_string(st.st_mtim.tv_sec);
  EXPECT_EQ(*stat, R"({"name":"notes.md","dir":false,"size":7,"mtime":)" + mtime +
                       R"(,"mime":"text/markdown","text":true})");
  // Fields of the wrong type are left empty; the rest are used.
  EXPECT_EQ(AnswerFolderOp(svc_, "fs-list", decodeFolderArgs(R"({"root":"home","rel":5})")),
            AnswerFolderOp(svc_, "fs-list", {"home", "", ""}));
  EXPECT_EQ(AnswerFolderOp(svc_, "fs-delete", decodeFolderArgs("[1]")),
            R"({"error":"bad_req: missing root"})");
  EXPECT_EQ(AnswerFolderOp(svc_, "kill", {}), std::nullopt);
}

}  // namespace
}  // namespace hv::files
