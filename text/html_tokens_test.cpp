/*
 * Checks the HTML reader on small handwritten pages. Show prints the bare tokens from
 * TokenizeHtml, and Owners prints the element ParseHtml gives each text token. Two more tests read
 * attributes from one tag and push the tree past kMaxHtmlDepth. Each table case compares one
 * printed string, so a failing case shows the whole token or owner list at once.
 */
#include "text/html_tokens.h"

#include <gtest/gtest.h>

#include <string>

#include "text/byte_text.h"

namespace marrowleaf {
namespace {

// The tokens of `page` in a short form: T"text", <name attr=value ...>,
// </name>, C"comment", D"declaration", R"raw text"; a "/" before ">" marks a
// self-closing tag. Names are shown in lower case, attribute values as the
// page holds them.
std::string Show(std::string_view page) {
  std::string out;
  HtmlDocument doc;
  // Only the tokenizer runs here, so the document is filled in by hand. The page must be set,
  // since Bytes takes the last token's end from the page size.
  doc.page = page;
  doc.tokens = TokenizeHtml(page);
  for (const HtmlToken& token : doc.tokens) {
    // Name keeps unknown names as the page writes them, so they are lowered here too: "<X-Box"
    // prints as "<x-box".
    const std::string name = AsciiLower(doc.Name(token));
    std::string_view bytes = doc.Bytes(token);
    if (!out.empty()) out += ' ';
    switch (token.kind) {
      case HtmlTokenKind::kText: out += "T\"" + std::string(bytes) + "\""; break;
      case HtmlTokenKind::kComment: out += "C\"" + std::string(bytes) + "\""; break;
      case HtmlTokenKind::kDeclaration: out += "D\"" + std::string(bytes) + "\""; break;
      case HtmlTokenKind::kRawText: out += "R\"" + std::string(bytes) + "\""; break;
      case HtmlTokenKind::kEndTag: out += "</" + name + ">"; break;
      case HtmlTokenKind::kStartTag:
        out += "<" + name;
        for (const HtmlAttribute& a : doc.Attributes(token)) {
          // The value span leaves out the quotes and is empty when there is no value, so "hidden"
          // prints as "hidden=".
          out += " " + AsciiLower(a.name) + "=" +
                 std::string(page.substr(a.value_begin, a.value_end - a.value_begin));
        }
        out += token.self_closing ? "/>" : ">";
        break;
    }
  }
  return out;
}

TEST(HtmlTokensTest, ReadsPagesAsBrowsersDo) {
  struct Case {
    const char* name;
    std::string page;
    std::string tokens;
  } cases[] = {
      {"plain tags and text", "<div id=\"a\">x</div>", "<div id=a> T\"x\" </div>"},
      {"tag names and attribute names lower-cased", "<DIV Class='c'>", "<div class=c>"},
      {"unquoted attributes end at a blank or >", "<a href=/b/1.html title=x>",
       "<a href=/b/1.html title=x>"},
      {"blanks around = and an attribute without value",
       "<a href\r\n=\r\n\"/1.html\" hidden>", "<a href=/1.html hidden=>"},
      {"quoted > stays in the value", "<a title=\"a>b\">c", "<a title=a>b> T\"c\""},
      {"self-closing", "<br/><img src=x />", "<br/> <img src=x/>"},
      {"script is raw text up to its own end tag",
       "<script>if (a<b) x='</div>';</script>y", "<script> R\"if (a<b) x='</div>';\" </script> T\"y\""},
      {"raw text ends only at its name, any case", "<style>p{}</styles></STYLE>",
       "<style> R\"p{}</styles>\" </style>"},
      {"title and textarea are raw text", "<title>a<b></title><textarea><p></textarea>",
       "<title> R\"a<b>\" </title> <textarea> R\"<p>\" </textarea>"},
      {"raw text left open runs to the end", "<script>x<p>y", "<script> R\"x<p>y\""},
      {"comments, bogus comments, declarations",
       "<!-- a -- b --><!DOCTYPE html><?xml v?></ x></>",
       "C\"<!-- a -- b -->\" D\"<!DOCTYPE html>\" D\"<?xml v?>\" C\"</ x>\" C\"</>\""},
      {"comment left open runs to the end", "a<!-- b", "T\"a\" C\"<!-- b\""},
      {"tag left open runs to the end", "a<font color=\"red", "T\"a\" <font color=red>"},
      {"a < that starts no tag is text", "1 < 2 <3 <", "T\"1 < 2 <3 <\""},
      {"an end-tag opener at the very end is text", "a</", "T\"a</\""},
      {"names the reader does not know", "<X-Box Data-A=1>b</x-box>", "<x-box data-a=1> T\"b\" </x-box>"},
  };
  // One loop runs every case, so the case name goes on the failure message.
  for (const Case& c : cases) EXPECT_EQ(Show(c.page), c.tokens) << c.name;
}

// The element around each text token, as "name@depth" (top level: "-").
std::string Owners(std::string_view page) {
  HtmlDocument doc = ParseHtml(page);
  std::string out;
  for (const HtmlToken& token : doc.tokens) {
    if (token.kind != HtmlTokenKind::kText) continue;
    if (!out.empty()) out += ' ';
    // A text token's element is the innermost open element; -1 means top level and prints as "-".
    const HtmlElement* e = token.element < 0 ? nullptr : &doc.elements[static_cast<size_t>(token.element)];
    out += std::string(doc.Bytes(token)) + ":" +
           (e ? std::string(doc.Name(*e)) + "@" + std::to_string(e->depth) : std::string("-"));
  }
  return out;
}

// In "<div><b><i>a</div>b", the end tag closes i and b along with the div, so b lands at top
// level. In "<div><p>a<div>b</div></div>", the inner div first closes p, so both sit at depth 1.
TEST(HtmlTokensTest, BuildsTheTreeBrowsersWould) {
  struct Case {
    const char* name;
    std::string page;
    std::string owners;
  } cases[] = {
      {"list items close open siblings", "<ul><li>a<li>b</ul>c", "a:li@1 b:li@1 c:-"},
      {"a block closes an open paragraph", "<div><p>a<div>b</div></div>", "a:p@1 b:div@1"},
      {"an end tag with nothing open is ignored", "<div>a</span>b</div>", "a:div@0 b:div@0"},
      {"an end tag closes what is open above its element", "<div><b><i>a</div>b",
       "a:i@2 b:-"},
      {"links close an open link", "<div><a>a<a>b</div>", "a:a@1 b:a@1"},
      {"void elements hold nothing", "<p>a<br>b</p>", "a:p@0 b:p@0"},
      {"unknown names close theirs in any case", "<X-Box>a<x-boxes>b</x-BOX>c",
       "a:X-Box@0 b:x-boxes@1 c:-"},
      {"known names in any case", "<DIV><P>a</p>b</Div>c", "a:p@1 b:div@0 c:-"},
  };
  for (const Case& c : cases) EXPECT_EQ(Owners(c.page), c.owners) << c.name;
}

TEST(HtmlTokensTest, ReadsAttributesFromTheTagWhenAsked) {
  const std::string page = "<a Title='x>y' HREF = \"/1.html\" href=/2.html hidden></a>";
  HtmlDocument doc = ParseHtml(page);
  ASSERT_EQ(doc.tokens.size(), 2u);
  const HtmlToken& tag = doc.tokens[0];
  // The quoted ">" in Title does not end the tag. The tag ends where the next token, "</a>",
  // begins.
  EXPECT_EQ(doc.End(tag), page.find("</a>"));
  // The first of a name counts, in any case; the spans are the page's.
  HtmlAttribute href;
  ASSERT_TRUE(doc.FindAttribute(tag, "href", &href));
  // The span runs from the name through the closing quote, with the blanks around "=" included.
  // The later lower-case href is passed over.
  EXPECT_EQ(doc.Span(href.begin, href.end), "HREF = \"/1.html\"");
  EXPECT_EQ(doc.Span(href.value_begin, href.value_end), "/1.html");
  EXPECT_EQ(href.quote, '"');
  EXPECT_EQ(doc.AttributeValue(tag, "title"), "x>y");
  // A valueless attribute is still found, but its value is empty.
  EXPECT_EQ(doc.AttributeValue(tag, "hidden"), "");
  EXPECT_FALSE(doc.FindAttribute(tag, "src", &href));
  // Duplicates are all listed: Title, HREF, href and hidden.
  EXPECT_EQ(doc.Attributes(tag).size(), 4u);
  // An end tag has none.
  EXPECT_TRUE(doc.Attributes(doc.tokens[1]).empty());
}

// A page of elements never closed keeps a tree no deeper than the limit, so
// every walk up it stays short.
TEST(HtmlTokensTest, NestingNeverGoesPastTheLimit) {
  std::string page;
  // Each round opens a div and a link and closes neither, so the nesting would keep growing
  // without the limit.
  for (int i = 0; i < 3000; ++i) page += "<div><a href=\"/" + std::to_string(i) + ".html\">x";
  HtmlDocument doc = ParseHtml(page);
  // The page has 3000 rounds of two start tags each. Capping the depth still makes an element of
  // every start tag.
  ASSERT_EQ(doc.elements.size(), 6000u);
  int deepest = 0;
  for (const HtmlElement& e : doc.elements) deepest = std::max<int>(deepest, e.depth);
  // Depth counts from 0, so the deepest depth kept is 511.
  EXPECT_EQ(deepest, kMaxHtmlDepth - 1);
  // Every byte is still covered, in order.
  size_t at = 0;
  // Each token must begin where the one before ended, starting at 0, so there is no gap or
  // overlap.
  for (const HtmlToken& token : doc.tokens) {
    EXPECT_EQ(token.begin, at);
    at = doc.End(token);
  }
  // The last token ends at the page's end, since this page is far below kMaxHtmlBytes.
  EXPECT_EQ(at, page.size());
}

}  // namespace
}  // namespace marrowleaf
