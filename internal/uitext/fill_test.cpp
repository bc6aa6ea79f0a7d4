#include "internal/uitext/fill.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace hv::uitext {
namespace {

TEST(Fill, PlaceholdersTakeArgumentsInOrder) {
  EXPECT_EQ(Fill("Sessions (%d) …", {3}), "Sessions (3) …");
  EXPECT_EQ(Fill("%s  (%s · %s · online %s)", {"work", "bash", "idle 5m", "2h"}),
            "work  (bash · idle 5m · online 2h)");
  EXPECT_EQ(Fill("会话（%d）…", {12}), "会话（12）…");
  // Placeholders are positional: the letter does not bind a type.
  EXPECT_EQ(Fill("%d/%s", {"x", 7}), "x/7");
  EXPECT_EQ(Fill("no placeholders", {}), "no placeholders");
  EXPECT_EQ(Fill("", {1}), "");
}

TEST(Fill, IntegersOfEveryWidth) {
  EXPECT_EQ(Fill("%d", {-12}), "-12");
  EXPECT_EQ(Fill("%d", {std::numeric_limits<std::int64_t>::min()}), "-9223372036854775808");
  EXPECT_EQ(Fill("%d", {std::numeric_limits<std::uint64_t>::max()}), "18446744073709551615");
  EXPECT_EQ(Fill("%d", {std::size_t{0}}), "0");
}

TEST(Fill, MissingArgumentsLeaveThePlaceholder) {
  EXPECT_EQ(Fill("%s and %s", {"a"}), "a and %s");
  EXPECT_EQ(Fill("all %d running", {}), "all %d running");
  EXPECT_EQ(Fill("%d%s", {}), "%d%s");
}

TEST(Fill, ExtraArgumentsAreIgnored) {
  EXPECT_EQ(Fill("x %s", {"a", "b", 3}), "x a");
  EXPECT_EQ(Fill("plain", {"a"}), "plain");
}

TEST(Fill, PercentSigns) {
  EXPECT_EQ(Fill("100%%", {}), "100%");
  EXPECT_EQ(Fill("%%d %d", {5}), "%d 5");
  EXPECT_EQ(Fill("%%%s", {"a"}), "%a");
  // Other verbs and a trailing '%' are copied and take no argument.
  EXPECT_EQ(Fill("%x %s", {"a"}), "%x a");
  EXPECT_EQ(Fill("50% %s", {"off"}), "50% off");
  EXPECT_EQ(Fill("end %", {"a"}), "end %");
}

TEST(Fill, ArgumentsAreInsertedVerbatim) {
  EXPECT_EQ(Fill("%s|%s", {"%d%s%n", "b"}), "%d%s%n|b");
  EXPECT_EQ(Fill("[%s]", {std::string("a\0b", 3)}), std::string("[a\0b]", 5));
}

}  // namespace
}  // namespace hv::uitext
