// A small HTML reader for the rule workbench: tokens with exact byte offsets
// into the page text as the download sees it (GBK, after the character-set
// decision), and a light element tree over them. Nothing is rewritten, so a
// marker taken from a token's bytes is a literal of the page. Tag
// delimiters ("<", ">", "=", quotes, blanks) are all below 0x40, so they are
// never the trail byte of a double-byte GBK character.
#ifndef MARROWLEAF_RULES_HTML_TOKENS_H_
#define MARROWLEAF_RULES_HTML_TOKENS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

struct HtmlAttribute {
  std::string name;        // lower case
  size_t begin = 0;        // the whole attribute, name to value's end (quote included)
  size_t end = 0;
  size_t value_begin = 0;  // the value without its quotes (empty span when none)
  size_t value_end = 0;
  char quote = 0;          // '"', '\'' or 0 (unquoted or no value)
};

enum class HtmlTokenKind {
  kText,
  kStartTag,
  kEndTag,
  kComment,      // <!-- ... -->, also a bogus "</ ...>"
  kDeclaration,  // <!DOCTYPE ...>, <?xml ...?>
  kRawText,      // the content of script, style, title, textarea, noscript, xmp
};

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::kText;
  size_t begin = 0;  // byte offsets into the page, [begin, end)
  size_t end = 0;
  std::string name;  // tags: the name in lower case
  std::vector<HtmlAttribute> attributes;
  bool self_closing = false;  // "/>"
  // Start tag: the element it opens. End tag: the element it closed (-1
  // when it closed none). Other tokens: the innermost open element (-1 at
  // top level).
  int element = -1;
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

// The tokens of `page` in order; they cover every byte.
std::vector<HtmlToken> TokenizeHtml(std::string_view page);

// Tokens and elements of `page`, which must outlive the document.
HtmlDocument ParseHtml(std::string_view page);

// Is the element named `name` inline (its text belongs to the block around
// it)? Paragraphs and line breaks count as inline: a chapter's text box
// holds them.
bool IsInlineTagName(std::string_view name);

// The text a reader sees in a piece of GBK markup: tags, comments and raw
// text (scripts) dropped, the common character references decoded, ASCII
// blanks, full-width spaces and no-break spaces dropped.
std::string VisibleText(std::string_view html);

// The same for the text tokens of `doc` from token `first` to `last`.
std::string VisibleText(const HtmlDocument& doc, int first, int last);

// Characters that are not blank in a piece of GBK text (a double-byte
// character counts once; a character reference once, "&nbsp;" not at all).
int NonBlankCharacters(std::string_view text);

}  // namespace marrowleaf

#endif  // MARROWLEAF_RULES_HTML_TOKENS_H_
