#include "internal/sys/base64.h"

#include <random>

#include <gtest/gtest.h>

namespace hv::sys {
namespace {

TEST(Base64, KnownTexts) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.plain), c.encoded);
    auto d = DecodeBase64(c.encoded);
    ASSERT_TRUE(d) << c.encoded;
    EXPECT_EQ(*d, c.plain);
  }
}

TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 rng(7);
  for (int n = 0; n < 300; ++n) {
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    auto d = DecodeBase64(EncodeBase64(bytes));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, bytes);
  }
}

TEST(Base64, RefusesWhatIsNotStandardPadded) {
  struct Case {
    std::string_view text, error;
  } cases[] = {
      {"Zg", "illegal base64 data at input byte 2"},   // padding missing
      {"Zg=", "illegal base64 data at input byte 3"},  // padding short
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm9v!", "illegal base64 data at input byte 4"},
      {"Zg==Zg==", "illegal base64 data at input byte 4"},  // data after the end
      {"Zm-v", "illegal base64 data at input byte 2"},      // URL alphabet
  };
  for (const auto& c : cases) {
    auto d = DecodeBase64(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text, c.error) << c.text;
  }
  EXPECT_EQ(*DecodeBase64("Zm9v\r\nYg=="), "foob");
}

}  // namespace
}  // namespace hv::sys
