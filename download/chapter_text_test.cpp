/*
 * Tests what a rule's text settings do to a cut chapter. Clean text turns markup into indented
 * plain paragraphs in both the GBK and the UTF-8 form, and removal expressions take out what they
 * match. Real chapter pages, when their folders exist, must come out with no markup left. Texts
 * and expressions are written here in UTF-8 and turned into GBK with GbkFrom, since chapter text
 * and removal patterns are GBK.
 */
#include "download/chapter_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/test_support.h"
#include "text/gbk.h"
#include "web/charset.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;

// Each removal expression is given in UTF-8 and stored as GBK, the form RemoveMatches matches
// against.
RuleSettings Clean(std::vector<std::string> purges = {}) {
  RuleSettings settings;
  settings.clean_text = true;
  for (std::string& purge : purges) settings.purges.push_back(GbkFrom(purge));
  return settings;
}

// The junk real chapters carry: markup of every kind, entities, ad lines,
// a watermark; the clean text keeps the story's paragraphs only.
TEST(ChapterTextTest, CleanTextAndRemovalLines) {
  NovelChapter chapter;
  chapter.title = GbkFrom("<span class=\"t\">第一章 开端</span>");
  chapter.text = GbkFrom(
      "<script>var ad = \"<p>广告</p>\";</script><style>p{}</style>\r\n"
      "&emsp;&emsp;&ldquo;走吧。&rdquo;他说。<br><br>\r\n"
      "<p/>　　一秒记住【某某小说网】，精彩无弹窗免费阅读！<br />"
      "<p>她<span>笑</span>了&hellip;&hellip;</p>\n\n\n<div>(本章完)</div>");
  chapter.utf8_title = GbkToUtf8(chapter.title);
  // The UTF-8 form gets one more paragraph with a character GBK lacks. Removals are matched on a
  // GBK copy, so that character must still be in utf8_text afterwards, as the last expectation
  // checks.
  chapter.utf8_text = GbkToUtf8(chapter.text) + "<p>𠀀字</p>";
  // The first expression takes the ad line up to its line end, the second the chapter-end mark.
  // With clean text on, the lines they leave blank are then dropped and the rest indented anew.
  ApplyTextSettings(Clean({"一秒记住【[^】]*】[^\\r\\n]*", "\\(本章完\\)"}), &chapter);
  const std::string expected = "　　“走吧。”他说。\r\n　　她笑了……";
  EXPECT_EQ(GbkToUtf8(chapter.title), "第一章 开端");
  EXPECT_EQ(GbkToUtf8(chapter.text), expected);
  EXPECT_EQ(chapter.utf8_title, "第一章 开端");
  EXPECT_EQ(chapter.utf8_text, expected + "\r\n　　𠀀字") << "characters GBK lacks stay";
}

// Without the switch, a removal line removes its matches and nothing else.
TEST(ChapterTextTest, RemovalLinesAloneLeaveTheMarkup) {
  NovelChapter chapter;
  chapter.text = GbkFrom("<p>甲</p><p>最⊥新⊥小⊥说⊥在⊥六⊥9⊥⊥书⊥⊥吧⊥⊥首⊥发！</p><br />");
  RuleSettings settings;
  // Without clean_text the markup stays, so the emptied paragraph remains as <p></p>.
  settings.purges = {GbkFrom("最⊥新⊥[^<]*首⊥发！")};
  std::vector<std::string> removed;
  ApplyTextSettings(settings, &chapter);
  EXPECT_EQ(GbkToUtf8(chapter.text), "<p>甲</p><p></p><br />");
  // An expression that does not compile gives the text back unchanged.
  EXPECT_EQ(RemoveMatches(GbkFrom("a(b"), "(", &removed), GbkFrom("a(b")) << "bad expression";
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Real chapter pages, whole: no tag and no character reference is left, and
// the paragraphs stay paragraphs.
TEST(ChapterTextTest, RealPagesComeOutAsPlainParagraphs) {
  std::vector<std::filesystem::path> pages;
  for (const std::string& folder : {test::RealworldDir(), test::Realworld3Dir()}) {
    if (folder.empty()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/chapter")) {
      pages.push_back(entry.path());
    }
  }
  // The real pages are optional test data: with neither folder present the test is skipped, not
  // failed.
  if (pages.empty()) GTEST_SKIP() << test::RealworldMissing();
  // A tag start, a named reference or a decimal reference; any of them means markup got through.
  const std::regex markup("<[a-zA-Z/!]|&[a-zA-Z]+;|&#[0-9]+;");
  for (const std::filesystem::path& page : pages) {
    std::string body = ReadFile(page);
    // The charset is read from the bytes before the first NUL, then the page is turned into UTF-8.
    // Cleaning starts at <body when there is one, so head text is not counted.
    std::string utf8 = GbkToUtf8(DecodePageText(body, body.substr(0, body.find('\0')), ""));
    size_t start = utf8.find("<body");
    std::string clean = CleanText(utf8.substr(start == std::string::npos ? 0 : start));
    EXPECT_FALSE(std::regex_search(clean, markup)) << page;
    // No blank line between paragraphs, and more than 15 line breaks, so that a page did not
    // collapse into a few lines.
    EXPECT_EQ(clean.find("\r\n\r\n"), std::string::npos) << page;
    EXPECT_GT(std::count(clean.begin(), clean.end(), '\n'), 15) << page;
  }
}

}  // namespace
}  // namespace marrowleaf
