// Turning the HTML-ish text cut from a chapter page into what a reader of an
// EPUB wants: plain paragraphs, and a well-formed XHTML document holding
// them. Texts here are UTF-8.
//
// The page text is read the way a browser reads it, but only for what is
// visible: line breaks, runs of <br>, and block tags (<p>, <div>, <li>, ...)
// end a paragraph; other tags are dropped, keeping the text they enclose;
// <script>, <style>, <noscript> and <template> are dropped whole, and so are
// comments and declarations; character references are decoded (the HTML
// named ones, and numeric ones); a "<" or "&" that starts no markup is text.
// A tag or comment left open at the end of the text is dropped up to the end,
// so tag text never reaches the reader. Malformed UTF-8 becomes U+FFFD and
// characters XML does not allow are dropped.
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_XHTML_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_XHTML_H_

#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// The paragraphs of a page text, as plain text (not escaped), each trimmed of
// spaces (ASCII, no-break and full-width) and tabs; empty ones are left out.
std::vector<std::string> HtmlParagraphs(std::string_view utf8);

// A title's plain text: the paragraphs of HtmlParagraphs joined by one space.
std::string HtmlInlineText(std::string_view utf8);

// `utf8` made safe for XML text: malformed UTF-8 becomes U+FFFD, line breaks
// become spaces, other characters XML does not allow are dropped. Not escaped.
std::string CleanXmlText(std::string_view utf8);

// `text` escaped for XML character data and attribute values (&, <, >, ").
// `text` must be well-formed UTF-8 without characters XML forbids, as the two
// functions above give.
std::string EscapeXml(std::string_view text);

// A complete XHTML 5 document (UTF-8, language zh) with `heading` as its
// title and <h2>, then one <p> per paragraph. `stylesheet` is a relative
// address of a style sheet, or empty for none. Texts are plain, not escaped.
std::string XhtmlDocument(std::string_view heading, const std::vector<std::string>& paragraphs,
                          std::string_view stylesheet = {});

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_XHTML_H_
