#include "download/chapter_xhtml.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace marrowleaf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Characters kept in XML text: XML 1.0's Char production without the C0 and
// C1 controls (tab aside; line breaks never get this far).
bool IsKeptChar(char32_t c) {
  if (c == '\t') return true;
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return c <= 0x10FFFF;
}

void AppendUtf8(char32_t c, std::string* out) {
  if (!IsKeptChar(c)) return;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The code point starting at `*at`, which moves past it; a malformed sequence
// gives U+FFFD and moves one byte.
char32_t NextCodePoint(std::string_view text, size_t* at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t i = *at;
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    *at = i + 1;
    return lead;
  }
  size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (lead >= 0xF5) length = 0;
  char32_t c = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
  if (length == 0 || i + length > text.size()) {
    *at = i + 1;
    return kReplacement;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      *at = i + 1;
      return kReplacement;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  static constexpr std::array<char32_t, 5> kSmallest = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    *at = i + 1;
    return kReplacement;
  }
  *at = i + length;
  return c;
}

// Tags that end a paragraph where they open or close.
bool IsBlockTag(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "address", "article", "aside", "blockquote", "br", "center", "dd", "div",
      "dl", "dt", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6",
      "header", "hr", "li", "main", "nav", "ol", "p", "pre", "section", "table",
      "tbody", "td", "th", "thead", "tr", "ul"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

// Elements whose content is never shown as text.
bool IsHiddenElement(std::string_view name) {
  return name == "script" || name == "style" || name == "noscript" || name == "template";
}

// Position of the first ASCII-case-insensitive occurrence of `needle` (lower
// case) in `text` at or after `from`, or npos.
size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && Lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Past the '>' that ends a tag whose name ends at `at`, minding quoted
// attribute values; npos when the tag never ends.
size_t TagEnd(std::string_view text, size_t at, bool* self_closing) {
  char quote = 0;
  char previous = 0;
  for (size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if ((c == '"' || c == '\'') && previous == '=') {
      quote = c;
    } else if (c == '>') {
      *self_closing = previous == '/';
      return i + 1;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') previous = c;
  }
  return std::string_view::npos;
}

// A character reference starting at the '&' at `at`: its code point (0 when
// it is none) and the position after it.
char32_t CharacterReference(std::string_view text, size_t at, size_t* end) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    ++i;
    bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    size_t digits = i;
    uint32_t value = 0;
    bool too_big = false;
    while (i < text.size() && (hex ? IsHexDigit(text[i]) : IsAsciiDigit(text[i]))) {
      char c = Lower(text[i]);
      uint32_t digit = IsAsciiDigit(c) ? static_cast<uint32_t>(c - '0')
                                       : static_cast<uint32_t>(c - 'a' + 10);
      if (value > 0x10FFFF) too_big = true;
      else value = value * (hex ? 16 : 10) + digit;
      ++i;
    }
    if (i == digits) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    *end = i;
    if (too_big || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
      return kReplacement;
    }
    return value;
  }
  size_t name_start = i;
  while (i < text.size() && (IsAsciiAlpha(text[i]) || IsAsciiDigit(text[i])) &&
         i - name_start < 32) {
    ++i;
  }
  if (i == name_start) return 0;
  auto lookup = [&](size_t length) {
    std::string name(text.substr(name_start, length));
    return htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  };
  if (i < text.size() && text[i] == ';') {
    if (const htmlEntityDesc* entity = lookup(i - name_start)) {
      *end = i + 1;
      return entity->value;
    }
  }
  // Otherwise the longest name that starts the run counts, but only among the
  // old Latin-1 names, as browsers read "&nbsp" or "&copy2".
  for (size_t length = i - name_start; length >= 2; --length) {
    const htmlEntityDesc* entity = lookup(length);
    if (entity != nullptr && entity->value <= 0xFF) {
      *end = name_start + length;
      return entity->value;
    }
  }
  return 0;
}

class ParagraphBuilder {
 public:
  void Text(char32_t c) { AppendUtf8(c, &current_); }
  void Break() {
    std::string trimmed = Trim(current_);
    if (!trimmed.empty()) paragraphs_.push_back(std::move(trimmed));
    current_.clear();
  }
  std::vector<std::string> Take() {
    Break();
    return std::move(paragraphs_);
  }

 private:
  // Trims ASCII spaces, tabs, U+00A0 and U+3000 at both ends.
  static std::string Trim(const std::string& text) {
    static constexpr std::string_view kSpaces[] = {" ", "\t", "\xC2\xA0", "\xE3\x80\x80"};
    std::string_view view = text;
    for (bool changed = true; changed;) {
      changed = false;
      for (std::string_view space : kSpaces) {
        if (view.starts_with(space)) view.remove_prefix(space.size()), changed = true;
        if (view.ends_with(space)) view.remove_suffix(space.size()), changed = true;
      }
    }
    return std::string(view);
  }

  std::string current_;
  std::vector<std::string> paragraphs_;
};

// Reads the markup starting at the '<' at `at`. Returns the position after
// it, or `at` when the '<' starts no markup and is text.
size_t Markup(std::string_view text, size_t at, ParagraphBuilder* out) {
  const size_t n = text.size();
  size_t i = at + 1;
  if (i >= n) return at;
  char next = text[i];
  if (text.substr(at, 4) == "<!--") {
    size_t close = text.find("-->", at + 4);
    return close == std::string_view::npos ? n : close + 3;
  }
  if (next == '!' || next == '?') {
    size_t close = text.find('>', i);
    return close == std::string_view::npos ? n : close + 1;
  }
  bool end_tag = next == '/';
  if (end_tag) {
    ++i;
    if (i >= n) return at;
    if (text[i] == '>') return i + 1;  // "</>" is dropped
    if (!IsAsciiAlpha(text[i])) {
      size_t close = text.find('>', i);
      return close == std::string_view::npos ? n : close + 1;
    }
  } else if (!IsAsciiAlpha(next)) {
    return at;
  }
  size_t name_start = i;
  while (i < n && text[i] != '>' && text[i] != '/' && text[i] != ' ' && text[i] != '\t' &&
         text[i] != '\r' && text[i] != '\n') {
    ++i;
  }
  std::string name(text.substr(name_start, i - name_start));
  for (char& c : name) c = Lower(c);
  bool self_closing = false;
  size_t after = TagEnd(text, i, &self_closing);
  if (after == std::string_view::npos) return n;
  if (IsBlockTag(name)) out->Break();
  if (!end_tag && !self_closing && IsHiddenElement(name)) {
    size_t close = FindNoCase(text, "</" + name, after);
    if (close == std::string_view::npos) return n;
    size_t close_end = text.find('>', close);
    return close_end == std::string_view::npos ? n : close_end + 1;
  }
  return after;
}

}  // namespace

std::vector<std::string> HtmlParagraphs(std::string_view utf8) {
  ParagraphBuilder out;
  size_t i = 0;
  while (i < utf8.size()) {
    char c = utf8[i];
    if (c == '<') {
      size_t after = Markup(utf8, i, &out);
      if (after != i) {
        i = after;
        continue;
      }
      out.Text('<');
      ++i;
    } else if (c == '&') {
      size_t end = i + 1;
      char32_t value = CharacterReference(utf8, i, &end);
      if (value == 0) {
        out.Text('&');
        ++i;
      } else {
        if (value == '\r' || value == '\n') out.Break();
        else out.Text(value);
        i = end;
      }
    } else if (c == '\r' || c == '\n') {
      out.Break();
      ++i;
    } else {
      out.Text(NextCodePoint(utf8, &i));
    }
  }
  return out.Take();
}

std::string HtmlInlineText(std::string_view utf8) {
  std::string text;
  for (const std::string& paragraph : HtmlParagraphs(utf8)) {
    if (!text.empty()) text += ' ';
    text += paragraph;
  }
  return text;
}

std::string CleanXmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = NextCodePoint(utf8, &i);
    AppendUtf8(c == '\r' || c == '\n' ? U' ' : c, &out);
  }
  return out;
}

std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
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
