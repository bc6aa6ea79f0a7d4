// The App's file calls on this PC: folder operations, previews, downloads (dialog, partial file,
// resumption, cancel) and uploads, through the binding as the page calls them.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "desktop/app.h"
#include "desktop/files/test_window.h"
#include "internal/files/test_data.h"
#include "internal/files/test_tree.h"
#include "internal/sessmeta/sessmeta.h"
#include "internal/sys/base64.h"
#include "internal/sys/test_env.h"
#include "internal/webwin/dispatch.h"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using files::testing::RandomBytes;
using files::testing::TestTree;
using testing::TestWindow;
using namespace std::chrono_literals;

std::string errText(files::Errc e) {
  return make_error_code(e).message();
}

class LocalFiles : public ::testing::Test {
 protected:
  LocalFiles() {
    fs::create_directories(tree_.home + "/cfg");
    Settings s;
    s.pinsPath = tree_.home + "/pins.json";
    s.localFiles = tree_.ServiceOptions();
    s.filesTimings.retryGap = 10ms;
    app_ = std::make_unique<App>(s);
    app_->SetHost(win_);
    app_->Bind(d_);
  }
  ~LocalFiles() override {
    app_.reset();
    EXPECT_TRUE(tree_.OutsideIntact());
  }

  // A call as the page makes it: the value, or the error text prefixed with "error: ".
  json::value call(const std::string& method, json::array args) {
    auto r = d_.Call(method, args);
    if (!r) return json::value("error: " + r.error().text);
    return *r;
  }
  json::object answer(const std::string& method, json::array args) {
    json::value v = call(method, std::move(args));
    EXPECT_TRUE(v.is_string()) << json::serialize(v);
    if (!v.is_string()) return {};
    auto parsed = json::parse(v.get_string());
    EXPECT_TRUE(parsed.is_object()) << v.get_string();
    return parsed.is_object() ? parsed.get_object() : json::object{};
  }
  json::object download(const std::string& rel, const std::string& id = "t1") {
    return answer("FilesRead", {"", "computer", rel, "download", id});
  }

  // Files in `dir`, by name.
  static std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TestTree tree_;
  sys::testing::ScopedEnv config_{"XDG_CONFIG_HOME", tree_.home + "/cfg"};
  TestWindow win_;
  webwin::Dispatch d_;
  std::unique_ptr<App> app_;
};

TEST_F(LocalFiles, FolderCallsGoToThisPCsFileService) {
  fs::create_directories(tree_.drive + "/proj/src");
  TestTree::Write(tree_.drive + "/proj/a.txt", "hello");
  EXPECT_EQ(app_->files().keyFor(""), "@local");
  EXPECT_EQ(app_->files().keyFor("h-0001"), "h-0001");

  auto list = answer("FilesList", {"", "computer", "C:/proj"});
  ASSERT_TRUE(list.contains("entries")) << json::serialize(list);
  EXPECT_EQ(list.at("entries").as_array().size(), 2u);
  auto st = answer("FilesStat", {"", "computer", "C:/proj/a.txt"});
  EXPECT_EQ(st.at("size"), 5);
  EXPECT_EQ(st.at("dir"), false);

  answer("FilesMkdir", {"", "computer", "C:/proj", "new"});
  EXPECT_TRUE(fs::is_directory(tree_.drive + "/proj/new"));
  answer("FilesRename", {"", "computer", "C:/proj/a.txt", "b.txt"});
  EXPECT_EQ(names(tree_.drive + "/proj"), (std::vector<std::string>{"b.txt", "new", "src"}));
  answer("FilesDelete", {"", "computer", "C:/proj/src"});
  EXPECT_FALSE(fs::exists(tree_.drive + "/proj/src"));

  // The service's own texts reach the page as call errors.
  EXPECT_EQ(call("FilesStat", {"", "computer", "C:/proj/none"}),
            json::value("error: " + errText(files::Errc::no_such_file)));
  EXPECT_TRUE(
      call("FilesList", {"", "computer", "C:/../outside"}).as_string().starts_with("error: "));

  // Roots: the one "computer" root, and the session's saved folder when it is on a drive.
  sessmeta::SetConfig("s-1", {.cwd = tree_.drive + "/proj"});
  auto roots = answer("FilesRoots", {"", "s-1"});
  ASSERT_EQ(roots.at("roots").as_array().size(), 1u);
  EXPECT_EQ(roots.at("roots").as_array()[0].at("id"), "computer");
  ASSERT_TRUE(roots.contains("session")) << json::serialize(roots);
  EXPECT_EQ(roots.at("session").at("root"), "computer");
  EXPECT_EQ(roots.at("session").at("rel"), "C:/proj");
  EXPECT_FALSE(answer("FilesRoots", {"", ""}).contains("session"));
}

TEST_F(LocalFiles, Previews) {
  struct Case {
    const char* name;
    std::string content;
    bool tooBig;
  };
  const std::vector<Case> cases = {
      {"big.txt", std::string(3 << 20, 'a'), true},
      {"big.png", RandomBytes(3 << 20, 4), false},
      {"huge.png", RandomBytes(21 << 20, 5), true},
      {"empty.txt", "", false},
      {"bad.txt", "ok\xff\xfe end \xe2\x82", false},
      {"exact.txt", std::string(1 << 20, 'b'), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TestTree::Write(tree_.drive + "/" + k.name, k.content);
    auto a = answer("FilesRead", {"", "computer", std::string("C:/") + k.name, "view", ""});
    EXPECT_EQ(a.at("ok"), true) << json::serialize(a);
    EXPECT_EQ(a.at("size"), k.content.size());
    EXPECT_EQ(a.at("mode"), "local");
    EXPECT_EQ(a.contains("tooBig"), k.tooBig);
    if (k.tooBig) continue;
    if (a.at("mime").as_string().starts_with("image/")) {
      EXPECT_TRUE(*sys::DecodeBase64(a.at("dataB64").as_string()) == k.content);
    } else {
      EXPECT_EQ(a.at("text"), json::value(validUTF8(k.content)));
    }
  }
  EXPECT_EQ(validUTF8("ok\xff\xfe end \xe2\x82"), "ok\uFFFD\uFFFD end \uFFFD\uFFFD");
  EXPECT_EQ(validUTF8("\xc3\xa9\xf0\x9f\x98\x80\xed\xa0\x80"),
            "\xc3\xa9\xf0\x9f\x98\x80\uFFFD\uFFFD\uFFFD");

  auto missing = answer("FilesRead", {"", "computer", "C:/none", "view", ""});
  EXPECT_EQ(missing, (json::object{{"error", errText(files::Errc::no_such_file)}}));
  EXPECT_EQ(answer("FilesRead", {"", "computer", "C:/big.txt", "edit", ""}),
            (json::object{{"ok", false}, {"error", "bad mode"}}));
}

TEST_F(LocalFiles, DownloadReplacesTheTargetOnlyWhenComplete) {
  const std::string data = RandomBytes(5 << 20, 9);
  TestTree::Write(tree_.drive + "/data.bin", data);
  const std::string out = tree_.home + "/dl";
  fs::create_directories(out);
  TestTree::Write(out + "/data.bin", "old");
  TestTree::Write(out + "/data.bin.part", "someone else's");
  std::vector<std::string> onDisk;
  win_.choose = [&](const webwin::FileDialog& d) -> TextResult<std::string> {
    EXPECT_EQ(d.kind, webwin::FileDialog::Kind::save);
    EXPECT_EQ(d.title, "Save File");
    EXPECT_EQ(d.suggestedName, "data.bin");
    return hostText(out + "/data.bin");
  };
  win_.onProgress = [&](const std::string&, const json::object&) {
    if (onDisk.empty()) onDisk = names(out);
  };
  auto a = download("C:/data.bin");
  EXPECT_EQ(a.at("ok"), true) << json::serialize(a);
  EXPECT_EQ(a.at("bytes"), data.size());
  EXPECT_EQ(a.at("path"), json::value(out + "/data.bin"));
  EXPECT_EQ(a.at("mode"), "local");
  EXPECT_TRUE(TestTree::Read(out + "/data.bin") == data);
  // Meanwhile the old file stayed and the partial file had a name of its own.
  ASSERT_EQ(onDisk.size(), 3u);
  EXPECT_EQ(onDisk[0], "data.bin");
  EXPECT_EQ(onDisk[1], "data.bin.part");
  EXPECT_TRUE(onDisk[2].starts_with("data.bin.part-"));
  EXPECT_EQ(names(out), (std::vector<std::string>{"data.bin", "data.bin.part"}));
  EXPECT_EQ(TestTree::Read(out + "/data.bin.part"), "someone else's");

  // Progress: spaced out, then one final event with the answer's bytes.
  auto events = win_.Progress("t1");
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().value.at("bytes"), data.size());
  EXPECT_EQ(events.back().value.at("total"), data.size());
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_GE(events[i].at - events[i - 1].at, 100ms);  // 120 ms, less the emitting's jitter
  }
}

TEST_F(LocalFiles, DownloadOutcomesLeaveNoPartialFile) {
  TestTree::Write(tree_.drive + "/data.bin", RandomBytes(8 << 20, 1));
  const std::string out = tree_.home + "/dl";
  fs::create_directories(out);
  struct Case {
    const char* name;
    std::string chosen;
    std::function<void(const std::string& id)> onFirstProgress;
    json::object want;
  };
  const std::vector<Case> cases = {
      {"dialog closed", "", {}, {{"ok", false}, {"cancelled", true}}},
      {"folder gone", out + "/gone/data.bin", {}, {{"ok", false}, {"error", "cannot write file"}}},
      {"cancelled",
       out + "/data.bin",
       [this](const std::string& id) { app_->files().Cancel(id); },
       {{"ok", false}, {"cancelled", true}}},
      {"target folder removed",
       out + "/sub/data.bin",
       [&](const std::string&) { fs::remove_all(out + "/sub"); },
       {{"ok", false}, {"error", "cannot save file"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    fs::create_directories(out + "/sub");
    win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
      return hostText(k.chosen);
    };
    bool first = true;
    win_.onProgress = [&](const std::string& name, const json::object&) {
      if (first && k.onFirstProgress) k.onFirstProgress(name.substr(name.rfind(':') + 1));
      first = false;
    };
    EXPECT_EQ(download("C:/data.bin", k.name), k.want);
    for (const auto& n : names(out)) EXPECT_EQ(n, "sub");
    if (fs::exists(out + "/sub")) {
      EXPECT_TRUE(names(out + "/sub").empty());
    }
    fs::remove_all(out + "/sub");
  }
  // A cancel for a transfer that has ended does nothing.
  app_->files().Cancel("cancelled");
  win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
    return TextError{"dialog failed"};
  };
  win_.onProgress = {};
  EXPECT_EQ(download("C:/data.bin"), (json::object{{"ok", false}, {"error", "dialog failed"}}));
}

TEST_F(LocalFiles, DownloadResumesOnANewConnection) {
  const std::string data = RandomBytes(8 << 20, 2);
  const std::string changed = RandomBytes(6 << 20, 3);
  TestTree::Write(tree_.drive + "/a.bin", data);
  TestTree::Write(tree_.drive + "/b.bin", data);
  const std::string out = tree_.home + "/dl";
  fs::create_directories(out);
  struct Case {
    const char* rel;
    bool change;  // the file changes between attempts: the download starts over
  };
  for (const auto& k : {Case{"C:/a.bin", false}, Case{"C:/b.bin", true}}) {
    SCOPED_TRACE(k.rel);
    win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
      return hostText(out + "/got.bin");
    };
    std::shared_ptr<FileConn> cut;
    win_.onProgress = [&](const std::string&, const json::object&) {
      if (cut) return;
      cut = app_->files().entry("@local");
      if (k.change) TestTree::Write(tree_.drive + "/b.bin", changed);
      cut->shutdown();
    };
    auto a = download(k.rel);
    EXPECT_EQ(a.at("ok"), true) << json::serialize(a);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->isDead());
    auto now = app_->files().entry("@local");
    EXPECT_TRUE(now && now != cut);
    const std::string& want = k.change ? changed : data;
    EXPECT_EQ(a.at("bytes"), want.size());
    EXPECT_TRUE(TestTree::Read(out + "/got.bin") == want);
    EXPECT_EQ(names(out), (std::vector<std::string>{"got.bin"}));
  }
}

TEST_F(LocalFiles, DownloadOfAnotherLengthThanAnnouncedFails) {
  const std::string out = tree_.home + "/dl";
  fs::create_directories(out);
  win_.choose = [&](const webwin::FileDialog&) -> TextResult<std::string> {
    return hostText(out + "/got.bin");
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;  // at the first progress event
  };
  const std::vector<Case> cases = {
      {"shrinks", [](const std::string& path) { fs::resize_file(path, 1 << 20); }},
      {"grows",
       [](const std::string& path) {
         std::ofstream(path, std::ios::binary | std::ios::app) << RandomBytes(1 << 20, 8);
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string source = tree_.drive + "/data.bin";
    TestTree::Write(source, RandomBytes(8 << 20, 7));
    bool first = true;
    win_.onProgress = [&](const std::string&, const json::object&) {
      if (first) k.change(source);
      first = false;
    };
    EXPECT_EQ(download("C:/data.bin"),
              (json::object{{"ok", false}, {"error", "file changed during download"}}));
    EXPECT_TRUE(names(out).empty());
  }
}

TEST_F(LocalFiles, Uploads) {
  const std::string data = RandomBytes(2 << 20, 6);
  const std::string local = tree_.home + "/up.bin";
  TestTree::Write(local, data);
  fs::create_directories(tree_.drive + "/in");
  auto up = [&](std::string path, bool overwrite) {
    return answer("FilesUpload", {"", "computer", "C:/in", "u1", path, overwrite});
  };
  auto a = up(local, false);
  EXPECT_EQ(a.at("ok"), true) << json::serialize(a);
  EXPECT_EQ(a.at("bytes"), data.size());
  EXPECT_EQ(a.at("name"), "up.bin");
  EXPECT_EQ(a.at("mode"), "local");
  EXPECT_TRUE(TestTree::Read(tree_.drive + "/in/up.bin") == data);
  auto events = win_.Progress("u1");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value.at("bytes"), data.size());
  EXPECT_EQ(events.back().value.at("total"), data.size());

  // The same name again: the page may ask and repeat with overwrite.
  TestTree::Write(local, "new");
  EXPECT_EQ(up(local, false),
            (json::object{{"ok", false}, {"exists", true}, {"path", local}, {"name", "up.bin"}}));
  EXPECT_EQ(up(local, true).at("ok"), true);
  EXPECT_EQ(TestTree::Read(tree_.drive + "/in/up.bin"), "new");

  EXPECT_EQ(up(tree_.home, false), (json::object{{"ok", false}, {"error", "cannot read file"}}));
  EXPECT_EQ(up(tree_.home + "/none", false),
            (json::object{{"ok", false}, {"error", "cannot read file"}}));
  // Without a path the dialog asks.
  win_.choose = [&](const webwin::FileDialog& d) -> TextResult<std::string> {
    EXPECT_EQ(d.kind, webwin::FileDialog::Kind::open);
    EXPECT_EQ(d.title, "Upload File");
    return hostText("");
  };
  EXPECT_EQ(up("", false), (json::object{{"ok", false}, {"cancelled", true}}));
  EXPECT_EQ(names(tree_.drive + "/in"), (std::vector<std::string>{"up.bin"}));
}

TEST_F(LocalFiles, ThisPCsHostIdAndAnEmptyOneShareTheInProcessConnection) {
  TestTree::Write(tree_.drive + "/a.txt", "abc");
  // A host agent of this PC has registered as h-77; no agent needs to run.
  fs::create_directories(tree_.home + "/cfg/harvelin");
  TestTree::Write(tree_.home + "/cfg/harvelin/host-id.txt", "h-77\n");
  ASSERT_EQ(app_->LocalHostID(), "h-77");
  EXPECT_EQ(app_->files().keyFor("h-77"), "@local");
  auto c1 = app_->files().Conn("");
  auto c2 = app_->files().Conn("h-77");
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(*c1, *c2);
  std::vector<std::thread> readers;
  std::atomic<int> ok{0};
  for (const char* host : {"", "h-77", "", "h-77"}) {
    readers.emplace_back([&, host] {
      auto a = answer("FilesRead", {host, "computer", "C:/a.txt", "view", ""});
      if (a.contains("text") && a.at("text") == "abc" && a.at("mode") == "local") ++ok;
    });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(ok, 4);
  EXPECT_EQ(app_->files().entry("@local"), *c1);
}

}  // namespace
}  // namespace hv::desktop
