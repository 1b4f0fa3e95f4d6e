// The program's one HTML reader: tokens with exact byte offsets into a page
// text, and a light element tree over them. Nothing is rewritten, so a marker
// taken from a token's bytes is a literal of the page. The reader looks only
// at bytes below 0x80, and its delimiters ("<", ">", "=", quotes, blanks) are
// all below 0x40, so they are never the trail byte of a double-byte GBK
// character nor part of a multi-byte UTF-8 one: it reads GBK (the page text
// as the download sees it) and UTF-8 alike.
//
// Both steps take time linear in the page: every scan moves forward, and the
// element tree is at most kMaxHtmlDepth deep (as in browsers, an element
// opened deeper closes the innermost one first), so no walk up the tree or
// down the open elements is longer than that.
#ifndef MARROWLEAF_TEXT_HTML_TOKENS_H_
#define MARROWLEAF_TEXT_HTML_TOKENS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// Offsets into a page are kept in 32 bits, which keeps the tokens of a big
// page small; the reader reads at most the first kMaxHtmlBytes of a page.
constexpr size_t kMaxHtmlBytes = 0xFFFFFFF0u;

// An attribute of a start tag, read from the tag's bytes when asked for
// (the reader keeps no attribute tables).
struct HtmlAttribute {
  std::string_view name;     // as the page writes it (compare ignoring case)
  uint32_t begin = 0;        // the whole attribute, name to value's end (quote included)
  uint32_t end = 0;
  uint32_t value_begin = 0;  // the value without its quotes (empty span when none)
  uint32_t value_end = 0;
  char quote = 0;            // '"', '\'' or 0 (unquoted or no value)
};

enum class HtmlTokenKind : uint8_t {
  kText,
  kStartTag,
  kEndTag,
  kComment,      // <!-- ... -->, also a bogus "</ ...>"
  kDeclaration,  // <!DOCTYPE ...>, <?xml ...?>
  kRawText,      // the content of script, style, title, textarea, noscript, xmp
};

// A tag's name as the reader keeps it: the number of a name it knows
// (HtmlElementTraits' table), or kHtmlOtherName for a tag of any other name
// and for tokens that are not tags; the name itself is then read from the
// tag's bytes.
using HtmlNameId = uint16_t;
constexpr HtmlNameId kHtmlOtherName = 0;

// The names the reader knows number fewer than this (a token keeps the
// number in 12 bits).
constexpr HtmlNameId kHtmlNameLimit = 1 << 12;

// 10 bytes: pages with a tag every few bytes have as many tokens. A token
// keeps only where it begins: the tokens of a page cover it without a gap,
// so each one ends where the next begins (the last at the end of the page
// read), and HtmlDocument::End tells it. Packed to 2-byte alignment; its
// fields are read by value (a reference to one does not bind).
struct __attribute__((packed, aligned(2))) HtmlToken {
  uint32_t begin = 0;  // byte offset into the page
  // Start tag: the element it opens. End tag: the element it closed (-1
  // when it closed none). Other tokens: the innermost open element (-1 at
  // top level).
  int32_t element = -1;
  HtmlTokenKind kind : 3 = HtmlTokenKind::kText;
  bool self_closing : 1 = false;  // "/>"
  HtmlNameId name : 12 = kHtmlOtherName;
};

// 14 bytes, nearly as small as the tokens; its name is its start tag's.
struct __attribute__((packed, aligned(2))) HtmlElement {
  int32_t parent = -1;
  int32_t start_token = 0;
  int32_t last_token = 0;  // the last token inside it (start_token when empty)
  uint16_t depth : 15 = 0;  // 0 at top level (at most kMaxHtmlDepth - 1)
  uint16_t has_end_tag : 1 = 0;

  // Its end tag: the token after the last one inside it; -1 when closed
  // without one.
  int EndToken() const { return has_end_tag ? last_token + 1 : -1; }
};

// Where token `token` of `tokens`, the tokens of `page`, ends.
inline uint32_t HtmlTokenEnd(const std::vector<HtmlToken>& tokens, size_t token,
                             std::string_view page) {
  return token + 1 < tokens.size() ? tokens[token + 1].begin
                                   : static_cast<uint32_t>(std::min(page.size(), kMaxHtmlBytes));
}

struct HtmlDocument {
  std::string_view page;  // the page the offsets refer to (not owned)
  std::vector<HtmlToken> tokens;
  std::vector<HtmlElement> elements;

  // A tag's name: lower case when the reader knows it, else as the page
  // writes it; empty for tokens that are not tags.
  std::string_view Name(const HtmlToken& token) const;
  std::string_view Name(const HtmlElement& element) const {
    return Name(tokens[static_cast<size_t>(element.start_token)]);
  }
  const HtmlElement& Element(int element) const { return elements[static_cast<size_t>(element)]; }
  const HtmlToken& Token(int token) const { return tokens[static_cast<size_t>(token)]; }
  // Where a token of `tokens` (a reference into it, not a copy) ends.
  uint32_t End(const HtmlToken& token) const {
    return TokenEnd(static_cast<size_t>(&token - tokens.data()));
  }
  uint32_t TokenEnd(size_t token) const { return HtmlTokenEnd(tokens, token, page); }
  // The nearest ancestor-or-self that is not inline (-1 for none).
  int Owner(int element) const;
  // Is the element inline (its text belongs to the enclosing block)?
  bool IsInline(int element) const;
  // Is `inner` `outer` or inside it?
  bool Contains(int outer, int inner) const;
  // The lowest element holding both (-1 for none).
  int CommonAncestor(int a, int b) const;
  // Byte span of an element's content: after its start tag, up to its end
  // tag (or up to the token that ended it).
  size_t InnerBegin(int element) const;
  size_t InnerEnd(int element) const;
  // Byte span of the element with its tags.
  size_t OuterEnd(int element) const;
  // The bytes of a token or a span.
  std::string_view Bytes(const HtmlToken& token) const {
    return page.substr(token.begin, End(token) - token.begin);
  }
  std::string_view Span(size_t begin, size_t end) const {
    return page.substr(begin, end - begin);
  }
  // The attributes of a start tag in order (none for other tokens), read
  // from its bytes: time linear in the tag.
  std::vector<HtmlAttribute> Attributes(const HtmlToken& token) const;
  // The first attribute of a start tag named `name` (lower case; the page's
  // may be in any case); false when there is none.
  bool FindAttribute(const HtmlToken& token, std::string_view name, HtmlAttribute* found) const;
  std::string_view AttributeValue(const HtmlToken& token, std::string_view name) const;
};

// A tag's name (see HtmlDocument::Name) in `page`, the tag's page.
std::string_view HtmlTagName(std::string_view page, const HtmlToken& token);

// The tokens of `page` in order; they cover every byte (of the first
// kMaxHtmlBytes).
std::vector<HtmlToken> TokenizeHtml(std::string_view page);

// The deepest element nesting the tree keeps.
constexpr int kMaxHtmlDepth = 512;

// Tokens and elements of `page`, which must outlive the document.
HtmlDocument ParseHtml(std::string_view page);

// What the reader knows of an element by its (lower-case) name; a set of
// these bits, 0 for names it does not know.
enum HtmlElementTrait : unsigned {
  kHtmlVoid = 1,             // has no content and no end tag (br, img, meta)
  kHtmlRawText = 2,          // its content is one raw token up to its end tag
  kHtmlClosesParagraph = 4,  // its start tag ends an open <p>
  kHtmlInline = 8,           // its text belongs to the block around it
  kHtmlBreaksText = 16,      // its tags end a paragraph of the visible text
  kHtmlHidden = 32,          // its content is never shown as text
};
unsigned HtmlElementTraits(std::string_view name);
unsigned HtmlElementTraits(HtmlNameId name);

// Is the element named `name` inline (its text belongs to the block around
// it)? Paragraphs and line breaks count as inline: a chapter's text box
// holds them.
bool IsInlineTagName(std::string_view name);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_HTML_TOKENS_H_
