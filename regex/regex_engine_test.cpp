/*
 * Checks CompiledRegex against a table of expected behaviours, then group offsets, byte-exact
 * handling of malformed GBK, the "$" replacement syntax and rejected patterns. The table covers
 * ASCII-only classes, a dot that stops only at LF, case folding, multiline anchors, empty and lazy
 * matches, and GBK character boundaries. Each case converts its UTF-8 pattern and subject with
 * GbkFrom and runs FindAll or Replace. The result is compared as text, usually through Describe,
 * so that a whole list of matches reads as one string.
 */
#include "regex/regex_engine.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;

// Patterns, subjects and expected texts are written in UTF-8 here and run
// as GBK; offsets are bytes of the GBK subject.

// "text@offset" for every match, joined by " ", texts shown in UTF-8.
std::string Describe(const std::vector<RegexMatch>& matches) {
  // Matches are joined in FindAll's order; an empty match shows as "@offset" with nothing before
  // the at sign, which is how the expected strings tell empty matches apart.
  std::string out;
  for (const RegexMatch& m : matches) {
    if (!out.empty()) out += " ";
    out += GbkToUtf8(m.text) + "@" + std::to_string(m.byteOffset);
  }
  return out;
}

// One row of the semantics table; the three flags are handed to RegexOptions in this order, so a
// row's booleans read ignoreCase, multiline, global.
struct SemanticsCase {
  const char* name;
  const char* pattern;
  bool ignoreCase;
  bool multiline;
  bool global;
  const char* subject;
  const char* expected;  // Describe() of the matches
};

TEST(CompiledRegexTest, MatchesAsTheScriptingEngineDoes) {
  // Offsets count GBK bytes: in "ab中c_1ａ" the two-byte 中 fills bytes 2 and 3, so "c_1" is reported
  // at 4, and the full-width letter is no word character. In "baaa", a* gives an empty match at 0,
  // "aaa" at 1 and one more empty match at the end, 4. The two "inside a character" rows use a
  // character whose trail byte is the same byte as the ASCII pattern character, and no match may
  // start there.
  const SemanticsCase cases[] = {
      {"word chars are ASCII only", "\\w+", false, false, true, "ab中c_1ａ", "ab@0 c_1@4"},
      {"digits are ASCII only", "\\d+", false, false, true, "１2３4", "2@2 4@5"},
      {"dot excludes only LF", "a.b", false, false, true, "a\rb a\nb a中b", "a\rb@0 a中b@8"},
      {"dot greedy stops at LF", "<.+>", false, false, true, "<a>\n<b>", "<a>@0 <b>@4"},
      {"case counts by default", "abc", false, false, true, "ABC aBc abc", "abc@8"},
      {"ignore case", "abc", true, false, true, "ABC aBc abc", "ABC@0 aBc@4 abc@8"},
      {"ignore case beyond ASCII", "α", true, false, true, "Α", "Α@0"},
      {"multiline anchors at LF", "^\\w+$", false, true, true, "ab\ncd", "ab@0 cd@3"},
      {"multiline: CR stays in the line", "^\\w+$", false, true, true, "ab\r\ncd", "cd@4"},
      {"anchors without multiline", "^\\w+$", false, false, true, "ab\ncd", ""},
      {"dollar is the very end", "c$", false, false, true, "abc\n", ""},
      {"dollar at the end", "a$", false, false, true, "xaa", "a@2"},
      {"global off: first only", "a", false, false, false, "aaa", "a@0"},
      {"global on: every match", "a", false, false, true, "aaa", "a@0 a@1 a@2"},
      {"empty matches", "a*", false, false, true, "baaa", "@0 aaa@1 @4"},
      {"empty pattern", "", false, false, true, "中a", "@0 @2 @3"},
      {"after an empty match, a longer one at the same place", "x*|b", false, false, true, "b",
       "@0 b@0 @1"},
      {"lazy", "<.+?>", false, false, true, "<a><b>", "<a>@0 <b>@3"},
      {"greedy", "<.+>", false, false, true, "<a><b>", "<a><b>@0"},
      {"Chinese in the pattern", "第\\d+章", false, false, true, "序 第12章 第3章", "第12章@3 第3章@10"},
      {"no match inside a character (81 61)", "a", false, false, true, "乤", ""},
      {"no match inside a character (B0 5C)", "\\\\", false, false, true, "癨", ""},
      {"two characters are two", "^..$", false, false, true, "中文", "中文@0"},
      {"\\u escape", "\\u4E2D", false, false, true, "a中", "中@1"},
      {"lookbehind", "(?<=a)b", false, false, true, "ab b", "b@1"},
      {"empty subject, empty match", "a*", false, false, true, "", "@0"},
      {"empty subject, no match", "a", false, false, true, "", ""},
  };
  for (const SemanticsCase& c : cases) {
    RegexOptions options{c.ignoreCase, c.multiline, c.global};
    std::string error;
    // Pattern and subject both go through GbkFrom, so the engine sees the GBK bytes that the
    // expected offsets are counted in.
    auto regex = CompiledRegex::Compile(GbkFrom(c.pattern), options, &error);
    // ASSERT ends the whole test at the first row that fails to compile, before FindAll could be
    // called on a null regex.
    ASSERT_TRUE(regex) << c.name << ": " << error;
    EXPECT_EQ(Describe(regex->FindAll(GbkFrom(c.subject))), c.expected) << c.name;
  }
}

// Group 1 of the pattern is groups[0], and each group carries its own byte offset. In "序 第12章ab
// 第3章", 序 takes bytes 0-1 and the space byte 2, so the match starts at byte 3 and character index
// 2. 第 adds two bytes, putting "12" at 5, and 章 fills 7-8, putting "ab" at 9.
TEST(CompiledRegexTest, GroupsCarryTheirOwnTextAndOffset) {
  auto regex = CompiledRegex::Compile(GbkFrom("第(\\d+)(x)?章(\\w*)"), {});
  ASSERT_TRUE(regex);
  EXPECT_EQ(regex->GroupCount(), 3);
  auto matches = regex->FindAll(GbkFrom("序 第12章ab 第3章"));
  ASSERT_EQ(matches.size(), 2u);

  EXPECT_EQ(matches[0].charIndex, 2u);
  EXPECT_EQ(matches[0].byteOffset, 3u);
  ASSERT_EQ(matches[0].groups.size(), 3u);
  EXPECT_TRUE(matches[0].groups[0].matched);
  EXPECT_EQ(matches[0].groups[0].text, "12");
  EXPECT_EQ(matches[0].groups[0].byteOffset, 5u);
  // (x)? took no part, so `matched` is false and its text empty.
  EXPECT_FALSE(matches[0].groups[1].matched);
  EXPECT_EQ(matches[0].groups[1].text, "");
  EXPECT_EQ(matches[0].groups[2].text, "ab");
  EXPECT_EQ(matches[0].groups[2].byteOffset, 9u);

  EXPECT_EQ(matches[1].byteOffset, 12u);
  EXPECT_EQ(matches[1].groups[0].text, "3");
  // Here 第 fills 12-13, "3" is at 14 and 章 fills 15-16, so the empty group sits at 17.
  EXPECT_TRUE(matches[1].groups[2].matched);  // took part, matched nothing
  EXPECT_EQ(matches[1].groups[2].text, "");
  EXPECT_EQ(matches[1].groups[2].byteOffset, 17u);
}

// Each stray byte is matched by "." as one character of its own, and both FindAll and Replace give
// it back unchanged at its true offset.
TEST(CompiledRegexTest, MalformedGbkKeepsExactBytesAndOffsets) {
  // 81 20: a lead byte without its trail; A1 at the end: cut in half.
  const std::string subject = "\x81 z" + GbkFrom("中") + "z\xA1";
  // "." is plain ASCII and needs no GbkFrom; seven bytes give six matches because only 中 takes
  // two.
  auto any = CompiledRegex::Compile(".", {});
  ASSERT_TRUE(any);
  auto matches = any->FindAll(subject);
  ASSERT_EQ(matches.size(), 6u);
  const std::string texts[] = {"\x81", " ", "z", GbkFrom("中"), "z", "\xA1"};
  const size_t offsets[] = {0, 1, 2, 3, 5, 6};
  for (size_t i = 0; i < matches.size(); ++i) {
    EXPECT_EQ(matches[i].text, texts[i]) << i;
    EXPECT_EQ(matches[i].byteOffset, offsets[i]) << i;
  }
  auto z = CompiledRegex::Compile("z", {});
  ASSERT_TRUE(z);
  // Replace must copy the stray bytes through untouched while replacing only the two z's.
  EXPECT_EQ(z->Replace(subject, "Z"), "\x81 Z" + GbkFrom("中") + "Z\xA1");
}

// The rows trace the rules. With "b" there are no groups, so "$0$3$x$" stays literal, trailing "$"
// included. x* on "ab" matches empty at 0, 1 and 2, giving "-a-b-". In "$5 $6", "$1$$" writes the
// digit and then one "$".
TEST(CompiledRegexTest, ReplaceUsesTheScriptingSyntax) {
  struct Case {
    const char* pattern;
    bool global;
    const char* subject;
    const char* replacement;
    const char* expected;
  } cases[] = {
      {"(\\w+)@(\\w+)", true, "ann@site bob@host", "$2:$1", "site:ann host:bob"},
      {"b", true, "abc", "[$&]", "a[b]c"},
      {"b", true, "abc", "$$", "a$c"},
      {"b", true, "abc", "$0$3$x$", "a$0$3$x$c"},
      {"(x)?b", true, "abc", "[$1]", "a[]c"},
      {"(章)", true, "第1章", "节$1", "第1节章"},
      {"a", false, "aaa", "b", "baa"},
      {"x*", true, "ab", "-", "-a-b-"},
      {"<[^>]+>", true, "<b>粗</b>", "", "粗"},
      {"\\$(\\d)", true, "$5 $6", "$1$$", "5$ 6$"},
  };
  // Only `global` varies here, while ignoreCase and multiline stay false; the GBK result is turned
  // back into UTF-8 for comparing.
  for (const Case& c : cases) {
    auto regex = CompiledRegex::Compile(GbkFrom(c.pattern), {false, false, c.global});
    ASSERT_TRUE(regex) << c.pattern;
    EXPECT_EQ(GbkToUtf8(regex->Replace(GbkFrom(c.subject), GbkFrom(c.replacement))), c.expected)
        << c.pattern << " / " << c.replacement;
  }
}

// Each pattern must fail with a non-empty message: an unbalanced group or class, a quantifier with
// nothing before it, a reversed range, and a repeated group name.
TEST(CompiledRegexTest, BadPatternsDoNotCompile) {
  for (const char* pattern : {"a(b", "[a", "*a", "a{2,1}", "(?<n>a)(?<n>b)"}) {
    std::string error;
    EXPECT_FALSE(CompiledRegex::Compile(pattern, {}, &error)) << pattern;
    EXPECT_FALSE(error.empty()) << pattern;
  }
}

}  // namespace
}  // namespace marrowleaf
