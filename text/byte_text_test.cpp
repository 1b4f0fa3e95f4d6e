#include "text/byte_text.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowleaf {
namespace {

TEST(SpacesTest, TrimAndRemoveSkipTrailBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string trimmed;
    std::string removed;
  };
  const Case cases[] = {
      {"ASCII spaces", "  a b  ", "a b", "ab"},
      {"full-width spaces", "\xA1\xA1" "a\xA1\xA1" "b\xA1\xA1", "a\xA1\xA1" "b", "ab"},
      {"tabs and line breaks are not spaces", "\ta \r\n", "\ta \r\n", "\ta\r\n"},
      // 啊 is B0 A1: its trail byte and the next byte are no full-width space.
      {"trail byte A1 before a lone A1", "\xB0\xA1\xA1", "\xB0\xA1\xA1",
       "\xB0\xA1\xA1"},
      {"double-byte character before a full-width space", "\xB0\xA1\xA1\xA1",
       "\xB0\xA1", "\xB0\xA1"},
      {"only spaces", " \xA1\xA1 ", "", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpaces(c.text), c.trimmed) << c.name;
    EXPECT_EQ(RemoveSpaces(c.text), c.removed) << c.name;
  }
}

TEST(SpaceHelpersTest, TrimSpacesAndBytesTrimsTheGivenBytesMixedWithSpaces) {
  EXPECT_EQ(TrimSpacesAndBytes("\r\n \xA1\xA1\ta b\t\xA1\xA1 \r\n", "\t\r\n"), "a b");
  EXPECT_EQ(TrimSpacesAndBytes("\f x \v", "\t\r\n"), "\f x \v");
  // 啊 is B0 A1: a trail byte is never taken for the start of a space.
  EXPECT_EQ(TrimSpacesAndBytes("\xB0\xA1\xA1\n", "\n"), "\xB0\xA1\xA1");
}

TEST(TextBeforeTest, CutsBeforeTheFirstDelimiterFromStart) {
  struct Case {
    const char* name;
    std::string text;
    std::string delimiter;
    int start;
    bool ignore_case;
    std::string expected;
  };
  const Case cases[] = {
      {"header key", "Set-Cookie: a=1", ": ", 1, false, "Set-Cookie"},
      {"first occurrence counts", "a: b: c", ": ", 1, false, "a"},
      {"missing delimiter gives empty", "Set-Cookie:e=5", ": ", 1, false, ""},
      {"start skips earlier occurrences, text counted from the front", "a;b;c", ";",
       3, false, "a;b"},
      {"start 0 and below mean 1", "a;b", ";", -4, false, "a"},
      {"start past the end finds nothing", "a;b", ";", 9, false, ""},
      {"case counts by default", "xENDy", "end", 1, false, ""},
      {"ignoreCase matches letters in any case", "xENDy", "end", 1, true, "x"},
      {"empty text", "", ";", 1, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextBefore(c.text, c.delimiter, c.start, c.ignore_case), c.expected)
        << c.name;
  }
}

// One rule for every caller: a lead byte counts two only before a real
// trail byte, so a lone lead byte never swallows what follows it.
TEST(FindBytesTest, FindsTheFirstOccurrenceFromAPlace) {
  struct Case {
    const char* name;
    std::string text, needle;
    size_t from;
    bool ignore_case;
    size_t found;
  };
  constexpr size_t kNone = std::string_view::npos;
  const Case cases[] = {
      {"plain", "abcabc", "ca", 0, false, 2},
      {"from a later place", "abcabc", "abc", 1, false, 3},
      {"not there", "abcabc", "abd", 0, false, kNone},
      {"letter case differs", "<TITLE>", "<title", 0, false, kNone},
      {"letter case ignored", "x<TiTlE>", "<title", 0, true, 1},
      {"overlapping prefix, ignoring case", "aaAAab", "AAAB", 0, true, 2},
      {"empty needle at the start place", "abc", "", 3, false, 3},
      {"start place past the end", "abc", "", 4, false, kNone},
      {"needle longer than the rest", "abc", "bcd", 1, true, kNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindBytes(c.text, c.needle, c.from, c.ignore_case), c.found) << c.name;
    int one_based = c.found == kNone ? -1 : static_cast<int>(c.found + 1);
    EXPECT_EQ(FindText(c.text, c.needle, static_cast<int>(c.from + 1), c.ignore_case), one_based)
        << c.name;
  }
  // A needle that almost occurs everywhere (the worst case of a naive
  // search) is found, with letter case and without.
  std::string text(1 << 20, 'a');
  std::string needle = std::string(1 << 16, 'a') + "b";
  text += needle;
  EXPECT_EQ(FindBytes(text, needle), size_t{1} << 20);
  EXPECT_EQ(FindBytes(text, AsciiLower("A") + needle.substr(1), 0, true), size_t{1} << 20);
  // Only on a character boundary: AB 61 is one double-byte character whose
  // trail byte is "a".
  EXPECT_EQ(FindWholeCharacters("\xAB" "a" "a", "a"), 2u);
  EXPECT_EQ(FindWholeCharacters("\xAB" "a", "a"), std::string_view::npos);
}

TEST(GbkCharLengthTest, PairsOnlyALeadByteWithATrailByte) {
  struct Case {
    const char* name;
    std::string text;
    size_t length;
  };
  const Case cases[] = {
      {"ASCII", "ab", 1},
      {"0x80 is a byte of its own", "\x80" "A", 1},
      {"lead and trail", "\xD6\xD0", 2},
      {"lowest trail byte", "\x81\x40", 2},
      {"0x7F is no trail byte", "\x81\x7F", 1},
      {"0xFF is no trail byte", "\x81\xFF", 1},
      {"a line break is no trail byte", "\xB0\n", 1},
      {"lone lead byte last", "\xB0", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GbkCharLength(c.text, 0), c.length) << c.name;
  }
}

TEST(AsciiCaseTest, OnlyAsciiLettersChangeCase) {
  EXPECT_EQ(AsciiLower("Content-TYPE: \xC4\xD0 Z"), "content-type: \xC4\xD0 z");
  EXPECT_TRUE(StartsWithIgnoreCase("HREF=x", "href"));
  EXPECT_TRUE(StartsWithIgnoreCase("abc", ""));
  EXPECT_FALSE(StartsWithIgnoreCase("hre", "href"));
  // 0xC4 and 0xE4 differ by 0x20 like letters do, but are no ASCII letters.
  EXPECT_FALSE(StartsWithIgnoreCase("\xC4", "\xE4"));
}

}  // namespace
}  // namespace marrowleaf
