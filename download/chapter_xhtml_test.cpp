/*
 * Checks with libxml2 that XhtmlDocument stays well-formed XML whatever markup a page holds, and
 * that the heading and paragraphs are escaped where they stand. Each hostile page first goes
 * through HtmlInlineText and HtmlParagraphs, as EPUB chapter pages do.
 */
#include "download/chapter_xhtml.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "text/html_text.h"

namespace marrowleaf {
namespace {

// True when `document` is well-formed XML; *why says what the parser found.
bool WellFormed(const std::string& document, std::string* why) {
  // Network access and error printing are switched off; the last error is read back instead.
  xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "chapter.xhtml",
                                "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    const xmlError* error = xmlGetLastError();
    *why = error != nullptr && error->message != nullptr ? error->message : "not well-formed";
    return false;
  }
  xmlFreeDoc(doc);
  return true;
}

// Whatever the page holds, the document is well-formed and shows no markup.
TEST(XhtmlDocumentTest, AlwaysWellFormed) {
  // Unclosed tags, stray ampersands, CDATA ends, a NUL byte, references to noncharacters, invalid
  // UTF-8 bytes, bad references and a run of 20000 angle brackets.
  const std::string hostile[] = {
      "<p>一</p><p>二", "a < b && c > d", "]]>", "<![CDATA[x]]>", "&lt;script&gt;",
      "\"quotes\" & 'apostrophes'", std::string("nul\0byte", 8), "&#xFFFE;&#xFFFF;&#x1F600;",
      "<title>x</title></body></html>", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
      "<a href='x'>&foo;&#x;&#;</a>", "<p>" + std::string(20000, '<') + "</p>",
  };
  for (const std::string& html : hostile) {
    std::string document = XhtmlDocument(HtmlInlineText(html), HtmlParagraphs(html), "../s.css");
    std::string why;
    EXPECT_TRUE(WellFormed(document, &why)) << why << "\n" << document.substr(0, 400);
  }
  // Called without a style sheet, so no link element is written. The exact escaped title, heading
  // and paragraph lines are looked for.
  std::string document = XhtmlDocument("第1章 <A&B>", {"x < y & z", "\"q\""});
  EXPECT_NE(document.find("<title>第1章 &lt;A&amp;B&gt;</title>"), std::string::npos) << document;
  EXPECT_NE(document.find("<h2>第1章 &lt;A&amp;B&gt;</h2>"), std::string::npos) << document;
  EXPECT_NE(document.find("<p>x &lt; y &amp; z</p>\n<p>&quot;q&quot;</p>"), std::string::npos)
      << document;
}

}  // namespace
}  // namespace marrowleaf
