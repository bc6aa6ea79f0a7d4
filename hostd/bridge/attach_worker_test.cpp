// The mirror worker byte for byte against an in-memory console.
#include "hostd/bridge/attach_worker.h"

#include <mutex>

#include <gtest/gtest.h>

#include "internal/conapi/utf.h"

namespace hv::hostd {
namespace {

using conapi::CharInfo;
using conapi::KeyEvent;

class FakeConsole final : public conapi::Console {
 public:
  FakeConsole(int width, int height)
      : width_(width), height_(height), cells_(std::size_t(width) * height) {}

  // Writes `text` (ASCII) into row y from column x with attribute `attr`.
  void Put(int y, int x, std::string_view text, std::uint16_t attr = conapi::kDefaultAttr) {
    for (char c : text) cells_[std::size_t(y) * width_ + x++] = {char16_t(c), attr};
  }
  void Cursor(int x, int y) { x_ = x, y_ = y; }
  // The buffer's content moves up one row (the cursor stays on the last row).
  void Scroll() {
    cells_.erase(cells_.begin(), cells_.begin() + width_);
    cells_.resize(std::size_t(width_) * height_);
  }
  void Clear() { cells_.assign(cells_.size(), CharInfo{}); }
  void Fail() { fail_ = true; }

  conapi::Result<conapi::ScreenInfo> BufferInfo() override {
    if (fail_) return make_error_code(conapi::Errc::closed);
    return conapi::ScreenInfo{width_, height_, x_, y_};
  }
  conapi::Result<std::vector<CharInfo>> ReadOutput(int top, int bottom, int width) override {
    if (fail_) return make_error_code(conapi::Errc::closed);
    ++reads;
    std::vector<CharInfo> out;
    for (int y = top; y <= bottom; ++y) {
      out.insert(out.end(), cells_.begin() + std::size_t(y) * width,
                 cells_.begin() + std::size_t(y + 1) * width);
    }
    return out;
  }
  conapi::Result<void> WriteInput(std::span<const KeyEvent> keys) override {
    std::lock_guard lock(mu_);
    presses.emplace_back(keys.begin(), keys.end());
    return {};
  }
  std::string Title() override { return "fake"; }

  int reads = 0;
  std::vector<std::vector<KeyEvent>> presses;

 private:
  std::mutex mu_;
  int width_, height_, x_ = 0, y_ = 0;
  std::vector<CharInfo> cells_;
  bool fail_ = false;
};

// "\x1b[0m\x1b[0;37;40m" + text + "\x1b[0m": a row in the default colours.
std::string row(std::string_view text) {
  return "\x1b[0m\x1b[0;37;40m" + std::string(text) + "\x1b[0m";
}
constexpr std::string_view kEmptyRow = "\x1b[0m\x1b[0m";

class MirrorTest : public ::testing::Test {
 protected:
  std::string take() {
    std::string s = std::move(out_);
    out_.clear();
    return s;
  }
  FakeConsole con_{20, 4};
  std::string out_;
  int flushes_ = 0;
  OutWriter writer_{[this](std::string_view b) {
    ++flushes_;
    out_.append(b);
    return true;
  }};
  Mirror mirror_{con_, writer_};
};

TEST_F(MirrorTest, SeedsTheRowsUpToTheCursor) {
  con_.Put(0, 0, "line 1");
  con_.Put(1, 0, "line 2");
  con_.Put(2, 0, "$ ");
  con_.Cursor(2, 2);
  mirror_.Seed();
  EXPECT_EQ(take(), "\x1b[2J\x1b[H" + row("line 1") + "\r\n" + row("line 2") + "\r\n" + row("$") +
                        "\x1b[3G");
  // Nothing changed: no bytes, no flush.
  flushes_ = 0;
  EXPECT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "");
  EXPECT_EQ(flushes_, 0);
}

TEST_F(MirrorTest, FramesRewriteTheCursorRowAndAppendNewRows) {
  con_.Put(0, 0, "$ ");
  con_.Cursor(2, 0);
  mirror_.Seed();
  take();

  // Typing rewrites the cursor's row once per change.
  con_.Put(0, 2, "ls");
  con_.Cursor(4, 0);
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "\r\x1b[K" + row("$ ls") + "\x1b[5G");
  // The cursor moved alone.
  con_.Cursor(3, 0);
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "\r\x1b[K" + row("$ ls") + "\x1b[4G");

  // Output: the committed row once more, the new rows, the cursor's row.
  con_.Put(1, 0, "a b");
  con_.Put(2, 0, "$ ");
  con_.Cursor(2, 2);
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "\r\x1b[K" + row("$ ls") + "\r\n" + row("a b") + "\r\n" + row("$") + "\x1b[3G");

  // At the last row the buffer scrolls, the cursor's row number stays: one row rewritten.
  con_.Put(3, 0, "$ ");
  con_.Cursor(2, 3);
  ASSERT_TRUE(mirror_.Frame());
  take();
  con_.Put(3, 0, "x");
  con_.Scroll();
  con_.Put(3, 0, "$ ");
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "");  // the cursor's row reads the same
  con_.Put(3, 2, "y");
  con_.Scroll();
  con_.Put(3, 0, "$ next");
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "\r\x1b[K" + row("$ next") + "\x1b[3G");

  // A clear puts the cursor up: the new cursor row is written at the remote's current line.
  con_.Clear();
  con_.Put(0, 0, "$ ");
  con_.Cursor(2, 0);
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "\r\x1b[K" + row("$") + "\x1b[3G");
  con_.Put(1, 0, "z");
  con_.Cursor(0, 1);
  ASSERT_TRUE(mirror_.Frame());
  EXPECT_EQ(take(), "\r\x1b[K" + row("$") + "\r\n" + row("z") + "\x1b[1G");
}

TEST_F(MirrorTest, EndsWhenTheConsoleOrTheOutputFails) {
  con_.Cursor(0, 0);
  mirror_.Seed();
  con_.Fail();
  EXPECT_FALSE(mirror_.Frame());

  FakeConsole con(10, 2);
  OutWriter broken([](std::string_view) { return false; });
  Mirror m(con, broken);
  m.Seed();
  con.Put(0, 0, "x");
  EXPECT_FALSE(m.Frame());
}

TEST(RenderRow, Table) {
  auto cells = [](std::initializer_list<CharInfo> c) { return std::vector<CharInfo>(c); };
  struct Case {
    std::vector<CharInfo> row;
    std::string want;
  } cases[] = {
      {cells({{u' ', 0x07}, {0, 0x07}}), std::string(kEmptyRow)},
      {cells({{u'a', 0x07}, {u' ', 0x07}, {u' ', 0x07}}), "\x1b[0m\x1b[0;37;40ma\x1b[0m"},
      {cells({{u'a', 0x1F}, {u'b', 0x1F}}), "\x1b[0m\x1b[0;97;44mab\x1b[0m"},
      // A blank cell with a background is kept, a colour change starts a sequence.
      {cells({{u'a', 0x07}, {u' ', 0x47}, {u' ', 0x07}}),
       "\x1b[0m\x1b[0;37;40ma\x1b[0;37;41m \x1b[0m"},
      {cells({{u'x', 0x0C}, {0, 0x0C}, {u'y', 0x0C}}), "\x1b[0m\x1b[0;91;40mx y\x1b[0m"},
      // Wide: the trailing cell is skipped; underline and other bits are not colours.
      {cells({{u'中', 0x107}, {u'中', 0x207}, {u'|', 0x8007}}),
       "\x1b[0m\x1b[0;37;40m\xe4\xb8\xad|\x1b[0m"},
      // A surrogate pair is one character; a lone half is U+FFFD.
      {cells({{0xD83D, 0x07}, {0xDE00, 0x07}}), "\x1b[0m\x1b[0;37;40m\xf0\x9f\x98\x80\x1b[0m"},
      {cells({{0xD83D, 0x07}, {u'a', 0x07}}),
       "\x1b[0m\x1b[0;37;40m\xef\xbf\xbd"
       "a\x1b[0m"},
      {cells({{0xDE00, 0x07}}), "\x1b[0m\x1b[0;37;40m\xef\xbf\xbd\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(renderRow(c.row), c.want);

  std::string sgr;
  for (std::uint16_t a : {0x07, 0x1F, 0x00, 0xF0, 0x4C}) appendSGR(sgr, a);
  EXPECT_EQ(sgr, "\x1b[0;37;40m\x1b[0;97;44m\x1b[0;30;40m\x1b[0;30;107m\x1b[0;91;41m");
}

TEST(OutWriter, CollectsUpTo64KiB) {
  std::vector<std::size_t> writes;
  OutWriter w([&](std::string_view b) {
    writes.push_back(b.size());
    return true;
  });
  w.Write(std::string(40000, 'a'));
  w.Write(std::string(30000, 'b'));  // would pass 65,536: the first goes out
  w.Write(std::string(70000, 'c'));  // larger than the buffer: written at once
  EXPECT_TRUE(w.Flush());
  EXPECT_EQ(writes, (std::vector<std::size_t>{40000, 30000, 70000}));
}

// Presses as "vk/char" for key-down records; each press must be a down and an up record.
std::vector<std::string> pressed(const FakeConsole& con) {
  std::vector<std::string> out;
  for (const auto& p : con.presses) {
    EXPECT_EQ(p.size(), 2u);
    if (p.size() != 2) continue;
    EXPECT_TRUE(p[0].keyDown);
    EXPECT_FALSE(p[1].keyDown);
    EXPECT_EQ(p[0].repeatCount, 1);
    EXPECT_EQ(p[0].virtualKey, p[1].virtualKey);
    EXPECT_EQ(p[0].ch, p[1].ch);
    out.push_back(std::to_string(p[0].virtualKey) + "/" + std::to_string(int(p[0].ch)));
  }
  return out;
}

std::vector<std::string> inject(std::vector<std::string> chunks, FakeConsole& con,
                                std::vector<std::size_t>* pressesAtRead = nullptr) {
  std::size_t next = 0;
  ByteReader in([&](char* buf, std::size_t size) -> long {
    if (pressesAtRead) pressesAtRead->push_back(con.presses.size());
    if (next == chunks.size()) return 0;
    const std::string& c = chunks[next++];
    EXPECT_LE(c.size(), size);
    std::copy(c.begin(), c.end(), buf);
    return long(c.size());
  });
  injectLoop(in, con);
  return pressed(con);
}

TEST(InjectLoop, KeysFromTerminalInput) {
  using V = std::vector<std::string>;
  struct Case {
    std::string input;
    V want;
  } cases[] = {
      {"\x1b[A", {"38/0"}},
      {"\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", {"40/0", "39/0", "37/0", "36/0", "35/0"}},
      {"\x1b[3~\x1b[5~\x1b[6~", {"46/0", "33/0", "34/0"}},
      {"\x1bOA\x1bOD", {"38/0", "37/0"}},  // application cursor keys
      {"\x1bx!", {"27/27", "0/33"}},       // Escape, the "x" dropped
      {"\x1b[1;5Aq", {"0/113"}},           // an unknown sequence is dropped whole
      {"\x1bOPq", {"0/113"}},              // F1
      {"\x1b[200~ab", {"0/97", "0/98"}},   // bracketed-paste start
      {"\x1b[ qz", {"0/122"}},             // with an intermediate byte
      {"\x1b[\x01", {"27/27"}},            // broken off: Escape
      {"\x1b", {"27/27"}},                 // input ends after ESC
      {"\r\n", {"13/13", "13/13"}},
      {"\x08\x7f\t", {"8/8", "8/8", "9/9"}},
      {"h\xc3\xa9", {"0/104", "0/233"}},
      {"\xff"
       "a\xe4\xb8"
       "b",
       {"0/65533", "0/97", "0/65533", "0/98"}},
      {"\xed\xa0\x80", {"0/65533", "0/65533", "0/65533"}},  // an encoded surrogate half
      {"\xf0\x9f\x98\x80", {"0/55357", "0/56832"}},         // an emoji: two presses
  };
  for (const auto& c : cases) {
    FakeConsole con(10, 2);
    EXPECT_EQ(inject({c.input}, con), c.want) << c.input;
  }
}

TEST(InjectLoop, AloneEscWaitsForTheNextByte) {
  FakeConsole con(10, 2);
  std::vector<std::size_t> pressesAtRead;
  EXPECT_EQ(inject({"\x1b", "[A", "\x1b", "z"}, con, &pressesAtRead),
            (std::vector<std::string>{"38/0", "27/27"}));
  // Nothing was pressed while the byte after each ESC was awaited.
  EXPECT_EQ(pressesAtRead, (std::vector<std::size_t>{0, 0, 1, 1, 2}));
}

TEST(InjectLoop, AnEscapeFloodPressesEscapeOnly) {
  FakeConsole con(10, 2);
  std::string flood;
  for (int i = 0; i < 2000; ++i) flood += "\x1b\x1b";
  flood += "\x1b[" + std::string(3000, '1') + "Aok";
  auto keys = inject({flood.substr(0, 4096), flood.substr(4096)}, con);
  ASSERT_EQ(keys.size(), 2002u);
  EXPECT_EQ(keys[1999], "27/27");
  EXPECT_EQ(keys[2000], "0/111");
}

}  // namespace
}  // namespace hv::hostd
