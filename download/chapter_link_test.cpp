/*
 * Checks ChapterAddress against a table of match texts and catalog addresses, each giving its
 * expected absolute address, or empty for no usable link. When the saved real catalog pages are
 * present, it also compares ChapterAddress with CutAtL on every list anchor where that cut gives
 * the linked page. It then checks that LinkFromMatch decodes "&amp;" and nothing else.
 */
#include "download/chapter_link.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_support.h"
#include "text/extract_between.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

struct LinkCase {
  const char* name;
  std::string catalog;
  std::string match;
  std::string address;  // empty: no usable link
};

TEST(ChapterAddressTest, ResolvesLinksAsABrowserDoes) {
  // The base ends in "/", so a relative link such as "345.html" resolves inside the book's folder.
  const std::string base = "http://www.example.com/book/12/";
  const LinkCase cases[] = {
      {"root path in href", base, "<a href=\"/book/12/345.html\">", base + "345.html"},
      {"HREF in capitals, spaces around =, single quotes", base,
       "<A HREF = '/book/12/7.html'>Chapter</A>", base + "7.html"},
      {"unquoted value ends at >", base, "<a href=8.html>x</a>", base + "8.html"},
      {"relative bare link", base, "345.html", base + "345.html"},
      {"parent folder", base, "../11/1.html", "http://www.example.com/book/11/1.html"},
      {"absolute link to another host", base, "href=\"https://other.org/x/1.html\"",
       "https://other.org/x/1.html"},
      {"protocol-relative link", "https://book.example.com/info/1",
       "href=\"//read.example.com/chapter/ab/cd\"", "https://read.example.com/chapter/ab/cd"},
      {"path with an l before its end", base, "/novel/1.html",
       "http://www.example.com/novel/1.html"},
      {"&amp; in the query", base, "<a href=\"read.php?id=1&amp;page=2\">",
       base + "read.php?id=1&page=2"},
      {"fragment dropped", base, "/book/12/9.html#top", base + "9.html"},
      {"fragment only names the catalog page", "http://h.com/b/index.php?p=1#list",
       "href=\"#top\"", "http://h.com/b/index.php?p=1"},
      {"bare match cut at quote", base, "\"/book/12/5.html\">Five</a>", base + "5.html"},
      {"bare match with white space around", base, " \t/book/12/6.html \r\n", base + "6.html"},
      {"spaces inside a quoted value trimmed", base, "href=\" 4.html \"", base + "4.html"},
      {"query-only link", "http://h.com/list.php?p=1", "href=?p=2", "http://h.com/list.php?p=2"},
      {"catalog address trimmed", "  http://h.com/b/\r\n", "1.html", "http://h.com/b/1.html"},
      {"port kept", "http://127.0.0.1:8080/book/", "/book/1.html",
       "http://127.0.0.1:8080/book/1.html"},
      // 0x81 0x68 is one GBK character whose trail byte is the letter h.
      {"h inside a double-byte character is no href", base,
       "\x81href=/bad.html href=/book/12/2.html", base + "2.html"},
      {"empty match", base, "", ""},
      {"only quotes and spaces", base, "\" ' \"", ""},
      {"empty href", base, "<a href=\"\">x</a>", ""},
      {"javascript link", base, "href=\"javascript:void(0)\"", ""},
      {"mail link", base, "href=\"mailto:a@example.com\"", ""},
      {"ftp link", base, "href=\"ftp://example.com/1.txt\"", ""},
      {"catalog address without scheme", "www.example.com/book/", "1.html", ""},
      {"catalog address with another scheme", "ftp://example.com/book/", "1.html", ""},
  };
  // Each mismatch is reported under its case name, and a failed case does not stop the ones after
  // it.
  for (const LinkCase& c : cases) {
    EXPECT_EQ(ChapterAddress(c.catalog, c.match), c.address) << c.name;
  }
}

// The old way: scheme prefix + host + "/" + the match from its first "/" up
// to the first "l" + "l".
std::string CutAtL(std::string_view catalog, std::string_view match) {
  return "h" + ExtractBetween(catalog, "h", "/") + "//" + ExtractBetween(catalog, "//", "/") +
         "/" + ExtractBetween(match, "/", "l") + "l";
}

// Wherever cutting at the first "l" gave the linked page (a root path whose
// only "l" is its last letter), the address stays the same.
TEST(ChapterAddressTest, AgreesWithTheCutWhereTheCutWasRight) {
  const std::string pages = test::RealworldDir();
  // Without the saved pages the test is skipped rather than failed.
  if (pages.empty()) GTEST_SKIP() << test::RealworldMissing();
  std::string page = test::ReadBytes(pages + "/catalog/biquge-com-tw-gbk-catalog.html");
  ASSERT_FALSE(page.empty());
  const std::string catalog = "http://www.biquge.com.tw/17_17275/";
  // Only anchors inside the chapter list region are compared, so links elsewhere on the page do
  // not count.
  std::string region = ExtractBetween(page, "<div id=\"list\">", "</dl>");
  int compared = 0;
  // The "++at" makes the next search start after the anchor just found.
  for (size_t at = 0; (at = region.find("<a href=\"/", at)) != std::string::npos; ++at) {
    std::string anchor = region.substr(at, region.find("</a>", at) + 4 - at);
    std::string path = ExtractBetween(anchor, "href=\"", "\"");
    // This asserts the premise: the only "l" in the path is its last byte, so the cut at the first
    // "l" keeps the whole path. If an anchor broke this, the test would stop here instead of
    // reporting a misleading difference.
    ASSERT_EQ(path.find('l'), path.size() - 1) << anchor;
    EXPECT_EQ(ChapterAddress(catalog, anchor), CutAtL(catalog, anchor)) << anchor;
    ++compared;
  }
  // The fixed count proves the region held all the expected anchors. An empty or changed region
  // cannot pass by comparing nothing.
  EXPECT_EQ(compared, 821);
}

TEST(ChapterAddressTest, LinkFromMatchDecodesOnlyAmp) {
  // "&lt;" is left as it is, and "&amp;amp;" loses only one level.
  EXPECT_EQ(LinkFromMatch("href='a.php?x=1&amp;y=2&lt;&amp;amp;'"), "a.php?x=1&y=2&lt;&amp;");
}

}  // namespace
}  // namespace marrowleaf
