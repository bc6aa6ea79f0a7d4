#include "internal/conapi/conapi.h"

#include <gtest/gtest.h>

#include "internal/conapi/consoles.h"
#include "internal/conapi/utf.h"

namespace hv::conapi {
namespace {

TEST(AncestorWalk, Table) {
  const std::string_view own[] = {"hvsession"};
  struct Case {
    const char* what;
    ProcMap table;
    int start;
    bool want;
  } cases[] = {
      {"parent is ours", {{10, {5, "bash"}}, {5, {1, "hvsession"}}}, 10, true},
      {"grandparent is ours",
       {{10, {7, "bash"}}, {7, {5, "tmux"}}, {5, {1, "hvsession"}}},
       10,
       true},
      {"the process itself does not count", {{10, {1, "hvsession"}}, {1, {0, "init"}}}, 10, false},
      {"ppid 0 stops", {{10, {0, "bash"}}}, 10, false},
      {"own parent id stops", {{10, {10, "bash"}}}, 10, false},
      {"missing process stops", {{10, {99, "bash"}}}, 10, false},
      {"cycle ends after 32 steps", {{10, {11, "bash"}}, {11, {10, "sh"}}}, 10, false},
  };
  for (const auto& c : cases) EXPECT_EQ(AncestorIn(c.table, c.start, own), c.want) << c.what;

  // A chain of 40: an own image 32 steps up is found, 33 steps up is not.
  for (int depth : {32, 33}) {
    ProcMap chain;
    for (int i = 0; i < 40; ++i) chain[100 + i] = {101 + i, "bash"};
    chain[100 + depth].image = "hvsession";
    EXPECT_EQ(AncestorIn(chain, 100, own), depth == 32) << depth;
  }
}

KeyEvent down(std::uint16_t vk, char16_t ch) {
  return {.keyDown = true, .virtualKey = vk, .ch = ch};
}
KeyEvent up(std::uint16_t vk, char16_t ch) {
  return {.keyDown = false, .virtualKey = vk, .ch = ch};
}

TEST(KeyBytes, WhatTheTerminalSends) {
  struct Case {
    std::vector<KeyEvent> keys;
    std::string want;
  } cases[] = {
      {{down(38, 0), up(38, 0)}, "\x1b[A"},
      {{down(40, 0), down(39, 0), down(37, 0), down(36, 0), down(35, 0)},
       "\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F"},
      {{down(46, 0), down(33, 0), down(34, 0)}, "\x1b[3~\x1b[5~\x1b[6~"},
      {{down(13, 13), up(13, 13)}, "\r"},
      {{down(8, 8)}, "\x7f"},
      {{down(9, 9), down(27, 27)}, "\t\x1b"},
      {{down(0, u'h'), up(0, u'h'), down(0, u'é')}, "h\xc3\xa9"},
      {{down(0, 0xD83D), down(0, 0xDE00)}, "\xf0\x9f\x98\x80"},  // one emoji
      {{down(0, 0xDE00)}, "\xef\xbf\xbd"},                       // a lone low half
      {{down(0, 0xD83D), down(0, u'a')},
       "\xef\xbf\xbd"
       "a"},  // a high half without its pair
  };
  for (const auto& c : cases) {
    char16_t pending = 0;
    EXPECT_EQ(KeyBytes(c.keys, pending), c.want);
  }
  // The two halves of a pair arrive in presses of their own.
  char16_t pending = 0;
  const KeyEvent hi[] = {down(0, 0xD83D), up(0, 0xD83D)};
  const KeyEvent lo[] = {down(0, 0xDE00), up(0, 0xDE00)};
  EXPECT_EQ(KeyBytes(hi, pending), "");
  EXPECT_EQ(KeyBytes(lo, pending), "\xf0\x9f\x98\x80");
}

// The cells' characters, a trailing half as "+", surrogate pairs joined.
std::string chars(const std::vector<CharInfo>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i].attr & kTrailingByte) {
      out += '+';
    } else if (IsHighSurrogate(cells[i].ch) && i + 1 < cells.size()) {
      AppendUtf8(out, JoinSurrogates(cells[i].ch, cells[i + 1].ch));
      ++i;
    } else {
      AppendUtf8(out, cells[i].ch);
    }
  }
  return out;
}

TEST(RowCells, ColoursAndWideCharacters) {
  auto cells = RowCells("\x1b[31mred\x1b[39m \xe4\xb8\xad\x1b[1;44mx", 10);
  ASSERT_EQ(cells.size(), 10u);
  EXPECT_EQ(chars(cells), "red \xe4\xb8\xad+x   ");
  EXPECT_EQ(cells[0].attr, kFgRed);
  EXPECT_EQ(cells[3].attr, kDefaultAttr);
  EXPECT_EQ(cells[4].attr, kDefaultAttr | kLeadingByte);
  EXPECT_EQ(cells[5].attr, kDefaultAttr | kTrailingByte);
  EXPECT_EQ(cells[6].attr, 0x0F | 0x10);  // bold white on blue
  EXPECT_EQ(cells[7].attr, kDefaultAttr);

  struct Case {
    std::string sgr;
    std::uint16_t attr;
  } table[] = {
      {"\x1b[92m", 0x0A},           {"\x1b[7m", 0x70},      {"\x1b[38;5;196m", 0x0C},
      {"\x1b[48;2;0;0;238m", 0x17}, {"\x1b[103;30m", 0xE0}, {"\x1b[31;0m", 0x07},
  };
  for (const auto& c : table)
    EXPECT_EQ(RowCells(c.sgr + "x", 1)[0].attr, c.attr) << c.sgr.substr(1);

  // Attributes carry on from row to row; missing rows are blank.
  const std::vector<std::string> lines = {"\x1b[41mA", "B", "\x1b[49m$"};
  auto screen = Cells(lines, 4, 2);
  ASSERT_EQ(screen.size(), 8u);
  EXPECT_EQ(screen[0].attr, 0x47);
  EXPECT_EQ(screen[2].attr, 0x47);
  EXPECT_EQ(screen[4].attr, kDefaultAttr);
  EXPECT_EQ(chars(screen), "A B $   ");

  // An emoji fills its two cells with its two halves; invalid bytes are U+FFFD; a wide character
  // that does not fit at the end is left out.
  EXPECT_EQ(chars(RowCells("\xf0\x9f\x98\x80|", 3)), "\xf0\x9f\x98\x80|");
  EXPECT_EQ(chars(RowCells("a\xff"
                           "b",
                           3)),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(chars(RowCells("ab\xe4\xb8\xad", 3)), "ab ");
}

}  // namespace
}  // namespace hv::conapi
