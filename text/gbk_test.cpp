/*
 * Checks the GBK and UTF-8 conversions of text/gbk.h in both directions. The cases cover empty
 * input, embedded zero bytes, characters GBK cannot hold, malformed bytes on either side,
 * per-thread converters used from two threads at once, and the strict UTF-8 check.
 */
#include "text/gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace marrowleaf {
namespace {

// One short mixed string must round-trip exactly, and edge input must still produce output rather
// than an error.
TEST(GbkTest, Utf8EdgesKeepZeroBytesAndNeverFail) {
  const std::string gbk = "\xD6\xD0\xCE\xC4 abc";
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";  // 中文 abc
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
  EXPECT_EQ(Utf8ToGbk(utf8), gbk);
  EXPECT_EQ(GbkToUtf8(""), "");
  EXPECT_EQ(Utf8ToGbk(""), "");
  // Zero bytes are kept by the edge conversions.
  EXPECT_EQ(GbkToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(Utf8ToGbk(std::string("a\0b", 3)), std::string("a\0b", 3));
  // Outside the code page, and malformed input, never fail.
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80" "b"), "a?b");
  // Only the ends are checked, so what the ill-formed byte becomes in GBK is left open. The bytes
  // around it must survive.
  const std::string from_bad_utf8 = Utf8ToGbk("a\xFF" "b");
  EXPECT_EQ(from_bad_utf8.front(), 'a');
  EXPECT_EQ(from_bad_utf8.back(), 'b');
  const std::string from_bad_gbk = GbkToUtf8("a\x81");
  EXPECT_EQ(from_bad_gbk.front(), 'a');
  // "a" is one byte and U+FFFD is three in UTF-8, so the truncated lead byte must give exactly one
  // replacement: 1 + 3 = 4.
  EXPECT_EQ(from_bad_gbk.size(), 4u);  // "a" + U+FFFD
}

// Each thread has converters of its own; one thread's conversions never
// disturb another's.
TEST(GbkTest, ThreadsConvertSideBySide) {
  const std::string gbk = "\xD6\xD0\xCE\xC4 abc";
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 abc";  // 中文 abc
  bool other_ok = true;
  std::thread other([&] {
    // The && keeps the first failure sticky while the loop goes on converting; other_ok is read
    // only after join.
    for (int i = 0; i < 200; ++i) other_ok = other_ok && GbkToUtf8(gbk) == utf8;
  });
  bool ok = true;
  for (int i = 0; i < 200; ++i) ok = ok && Utf8ToGbk(utf8) == gbk;
  other.join();
  EXPECT_TRUE(ok);
  EXPECT_TRUE(other_ok);
  // An unknown charset name yields nullptr, not a converter.
  EXPECT_EQ(ThreadConverter("no such charset"), nullptr);
  // Two requests on one thread for the same charset return the same pointer.
  EXPECT_EQ(ThreadConverter("GBK"), ThreadConverter("GBK"));
}

// Overlong forms, surrogates, code points past U+10FFFF, truncated sequences and stray
// continuation bytes must all be rejected.
TEST(WellFormedUtf8Test, AcceptsOnlyStrictUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool well_formed;
  } cases[] = {
      {"empty", "", true},
      {"ascii", "abc", true},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"gbk bytes", "\xD6\xD0\xCE\xC4", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xE4\xB8", false},
      {"lone continuation", "a\x80", false},
  };
  for (const Case& c : cases) {
    // The case name goes into the failure message so the failing row can be identified.
    EXPECT_EQ(IsWellFormedUtf8(c.bytes), c.well_formed) << c.name;
  }
}

}  // namespace
}  // namespace marrowleaf
