/*
 * Turns UTF-8 chapter texts into XML. CleanXmlText repairs and filters characters, and EscapeXml
 * replaces the markup characters. XhtmlDocument escapes the heading and every paragraph itself
 * while it assembles a chapter page, so callers pass plain text.
 */
#include "download/chapter_xhtml.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "text/html_text.h"

namespace marrowleaf {

std::string CleanXmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    UChar32 c = 0;
    // Each malformed sequence moves i past it and yields U+FFFD. CR and LF are passed on as
    // spaces; every other code point goes to AppendTextCharacter.
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(utf8.data()), i, utf8.size(), c);
    AppendTextCharacter(c == '\r' || c == '\n' ? U' ' : static_cast<char32_t>(c), &out);
  }
  return out;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    // Apostrophes pass unchanged; every attribute this file writes is double-quoted.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string XhtmlDocument(std::string_view heading, const std::vector<std::string>& paragraphs,
                          std::string_view stylesheet) {
  // Escaped once and used for both <title> and <h2>. StoredHeading in the EPUB code reads this
  // escaped form back from <title>.
  std::string title = EscapeXml(heading);
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE html>\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"zh\" xml:lang=\"zh\">\n"
      "<head>\n<title>" + title + "</title>\n";
  if (!stylesheet.empty()) {
    doc += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + EscapeXml(stylesheet) +
           "\"/>\n";
  }
  doc += "</head>\n<body>\n<h2>" + title + "</h2>\n";
  for (const std::string& paragraph : paragraphs) {
    doc += "<p>" + EscapeXml(paragraph) + "</p>\n";
  }
  doc += "</body>\n</html>\n";
  return doc;
}

}  // namespace marrowleaf
