/*
 * Finds a catalog page's book name and author in one walk over its start tags. The first <h1>
 * gives a fallback title, and <meta> tags keyed by property, or else by name, give the two fields.
 */
#include "download/book_meta.h"

#include "text/byte_text.h"
#include "text/gbk.h"
#include "text/html_text.h"
#include "text/html_tokens.h"

namespace marrowleaf {

namespace {

// A GBK piece of markup as one line of plain GBK text.
std::string PlainText(std::string_view gbk_html) {
  // The markup goes to UTF-8 for HtmlInlineText and then back to GBK.
  return Utf8ToGbk(HtmlInlineText(GbkToUtf8(gbk_html)));
}

}  // namespace

BookMeta ReadBookMeta(std::string_view page) {
  BookMeta meta;
  std::string heading;
  bool heading_seen = false;
  HtmlDocument doc = ParseHtml(page);
  for (const HtmlToken& token : doc.tokens) {
    if (token.kind != HtmlTokenKind::kStartTag) continue;
    if (doc.Name(token) == "h1" && !heading_seen) {
      heading_seen = true;
      heading = PlainText(doc.Span(doc.InnerBegin(token.element), doc.InnerEnd(token.element)));
      continue;
    }
    if (doc.Name(token) != "meta") continue;
    std::string_view key = doc.AttributeValue(token, "property");
    if (key.empty()) key = doc.AttributeValue(token, "name");
    const std::string lower = AsciiLower(key);
    std::string* field = lower == "og:novel:book_name" ? &meta.title
                         : lower == "og:novel:author"  ? &meta.author
                                                       : nullptr;
    // The first such meta with non-empty content fills a field; later ones are ignored.
    if (field != nullptr && field->empty()) {
      *field = PlainText(doc.AttributeValue(token, "content"));
    }
  }
  // The <h1> stands in only for the title; a missing author stays empty.
  if (meta.title.empty()) meta.title = std::move(heading);
  return meta;
}

}  // namespace marrowleaf
