/*
 * Table tests for the text-array helpers, with each case's name streamed into the failure message
 * so a failing row can be found.
 */
#include "text/text_array.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowleaf {
namespace {

TEST(FindItemTest, GivesTheFirstEqualElement1Based) {
  const TextArray entries = {"a=1", "B=2", "flag", "a=3"};
  EXPECT_EQ(FindItem(entries, "a=1"), 1);
  EXPECT_EQ(FindItem(entries, "flag"), 3);
  EXPECT_EQ(FindItem(entries, "a"), -1);
  // An empty array finds nothing, even the empty text.
  EXPECT_EQ(FindItem({}, ""), -1);
  EXPECT_EQ(FindItem({"x", ""}, ""), 2);
}

TEST(RemoveDuplicateItemsTest, KeepsFirstOccurrencesOfItemsOrCharacters) {
  struct Case {
    const char* name;
    std::string list;
    std::string delimiter;
    bool by_delimiter;
    std::string expected;
  };
  // Every row keeps first occurrences in order; the GBK row drops its third pair as a repeat of
  // the first and, with an empty delimiter, joins the kept pairs directly.
  const Case cases[] = {
      {"by delimiter keeps first occurrences", "a=1; b=2; a=1; c; b=2", "; ", true,
       "a=1; b=2; c"},
      {"no delimiter in the list", "a=1", "; ", true, "a=1"},
      {"empty list", "", "; ", true, ""},
      {"empty delimiter: one item", "abab", "", true, "abab"},
      {"characters", "abcabc", ",", false, "a,b,c"},
      {"characters, GBK pairs whole", "\xD6\xD0\xCE\xC4\xD6\xD0", "", false,
       "\xD6\xD0\xCE\xC4"},
      {"characters, CR LF is one", "a\r\na\r\n", "|", false, "a|\r\n"},
      {"characters, empty list", "", ",", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveDuplicateItems(c.list, c.delimiter, c.by_delimiter), c.expected)
        << c.name;
  }
}

TEST(SplitCharactersTest, PairsBytesAbove128AndCrLf) {
  struct Case {
    const char* name;
    std::string text;
    TextArray expected;
  };
  // Byte 128 stays single while 129 takes the next byte even when it is ASCII; a lead byte or CR
  // at the very end stands alone.
  const Case cases[] = {
      {"ASCII", "ab", {"a", "b"}},
      {"GBK double-byte characters", "a\xD6\xD0" "b", {"a", "\xD6\xD0", "b"}},
      {"byte 128 is a single byte", "\x80" "a", {"\x80", "a"}},
      {"byte 129 leads a pair", "\x81" "a", {"\x81" "a"}},
      {"CR LF is one character", "a\r\nb", {"a", "\r\n", "b"}},
      {"lone CR", "a\rb", {"a", "\r", "b"}},
      {"LF CR is two", "\n\r", {"\n", "\r"}},
      {"lead byte last", "a\xD6", {"a", "\xD6"}},
      {"CR last", "a\r", {"a", "\r"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    // Starts with a stale element to show SplitCharacters empties out before filling it.
    TextArray out = {"stale"};
    EXPECT_EQ(SplitCharacters(c.text, &out), static_cast<int>(c.expected.size()))
        << c.name;
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace marrowleaf
