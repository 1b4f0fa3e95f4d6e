// The XHTML side of an EPUB chapter: texts made safe for XML, escaped, and a
// well-formed XHTML document of a heading and paragraphs (the paragraphs come
// from HtmlParagraphs in text/html_text.h). Texts here are UTF-8.
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_XHTML_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_XHTML_H_

#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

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
