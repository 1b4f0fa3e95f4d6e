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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// Offsets into a page are kept in 32 bits, which keeps the tokens of a big
// page small; the reader reads at most the first kMaxHtmlBytes of a page.
constexpr size_t kMaxHtmlBytes = 0xFFFFFFF0u;

struct HtmlAttribute {
  std::string name;          // lower case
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

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::kText;
  bool self_closing = false;  // "/>"
  // Start tag: the element it opens. End tag: the element it closed (-1
  // when it closed none). Other tokens: the innermost open element (-1 at
  // top level).
  int element = -1;
  uint32_t begin = 0;  // byte offsets into the page, [begin, end)
  uint32_t end = 0;
  std::string name;  // tags: the name in lower case
  std::vector<HtmlAttribute> attributes;
};

struct HtmlElement {
  std::string name;   // lower case
  int parent = -1;
  int depth = 0;      // 0 at top level
  int start_token = 0;
  int end_token = -1;  // its end tag; -1 when closed without one
  int last_token = 0;  // the last token inside it (start_token when empty)
  bool is_inline = false;  // inline: its text belongs to the enclosing block
};

struct HtmlDocument {
  std::string_view page;  // the page the offsets refer to (not owned)
  std::vector<HtmlToken> tokens;
  std::vector<HtmlElement> elements;

  // The nearest ancestor-or-self that is not inline (-1 for none).
  int Owner(int element) const;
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
    return page.substr(token.begin, token.end - token.begin);
  }
  std::string_view Span(size_t begin, size_t end) const {
    return page.substr(begin, end - begin);
  }
  // The attribute named `name` (lower case) of a tag, or null.
  static const HtmlAttribute* FindAttribute(const HtmlToken& token, std::string_view name);
  std::string_view AttributeValue(const HtmlToken& token, std::string_view name) const;
};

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

// Is the element named `name` inline (its text belongs to the block around
// it)? Paragraphs and line breaks count as inline: a chapter's text box
// holds them.
bool IsInlineTagName(std::string_view name);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_HTML_TOKENS_H_
