#include "text/html_tokens.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "text/byte_text.h"

namespace marrowleaf {

// Pages with a tag every few bytes have as many tokens and elements: these
// sizes are what keeps the reader's tables within a few times the page.
static_assert(sizeof(HtmlToken) == 10);
static_assert(sizeof(HtmlElement) == 14);
static_assert(kMaxHtmlDepth <= 0x7FFF);  // an element's depth has 15 bits

namespace {

struct ElementEntry {
  std::string_view name;
  unsigned traits;
};

constexpr unsigned kVoid = kHtmlVoid;
constexpr unsigned kRaw = kHtmlRawText;
constexpr unsigned kClosesP = kHtmlClosesParagraph;
constexpr unsigned kInline = kHtmlInline;
constexpr unsigned kBreaks = kHtmlBreaksText;
constexpr unsigned kHidden = kHtmlHidden;

// Every element the reader knows, sorted by name (a name's HtmlNameId is
// its place here plus one); some only so that callers can ask for them
// without reading the tag's bytes. Paragraphs and line breaks
// count as inline (a chapter's text box holds them) and still break the
// visible text; a title is raw text and never shown.
constexpr ElementEntry kElements[] = {
    {"a", kInline},
    {"abbr", kInline},
    {"address", kClosesP | kBreaks},
    {"area", kVoid},
    {"article", kClosesP | kBreaks},
    {"aside", kClosesP | kBreaks},
    {"b", kInline},
    {"base", kVoid},
    {"bdi", kInline},
    {"bdo", kInline},
    {"big", kInline},
    {"blockquote", kClosesP | kBreaks},
    {"body", 0},
    {"br", kVoid | kInline | kBreaks},
    {"button", 0},
    {"center", kClosesP | kBreaks},
    {"cite", kInline},
    {"code", kInline},
    {"col", kVoid},
    {"dd", kBreaks},
    {"dfn", kInline},
    {"div", kClosesP | kBreaks},
    {"dl", kClosesP | kBreaks},
    {"dt", kBreaks},
    {"em", kInline},
    {"embed", kVoid},
    {"fieldset", kClosesP},
    {"figure", kBreaks},
    {"font", kInline},
    {"footer", kClosesP | kBreaks},
    {"form", kClosesP | kBreaks},
    {"frame", kVoid},
    {"h1", kClosesP | kBreaks},
    {"h2", kClosesP | kBreaks},
    {"h3", kClosesP | kBreaks},
    {"h4", kClosesP | kBreaks},
    {"h5", kClosesP | kBreaks},
    {"h6", kClosesP | kBreaks},
    {"head", 0},
    {"header", kClosesP | kBreaks},
    {"hr", kVoid | kClosesP | kBreaks},
    {"html", 0},
    {"i", kInline},
    {"img", kVoid | kInline},
    {"input", kVoid},
    {"kbd", kInline},
    {"keygen", kVoid},
    {"label", kInline},
    {"li", kBreaks},
    {"link", kVoid},
    {"main", kClosesP | kBreaks},
    {"mark", kInline},
    {"meta", kVoid},
    {"nav", kClosesP | kBreaks},
    {"nobr", kInline},
    {"noscript", kRaw | kHidden},
    {"ol", kClosesP | kBreaks},
    {"option", 0},
    {"p", kClosesP | kInline | kBreaks},
    {"param", kVoid},
    {"pre", kClosesP | kBreaks},
    {"q", kInline},
    {"s", kInline},
    {"samp", kInline},
    {"script", kRaw | kHidden},
    {"section", kClosesP | kBreaks},
    {"select", 0},
    {"small", kInline},
    {"source", kVoid},
    {"span", kInline},
    {"strike", kInline},
    {"strong", kInline},
    {"style", kRaw | kHidden},
    {"sub", kInline},
    {"sup", kInline},
    {"table", kClosesP | kBreaks},
    {"tbody", kBreaks},
    {"td", kBreaks},
    {"template", kHidden},
    {"textarea", kRaw},
    {"th", kBreaks},
    {"thead", kBreaks},
    {"title", kRaw | kHidden},
    {"tr", kBreaks},
    {"track", kVoid},
    {"tt", kInline},
    {"u", kInline},
    {"ul", kClosesP | kBreaks},
    {"var", kInline},
    {"wbr", kVoid | kInline},
    {"xmp", kRaw},
};
static_assert(std::size(kElements) < kHtmlNameLimit);

constexpr size_t kLongestKnownName = 10;  // "blockquote"

// Offsets are kept in 32 bits (the reader reads at most kMaxHtmlBytes).
uint32_t Offset(size_t at) { return static_cast<uint32_t>(at); }

bool HasTrait(HtmlNameId name, unsigned trait) { return (HtmlElementTraits(name) & trait) != 0; }

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const ElementEntry* FindElement(std::string_view lower_name) {
  auto it = std::lower_bound(std::begin(kElements), std::end(kElements), lower_name,
                             [](const ElementEntry& e, std::string_view n) { return e.name < n; });
  return it != std::end(kElements) && it->name == lower_name ? it : nullptr;
}

// The id of a tag's name as the page writes it (any letter case).
HtmlNameId NameId(std::string_view name) {
  if (name.empty() || name.size() > kLongestKnownName) return kHtmlOtherName;
  char lower[kLongestKnownName];
  for (size_t i = 0; i < name.size(); ++i) lower[i] = AsciiLower(name[i]);
  const ElementEntry* entry = FindElement(std::string_view(lower, name.size()));
  return entry ? static_cast<HtmlNameId>(entry - std::begin(kElements) + 1) : kHtmlOtherName;
}

std::string_view KnownName(HtmlNameId name) {
  return name == kHtmlOtherName ? std::string_view() : kElements[name - 1].name;
}

bool IsNameEnd(char c) { return IsAsciiBlank(c) || c == '>' || c == '/'; }

// Reads a tag from its "<" (a letter or "/" and a letter follow): its name,
// then its attributes one at a time, then where it ends. The tokenizer
// reads every tag once with it to find its end; HtmlDocument reads a tag's
// attributes with it again when asked.
class TagScanner {
 public:
  TagScanner(std::string_view page, size_t at, bool end_tag)
      : page_(page), i_(at + (end_tag ? 2 : 1)) {
    const size_t name_begin = i_;
    while (i_ < page_.size() && !IsNameEnd(page_[i_])) ++i_;
    name_ = page_.substr(name_begin, i_ - name_begin);
  }

  std::string_view Name() const { return name_; }
  // Where the tag ends and whether it closes itself, once Next is false.
  size_t End() const { return end_; }
  bool SelfClosing() const { return self_closing_; }

  // The next attribute; false at the end of the tag.
  bool Next(HtmlAttribute* attribute) {
    const size_t size = page_.size();
    while (i_ < size && (IsAsciiBlank(page_[i_]) || page_[i_] == '/')) {
      if (page_[i_] == '/' && i_ + 1 < size && page_[i_ + 1] == '>') self_closing_ = true;
      ++i_;
    }
    if (i_ >= size || page_[i_] == '>') {
      end_ = std::min(size, i_ + 1);
      return false;
    }
    *attribute = HtmlAttribute();
    attribute->begin = Offset(i_);
    // An attribute name may start with "=" (browsers keep it as a name).
    const size_t name_begin = i_++;
    while (i_ < size && !IsNameEnd(page_[i_]) && page_[i_] != '=') ++i_;
    attribute->name = page_.substr(name_begin, i_ - name_begin);
    const size_t after_name = i_;
    while (i_ < size && IsAsciiBlank(page_[i_])) ++i_;
    if (i_ < size && page_[i_] == '=') {
      ReadValue(attribute);
    } else {
      i_ = after_name;
      attribute->value_begin = attribute->value_end = attribute->end = Offset(after_name);
    }
    return true;
  }

 private:
  // The value after "=" (i_ at the "=").
  void ReadValue(HtmlAttribute* attribute) {
    const size_t size = page_.size();
    ++i_;
    while (i_ < size && IsAsciiBlank(page_[i_])) ++i_;
    if (i_ < size && (page_[i_] == '"' || page_[i_] == '\'')) {
      attribute->quote = page_[i_];
      size_t close = page_.find(page_[i_], i_ + 1);
      if (close == std::string_view::npos) close = size;
      attribute->value_begin = Offset(i_ + 1);
      attribute->value_end = Offset(close);
      i_ = std::min(size, close + 1);
    } else {
      attribute->value_begin = Offset(i_);
      while (i_ < size && !IsAsciiBlank(page_[i_]) && page_[i_] != '>') ++i_;
      attribute->value_end = Offset(i_);
    }
    attribute->end = Offset(i_);
  }

  std::string_view page_;
  size_t i_;
  std::string_view name_;
  size_t end_ = 0;
  bool self_closing_ = false;
};

// Position of "</name" (any letter case) at or after `from`, or npos.
size_t FindEndTag(std::string_view page, size_t from, std::string_view name) {
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    if (page.size() - at - 2 < name.size()) return std::string_view::npos;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = AsciiLower(page[at + 2 + i]) == name[i];
    if (!same) continue;
    size_t after = at + 2 + name.size();
    if (after == page.size() || IsAsciiBlank(page[after]) || page[after] == '>' || page[after] == '/') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Reads the tag starting with "<" at `at` (a letter or "/"+letter follows);
// *end is set to where it ends.
HtmlToken ReadTag(std::string_view page, size_t at, bool end_tag, size_t* end) {
  TagScanner scanner(page, at, end_tag);
  HtmlAttribute attribute;
  while (scanner.Next(&attribute)) {
  }
  HtmlToken token;
  token.kind = end_tag ? HtmlTokenKind::kEndTag : HtmlTokenKind::kStartTag;
  token.begin = Offset(at);
  *end = scanner.End();
  token.self_closing = scanner.SelfClosing();
  token.name = NameId(scanner.Name()) & (kHtmlNameLimit - 1);  // always below the limit
  return token;
}

size_t CountTagOpenings(std::string_view page) {
  size_t count = 0;
  for (size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) ++count;
  return count;
}

// The text [begin, end), which starts where the last token ends: a token
// of its own, or more of the last one when that is text too.
void AddText(std::vector<HtmlToken>& tokens, size_t begin, size_t end) {
  if (begin >= end) return;
  if (!tokens.empty() && tokens.back().kind == HtmlTokenKind::kText) return;
  HtmlToken token;
  token.kind = HtmlTokenKind::kText;
  token.begin = Offset(begin);
  tokens.push_back(token);
}

}  // namespace

unsigned HtmlElementTraits(std::string_view name) {
  const ElementEntry* entry = FindElement(name);
  return entry ? entry->traits : 0;
}

unsigned HtmlElementTraits(HtmlNameId name) {
  return name == kHtmlOtherName || name > std::size(kElements) ? 0 : kElements[name - 1].traits;
}

bool IsInlineTagName(std::string_view name) { return (HtmlElementTraits(name) & kHtmlInline) != 0; }


std::string_view HtmlTagName(std::string_view page, const HtmlToken& token) {
  if (token.kind != HtmlTokenKind::kStartTag && token.kind != HtmlTokenKind::kEndTag) return {};
  if (token.name != kHtmlOtherName) return KnownName(token.name);
  // The name ends before the tag does: at a blank, "/", ">" or the end of
  // the page read.
  page = page.substr(0, kMaxHtmlBytes);
  size_t begin = token.begin + (token.kind == HtmlTokenKind::kEndTag ? 2 : 1);
  size_t end = begin;
  while (end < page.size() && !IsNameEnd(page[end])) ++end;
  return page.substr(begin, end - begin);
}

std::vector<HtmlToken> TokenizeHtml(std::string_view page) {
  page = page.substr(0, kMaxHtmlBytes);
  // Every "<" gives at most a tag and the text before it (or a raw text
  // after it): room for all of them at once, so the tokens are never moved
  // to a larger block while the page is read (space never written to costs
  // no memory).
  std::vector<HtmlToken> tokens;
  tokens.reserve(2 * CountTagOpenings(page) + 1);
  size_t text_begin = 0;
  size_t i = 0;
  while (i < page.size()) {
    size_t lt = page.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= page.size()) break;
    char next = page[lt + 1];
    HtmlToken token;
    token.begin = Offset(lt);
    size_t end = 0;
    if (page.compare(lt, 4, "<!--") == 0) {
      size_t close = page.find("-->", lt + 4);
      token.kind = HtmlTokenKind::kComment;
      end = close == std::string_view::npos ? page.size() : close + 3;
    } else if (next == '!' || next == '?') {
      size_t close = page.find('>', lt + 2);
      token.kind = HtmlTokenKind::kDeclaration;
      end = close == std::string_view::npos ? page.size() : close + 1;
    } else if (next == '/' && lt + 2 == page.size()) {
      break;  // "</" at the very end is text, as in browsers
    } else if (next == '/' && IsAsciiLetter(page[lt + 2])) {
      token = ReadTag(page, lt, true, &end);
    } else if (next == '/') {
      size_t close = page.find('>', lt + 2);
      token.kind = HtmlTokenKind::kComment;
      end = close == std::string_view::npos ? page.size() : close + 1;
    } else if (IsAsciiLetter(next)) {
      token = ReadTag(page, lt, false, &end);
    } else {
      i = lt + 1;
      continue;
    }
    AddText(tokens, text_begin, lt);
    bool raw = token.kind == HtmlTokenKind::kStartTag && !token.self_closing &&
               HasTrait(token.name, kHtmlRawText);
    i = end;
    tokens.push_back(token);
    text_begin = i;
    if (raw) {
      size_t close = FindEndTag(page, i, KnownName(token.name));
      if (close == std::string_view::npos) close = page.size();
      if (close > i) {
        HtmlToken content;
        content.kind = HtmlTokenKind::kRawText;
        content.begin = Offset(i);
        tokens.push_back(content);
      }
      i = text_begin = close;
    }
  }
  AddText(tokens, text_begin, page.size());
  return tokens;
}

namespace {

// Builds the element tree over a document's tokens with a stack of open
// elements. Each token looks at most kMaxHtmlDepth open elements, and a name
// with no open element is answered from a count without looking at all.
class TreeBuilder {
 public:
  explicit TreeBuilder(HtmlDocument& doc) : doc_(doc), known_open_(std::size(kElements) + 1, 0) {}

  void Build() {
    for (size_t t = 0; t < doc_.tokens.size(); ++t) {
      HtmlToken& token = doc_.tokens[t];
      const int index = static_cast<int>(t);
      if (token.kind == HtmlTokenKind::kStartTag) {
        StartTag(token, index);
      } else if (token.kind == HtmlTokenKind::kEndTag) {
        EndTag(token, index);
      } else {
        token.element = open_.empty() ? -1 : open_.back().element;
      }
    }
    CloseFrom(0, static_cast<int>(doc_.tokens.size()) - 1);
  }

 private:
  // An open element and its name in lower case.
  struct Open {
    int element;
    HtmlNameId name;
    std::string other_name;  // when the reader does not know the name
    std::string_view Name() const { return name != kHtmlOtherName ? KnownName(name) : other_name; }
  };

  HtmlElement& Element(int index) { return doc_.elements[static_cast<size_t>(index)]; }

  // The name of a tag, lower case, in `other` when the reader does not know it.
  std::string_view LowerName(const HtmlToken& token, std::string* other) const {
    if (token.name != kHtmlOtherName) return KnownName(token.name);
    *other = AsciiLower(HtmlTagName(doc_.page, token));
    return *other;
  }

  int& OpenCount(HtmlNameId name, std::string_view lower_name) {
    if (name != kHtmlOtherName) return known_open_[name];
    return other_open_[std::string(lower_name)];
  }
  bool IsOpen(std::string_view lower_name) const {
    HtmlNameId name = NameId(lower_name);
    if (name != kHtmlOtherName) return known_open_[name] > 0;
    auto it = other_open_.find(std::string(lower_name));
    return it != other_open_.end() && it->second > 0;
  }
  void Closed(const Open& open) {
    int& count = OpenCount(open.name, open.Name());
    --count;
    // Names the reader does not know are counted only while open, so the
    // count stays as small as the stack.
    if (open.name == kHtmlOtherName && count == 0) other_open_.erase(open.other_name);
  }

  // Closes open_[from..]; all of them end at token `last`.
  void CloseFrom(size_t from, int last) {
    while (open_.size() > from) {
      Element(open_.back().element).last_token = last;
      Closed(open_.back());
      open_.pop_back();
    }
  }

  // The index in open_ of the nearest open element named one of `names`,
  // searching down to (not past) one named one of `stops`; -1 if none.
  long FindOpen(std::initializer_list<std::string_view> names,
                std::initializer_list<std::string_view> stops) const {
    bool any = false;
    for (std::string_view name : names) any = any || IsOpen(name);
    if (!any) return -1;
    for (size_t k = open_.size(); k-- > 0;) {
      std::string_view name = open_[k].Name();
      if (IsOneOf(name, names)) return static_cast<long>(k);
      if (IsOneOf(name, stops)) return -1;
    }
    return -1;
  }

  // The open element a start tag named `name` ends, with all above it: the
  // list items, cells and links that close their open siblings, and an open
  // paragraph with only inline elements above it.
  long ImpliedEnd(std::string_view name) const {
    long at = -1;
    if (name == "li") {
      at = FindOpen({"li"}, {"ul", "ol", "div", "table"});
    } else if (name == "dd" || name == "dt") {
      at = FindOpen({"dd", "dt"}, {"dl", "div", "table"});
    } else if (name == "td" || name == "th") {
      at = FindOpen({"td", "th"}, {"tr", "table"});
    } else if (name == "a") {
      at = FindOpen({"a"}, {"div", "li", "td", "dd", "dt", "ul", "ol", "table", "tr", "p"});
    } else if (name == "tr") {
      at = FindOpen({"tr"}, {"table"});
    }
    if (at >= 0 || !(HtmlElementTraits(name) & kHtmlClosesParagraph) || !IsOpen("p")) return at;
    for (size_t k = open_.size(); k-- > 0;) {
      const Open& open = open_[k];
      if (open.Name() == "p") return static_cast<long>(k);
      if (!HasTrait(open.name, kHtmlInline)) break;
    }
    return -1;
  }
  const HtmlElement& Element(int index) const { return doc_.elements[static_cast<size_t>(index)]; }

  void StartTag(HtmlToken& token, int index) {
    std::string other;
    std::string_view name = LowerName(token, &other);
    long at = ImpliedEnd(name);
    if (at >= 0) CloseFrom(static_cast<size_t>(at), index - 1);
    // Past the deepest nesting kept, the innermost element ends here.
    if (open_.size() >= static_cast<size_t>(kMaxHtmlDepth)) CloseFrom(open_.size() - 1, index - 1);
    HtmlElement element;
    element.parent = open_.empty() ? -1 : open_.back().element;
    element.depth = static_cast<uint16_t>(open_.size()) & 0x7FFF;
    element.start_token = index;
    element.last_token = index;
    token.element = static_cast<int>(doc_.elements.size());
    doc_.elements.push_back(element);
    if (!token.self_closing && !HasTrait(token.name, kHtmlVoid)) {
      ++OpenCount(token.name, name);
      open_.push_back({token.element, token.name, std::move(other)});
    }
  }

  // An end tag closes the nearest open element of its name (and all above
  // it); with none open it closes nothing.
  void EndTag(HtmlToken& token, int index) {
    std::string other;
    std::string_view name = LowerName(token, &other);
    if (!IsOpen(name)) return;
    for (size_t k = open_.size(); k-- > 0;) {
      if (open_[k].name != token.name || open_[k].Name() != name) continue;
      const int element = open_[k].element;
      CloseFrom(k + 1, index - 1);
      Element(element).has_end_tag = 1;
      Element(element).last_token = index - 1;
      Closed(open_.back());
      open_.pop_back();
      token.element = element;
      return;
    }
  }

  HtmlDocument& doc_;
  std::vector<Open> open_;  // innermost last
  std::vector<int> known_open_;  // open elements by the id of their name
  std::unordered_map<std::string, int> other_open_;  // and by any other name
};

}  // namespace

HtmlDocument ParseHtml(std::string_view page) {
  HtmlDocument doc;
  doc.page = page.substr(0, kMaxHtmlBytes);
  doc.tokens = TokenizeHtml(page);
  size_t start_tags = 0;
  for (const HtmlToken& token : doc.tokens) {
    if (token.kind == HtmlTokenKind::kStartTag) ++start_tags;
  }
  doc.elements.reserve(start_tags);
  TreeBuilder(doc).Build();
  return doc;
}

std::string_view HtmlDocument::Name(const HtmlToken& token) const { return HtmlTagName(page, token); }

int HtmlDocument::Owner(int element) const {
  while (element >= 0 && IsInline(element)) element = Element(element).parent;
  return element;
}

bool HtmlDocument::IsInline(int element) const {
  return HasTrait(Token(Element(element).start_token).name, kHtmlInline);
}

bool HtmlDocument::Contains(int outer, int inner) const {
  if (outer < 0) return true;
  while (inner >= 0 && Element(inner).depth > Element(outer).depth) inner = Element(inner).parent;
  return inner == outer;
}

int HtmlDocument::CommonAncestor(int a, int b) const {
  while (a >= 0 && b >= 0 && a != b) {
    const HtmlElement& ea = Element(a);
    const HtmlElement& eb = Element(b);
    if (ea.depth >= eb.depth) a = ea.parent;
    else b = eb.parent;
  }
  return a == b ? a : -1;
}

size_t HtmlDocument::InnerBegin(int element) const {
  return TokenEnd(static_cast<size_t>(Element(element).start_token));
}

size_t HtmlDocument::InnerEnd(int element) const {
  const HtmlElement& e = Element(element);
  if (e.has_end_tag) return Token(e.EndToken()).begin;
  return std::max<size_t>(InnerBegin(element), TokenEnd(static_cast<size_t>(e.last_token)));
}

size_t HtmlDocument::OuterEnd(int element) const {
  const HtmlElement& e = Element(element);
  if (e.has_end_tag) return TokenEnd(static_cast<size_t>(e.EndToken()));
  return InnerEnd(element);
}

std::vector<HtmlAttribute> HtmlDocument::Attributes(const HtmlToken& token) const {
  std::vector<HtmlAttribute> attributes;
  if (token.kind != HtmlTokenKind::kStartTag) return attributes;
  TagScanner scanner(page, token.begin, false);
  HtmlAttribute attribute;
  while (scanner.Next(&attribute)) attributes.push_back(attribute);
  return attributes;
}

bool HtmlDocument::FindAttribute(const HtmlToken& token, std::string_view name,
                                 HtmlAttribute* found) const {
  if (token.kind != HtmlTokenKind::kStartTag) return false;
  TagScanner scanner(page, token.begin, false);
  while (scanner.Next(found)) {
    if (found->name.size() == name.size() && StartsWithIgnoreCase(found->name, name)) return true;
  }
  return false;
}

std::string_view HtmlDocument::AttributeValue(const HtmlToken& token,
                                              std::string_view name) const {
  HtmlAttribute attribute;
  if (!FindAttribute(token, name, &attribute)) return {};
  return Span(attribute.value_begin, attribute.value_end);
}

}  // namespace marrowleaf
