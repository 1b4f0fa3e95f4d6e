/*
 * Tests RegexObject's readings: the default flags, byte positions of matches and groups, what
 * missing matches and groups read as, a rejected pattern, a fresh object, the quote placeholder
 * and ReplaceMatches. Each test runs Search and then checks readings. Several tests call Search
 * again on the same object to show that the later call replaces everything from the earlier one.
 */
#include "regex/regex_object.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;

// With the defaults, "^B" matches "b" and "B" at line starts but not the second "b" of "bb".
// Case-sensitive keeps only "B", non-multiline finds none because the subject starts with "a", and
// non-global keeps only the first.
TEST(RegexObjectTest, DefaultsIgnoreCaseMultilineGlobal) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("^B", "a\nbb\nB"));
  EXPECT_EQ(regex.MatchCount(), 2);
  EXPECT_EQ(regex.MatchText(1), "b");
  EXPECT_EQ(regex.MatchText(2), "B");

  ASSERT_TRUE(regex.Search("^B", "a\nbb\nB", /*caseSensitive=*/true));
  EXPECT_EQ(regex.MatchCount(), 1);
  ASSERT_TRUE(regex.Search("^B", "a\nbb\nB", false, /*multiline=*/false));
  EXPECT_EQ(regex.MatchCount(), 0);
  ASSERT_TRUE(regex.Search("^B", "a\nbb\nB", false, true, /*global=*/false));
  EXPECT_EQ(regex.MatchCount(), 1);
  EXPECT_EQ(regex.MatchText(1), "b");
}

TEST(RegexObjectTest, PositionsAreExactByteOffsets) {
  // `group` 0 reads through MatchText and any other value through SubMatchText; `position` is the
  // expected byte offset.
  struct Case {
    const char* name;
    const char* pattern;
    const char* subject;
    int match;
    int group;  // 0: the whole match
    const char* text;
    int position;
  } cases[] = {
      // Single-byte subject: the character index itself, even with the same
      // text one byte earlier.
      {"single bytes", "a$", "xaa", 1, 0, "a", 2},
      {"double bytes before", "b", "中文ab", 1, 0, "b", 5},
      // Character index 5 lies on the first "b" (byte 6); the match is the
      // second one at byte 8. Searching from the index would say 6.
      {"earlier copy after the index", "b$", "中中中b-b", 1, 0, "b", 8},
      // The group's text also starts the match; its own offset is 2.
      {"group after a copy of its text", "a+(a)", "aaa", 1, 1, "a", 2},
      {"group after Chinese", "第(\\d+)章", "第一章 第12章", 1, 1, "12", 9},
      {"second match", "(\\d)", "中1中2", 2, 1, "2", 5},
      {"empty group that took part", "a(x*)b", "中ab", 1, 1, "", 3},
  };
  // Offsets count GBK bytes. In "第一章 第12章" the first three characters take bytes 0-5 and the space
  // takes byte 6, so 第 fills 7-8 and "12" starts at 9. In "中1中2" the second digit sits at 5, and
  // in "中ab" the empty group lies between a (2) and b, at 3.
  for (const Case& c : cases) {
    RegexObject regex;
    ASSERT_TRUE(regex.Search(GbkFrom(c.pattern), GbkFrom(c.subject))) << c.name;
    // Preset to a value no reading produces, so a reading that fails to write the position fails
    // the check.
    int position = -7;
    std::string text = c.group == 0 ? regex.MatchText(c.match, &position)
                                    : regex.SubMatchText(c.match, c.group, &position);
    EXPECT_EQ(text, GbkFrom(c.text)) << c.name;
    EXPECT_EQ(position, c.position) << c.name;
  }
}

// Both matches of "a(x)?(b)" in "ab ab" have two groups, and the second match's "b" is at byte 4.
// Indexes 0, -1 and 3 fall outside both the match range and the group range.
TEST(RegexObjectTest, MissingMatchesAndGroupsGiveEmptyText) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("a(x)?(b)", "ab ab"));
  EXPECT_EQ(regex.MatchCount(), 2);
  EXPECT_EQ(regex.SubMatchCount(), 2);
  int position = 0;
  EXPECT_EQ(regex.SubMatchText(1, 1, &position), "");  // took no part
  EXPECT_EQ(position, -1);
  EXPECT_EQ(regex.SubMatchText(2, 2, &position), "b");
  EXPECT_EQ(position, 4);
  for (int index : {0, -1, 3}) {
    position = 0;
    EXPECT_EQ(regex.MatchText(index, &position), "") << index;
    EXPECT_EQ(position, -1) << index;
    EXPECT_EQ(regex.SubMatchText(index, 1), "") << index;
  }
  for (int group : {0, -1, 3}) {
    position = 0;
    EXPECT_EQ(regex.SubMatchText(1, group, &position), "") << group;
    EXPECT_EQ(position, -1) << group;
  }

  // Without a match SubMatchCount is 0 even though the pattern has two groups.
  ASSERT_TRUE(regex.Search("(a)(b)", "xyz"));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), "");
}

// A failed Search wipes the results of the successful one before it, yet GetPattern still returns
// the rejected pattern.
TEST(RegexObjectTest, RejectedPatternGivesFalseAndEmptyReadings) {
  RegexObject regex;
  ASSERT_TRUE(regex.Search("(b)", "abc"));
  EXPECT_FALSE(regex.Search("a(b", "abc"));
  EXPECT_EQ(regex.GetPattern(), "a(b");
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  EXPECT_EQ(regex.MatchText(1), "");
  EXPECT_EQ(regex.SubMatchText(1, 1), "");
  EXPECT_EQ(regex.ReplaceMatches("x"), "");

  // A later search starts afresh.
  ASSERT_TRUE(regex.Search("c", "abc"));
  EXPECT_EQ(regex.MatchCount(), 1);
  EXPECT_EQ(regex.ReplaceMatches("C"), "abC");
}

// Before any Search every reading is empty, and MatchText still writes -1 to the position.
TEST(RegexObjectTest, FreshObjectReadsEmpty) {
  RegexObject regex;
  EXPECT_EQ(regex.GetPattern(), "");
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.SubMatchCount(), 0);
  int position = 0;
  EXPECT_EQ(regex.MatchText(1, &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(regex.ReplaceMatches(), "");
}

// Expanded, the two placeholders become quotes around a group that stops at the next quote.
// Without the flag the placeholder stays literal and finds nothing in the ASCII subject.
TEST(RegexObjectTest, QuotePlaceholderOnlyWhenAsked) {
  const std::string pattern = GbkFrom("href=#引号([^\"]+)#引号");
  const std::string subject = "<a href=\"/1.html\">";
  RegexObject regex;
  ASSERT_TRUE(regex.Search(pattern, subject, false, true, true, /*quotePlaceholder=*/true));
  EXPECT_EQ(regex.GetPattern(), "href=\"([^\"]+)\"");
  EXPECT_EQ(regex.SubMatchText(1, 1), "/1.html");

  ASSERT_TRUE(regex.Search(pattern, subject));
  EXPECT_EQ(regex.GetPattern(), pattern);
  EXPECT_EQ(regex.MatchCount(), 0);
}

TEST(RegexObjectTest, ReplaceMatchesOverTheLastSubject) {
  RegexObject regex;
  // The default case-insensitive search also matches "<BR />", and the default replacement is
  // empty, so both tags are removed.
  ASSERT_TRUE(regex.Search(GbkFrom("<br\\s*/?>"), GbkFrom("一<BR />二<br>三")));
  EXPECT_EQ(regex.ReplaceMatches(), GbkFrom("一二三"));
  EXPECT_EQ(regex.ReplaceMatches("[$&]"), GbkFrom("一[<BR />]二[<br>]三"));
  // With global false only "1" is replaced, and "$1$1" doubles the group's text.
  ASSERT_TRUE(regex.Search("(\\d+)", "a1b22", false, true, /*global=*/false));
  EXPECT_EQ(regex.ReplaceMatches("<$1$1>"), "a<11>b22");
  // An empty subject gives no match, and ReplaceMatches then returns that empty subject.
  ASSERT_TRUE(regex.Search("a", ""));
  EXPECT_EQ(regex.MatchCount(), 0);
  EXPECT_EQ(regex.ReplaceMatches("b"), "");
}

}  // namespace
}  // namespace marrowleaf
