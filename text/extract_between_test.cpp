/*
 * Runs ExtractBetween over a table of named cases: marker order and overlap, the quote
 * placeholder, letter case, GBK and byte-level matches, the 1-based search start and empty
 * markers. A separate test runs it over a text holding a zero byte.
 */
#include "text/extract_between.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowleaf {
namespace {

// GBK bytes of the texts the tests need.
#define QUOTE_MARK "#\xD2\xFD\xBA\xC5"      // #引号
// Each rule marker has its "|" on the inner side, so the piece cut between them is only the GBK
// characters in the middle.
#define RULE_HEAD "\xB9\xE6\xD4\xF2\xCD\xB7|"  // 规则头|
#define RULE_TAIL "|\xB9\xE6\xD4\xF2\xCE\xB2"  // |规则尾

// Only the markers are expanded, so a "#引号" written into the text never matches. The head "#" plus
// the placeholder becomes #" and cuts "b" out of a"x#"b".
TEST(ExtractBetweenTest, CutsBetweenTheFirstHeadAndTheNextTail) {
  struct Case {
    const char* name;
    std::string text;
    std::string head;
    std::string tail;
    int start;
    bool ignore_case;
    std::string expected;
  };
  // In "a1b a2b" with start 2, the head search begins at byte 2 and finds "a" at 5, so the region
  // begins on "2"; the tail search from 6 finds "b" at 7, giving "2". With both markers empty and
  // start 4 on "abc", the empty head is found just past the end and the piece is empty.
  const Case cases[] = {
      {"tail search starts after the head", "a/b/c", "/", "/", 0, false, "b"},
      {"host of an address", "http://www.example.com/book/1.html", "//", "/", 0,
       false, "www.example.com"},
      {"no slash after the host", "http://www.example.com", "//", "/", 0, false, ""},
      {"tail only before the head", "b..a..", "a", "b", 0, false, ""},
      {"head and tail adjacent", "ab", "a", "b", 0, false, ""},
      {"head overlapping its tail", "aaa", "aa", "a", 0, false, ""},
      {"only the first head counts", "a1b a2b", "a", "b", 0, false, "1"},
      {"a further head inside the region is kept", "a1a2b", "a", "b", 0, false,
       "1a2"},
      {"head missing", "abc", "x", "c", 0, false, ""},
      {"tail missing", "abc", "a", "x", 0, false, ""},
      {"empty text", "", "a", "b", 0, false, ""},
      {"quote placeholder in both markers", "<a href=\"12.html\">", "href=" QUOTE_MARK,
       QUOTE_MARK, 0, false, "12.html"},
      {"placeholder expanded every time", "<a x=\"\"y\"\">", "x=" QUOTE_MARK QUOTE_MARK,
       QUOTE_MARK QUOTE_MARK, 0, false, "y"},
      {"placeholder in the text is not expanded", "href=" QUOTE_MARK "x" QUOTE_MARK,
       "href=" QUOTE_MARK, QUOTE_MARK, 0, false, ""},
      {"hash before the placeholder stays", "a\"x#\"b\"", "#" QUOTE_MARK, QUOTE_MARK,
       0, false, "b"},
      {"case counts by default", "<TITLE>Book</TITLE>", "<title>", "</title>", 0, false,
       ""},
      {"ignoreCase applies to head and tail", "<TITLE>Book</Title>", "<title>",
       "</title>", 0, true, "Book"},
      {"GBK rule line", RULE_HEAD "\xD6\xD0\xCE\xC4" RULE_TAIL, RULE_HEAD, RULE_TAIL, 0,
       false, "\xD6\xD0\xCE\xC4"},
      {"cookie of a header line", "Set-Cookie: a=1; path=/", "Set-Cookie:", ";", 0,
       false, " a=1"},
      // A byte search: "A" is the trail byte of the GBK character D6 41.
      {"head may match inside a double-byte character", "\xD6\x41x|", "A", "|", 0,
       false, "x"},

      // Search start (1-based; 0 and below mean the first byte).
      {"start skips the first head", "a1b a2b", "a", "b", 2, false, "2"},
      {"start on the head itself", "a1b a2b", "a", "b", 5, false, "2"},
      {"start 1 is the first byte", "a1b", "a", "b", 1, false, "1"},
      {"negative start is the first byte", "a1b", "a", "b", -3, false, "1"},
      {"start past the end", "a1b", "a", "b", 9, false, ""},

      // Empty markers: an empty head is found at the search start, an empty
      // tail runs to the end of the text.
      {"empty head", "abc|def", "", "|", 0, false, "abc"},
      {"empty head from start", "abc|def|", "", "|", 5, false, "def"},
      {"empty tail", "key=value", "=", "", 0, false, "value"},
      {"empty tail with missing head", "key", "=", "", 0, false, ""},
      {"both empty", "abc", "", "", 0, false, "abc"},
      {"both empty from start", "abc", "", "", 3, false, "c"},
      {"both empty, start just past the end", "abc", "", "", 4, false, ""},
      {"both empty on empty text", "", "", "", 0, false, ""},
  };
  // Each row runs with its own start and case flag; the streamed name marks the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractBetween(c.text, c.head, c.tail, c.start, c.ignore_case),
              c.expected)
        << c.name;
  }
}

TEST(ExtractBetweenTest, ZeroBytesAreSearchedLikeOthers) {
  // The length 5 is passed so the string keeps the zero byte and the "b|c" after it; built from
  // the literal alone it would end after "a".
  const std::string text("a\0b|c", 5);
  EXPECT_EQ(ExtractBetween(text, "a", "|"), std::string("\0b", 2));
}

}  // namespace
}  // namespace marrowleaf
