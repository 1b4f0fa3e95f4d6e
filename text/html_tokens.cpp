#include "text/html_tokens.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "text/byte_text.h"

namespace marrowleaf {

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

// Every element the reader knows, sorted by name. Paragraphs and line breaks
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
    {"br", kVoid | kInline | kBreaks},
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
    {"header", kClosesP | kBreaks},
    {"hr", kVoid | kClosesP | kBreaks},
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
    {"p", kClosesP | kInline | kBreaks},
    {"param", kVoid},
    {"pre", kClosesP | kBreaks},
    {"q", kInline},
    {"s", kInline},
    {"samp", kInline},
    {"script", kRaw | kHidden},
    {"section", kClosesP | kBreaks},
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

// Offsets are kept in 32 bits (the reader reads at most kMaxHtmlBytes).
uint32_t Offset(size_t at) { return static_cast<uint32_t>(at); }

bool HasTrait(std::string_view name, unsigned trait) {
  return (HtmlElementTraits(name) & trait) != 0;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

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

// Reads the tag starting with "<" at `at` (a letter or "/"+letter follows).
HtmlToken ReadTag(std::string_view page, size_t at, bool end_tag) {
  HtmlToken token;
  token.kind = end_tag ? HtmlTokenKind::kEndTag : HtmlTokenKind::kStartTag;
  token.begin = Offset(at);
  size_t i = at + (end_tag ? 2 : 1);
  size_t name_begin = i;
  while (i < page.size() && !IsAsciiBlank(page[i]) && page[i] != '>' && page[i] != '/') ++i;
  token.name = AsciiLower(page.substr(name_begin, i - name_begin));
  while (i < page.size()) {
    while (i < page.size() && (IsAsciiBlank(page[i]) || page[i] == '/')) {
      if (page[i] == '/' && i + 1 < page.size() && page[i + 1] == '>') token.self_closing = true;
      ++i;
    }
    if (i >= page.size()) break;
    if (page[i] == '>') {
      token.end = Offset(i + 1);
      return token;
    }
    HtmlAttribute attribute;
    attribute.begin = Offset(i);
    // An attribute name may start with "=" (browsers keep it as a name).
    size_t n = i++;
    while (i < page.size() && !IsAsciiBlank(page[i]) && page[i] != '>' && page[i] != '/' &&
           page[i] != '=') {
      ++i;
    }
    attribute.name = AsciiLower(page.substr(n, i - n));
    size_t after_name = i;
    while (i < page.size() && IsAsciiBlank(page[i])) ++i;
    if (i < page.size() && page[i] == '=') {
      ++i;
      while (i < page.size() && IsAsciiBlank(page[i])) ++i;
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        attribute.quote = page[i];
        size_t close = page.find(page[i], i + 1);
        if (close == std::string_view::npos) close = page.size();
        attribute.value_begin = Offset(i + 1);
        attribute.value_end = Offset(close);
        i = std::min(page.size(), close + 1);
      } else {
        attribute.value_begin = Offset(i);
        while (i < page.size() && !IsAsciiBlank(page[i]) && page[i] != '>') ++i;
        attribute.value_end = Offset(i);
      }
      attribute.end = Offset(i);
    } else {
      i = after_name;
      attribute.value_begin = attribute.value_end = attribute.end = Offset(after_name);
    }
    if (!end_tag) token.attributes.push_back(std::move(attribute));
  }
  token.end = Offset(page.size());
  return token;
}

size_t CountTagOpenings(std::string_view page) {
  size_t count = 0;
  for (size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at + 1)) ++count;
  return count;
}

void AddText(std::vector<HtmlToken>& tokens, size_t begin, size_t end) {
  if (begin >= end) return;
  if (!tokens.empty() && tokens.back().kind == HtmlTokenKind::kText && tokens.back().end == begin) {
    tokens.back().end = Offset(end);
    return;
  }
  HtmlToken token;
  token.kind = HtmlTokenKind::kText;
  token.begin = Offset(begin);
  token.end = Offset(end);
  tokens.push_back(std::move(token));
}

}  // namespace

unsigned HtmlElementTraits(std::string_view name) {
  auto it = std::lower_bound(std::begin(kElements), std::end(kElements), name,
                             [](const ElementEntry& e, std::string_view n) { return e.name < n; });
  return it != std::end(kElements) && it->name == name ? it->traits : 0;
}

bool IsInlineTagName(std::string_view name) { return HasTrait(name, kHtmlInline); }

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
    if (page.compare(lt, 4, "<!--") == 0) {
      size_t close = page.find("-->", lt + 4);
      token.kind = HtmlTokenKind::kComment;
      token.end = Offset(close == std::string_view::npos ? page.size() : close + 3);
    } else if (next == '!' || next == '?') {
      size_t close = page.find('>', lt + 2);
      token.kind = HtmlTokenKind::kDeclaration;
      token.end = Offset(close == std::string_view::npos ? page.size() : close + 1);
    } else if (next == '/' && lt + 2 == page.size()) {
      break;  // "</" at the very end is text, as in browsers
    } else if (next == '/' && IsAsciiLetter(page[lt + 2])) {
      token = ReadTag(page, lt, true);
    } else if (next == '/') {
      size_t close = page.find('>', lt + 2);
      token.kind = HtmlTokenKind::kComment;
      token.end = Offset(close == std::string_view::npos ? page.size() : close + 1);
    } else if (IsAsciiLetter(next)) {
      token = ReadTag(page, lt, false);
    } else {
      i = lt + 1;
      continue;
    }
    AddText(tokens, text_begin, lt);
    bool raw = token.kind == HtmlTokenKind::kStartTag && !token.self_closing &&
               HasTrait(token.name, kHtmlRawText);
    std::string name = raw ? token.name : std::string();
    i = token.end;
    tokens.push_back(std::move(token));
    text_begin = i;
    if (raw) {
      size_t close = FindEndTag(page, i, name);
      if (close == std::string_view::npos) close = page.size();
      if (close > i) {
        HtmlToken content;
        content.kind = HtmlTokenKind::kRawText;
        content.begin = Offset(i);
        content.end = Offset(close);
        tokens.push_back(std::move(content));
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
  explicit TreeBuilder(HtmlDocument& doc) : doc_(doc) {}

  void Build() {
    for (size_t t = 0; t < doc_.tokens.size(); ++t) {
      HtmlToken& token = doc_.tokens[t];
      const int index = static_cast<int>(t);
      if (token.kind == HtmlTokenKind::kStartTag) {
        StartTag(token, index);
      } else if (token.kind == HtmlTokenKind::kEndTag) {
        EndTag(token, index);
      } else {
        token.element = open_.empty() ? -1 : open_.back();
      }
    }
    CloseFrom(0, static_cast<int>(doc_.tokens.size()) - 1);
  }

 private:
  HtmlElement& Element(int index) { return doc_.elements[static_cast<size_t>(index)]; }
  bool IsOpen(const std::string& name) const {
    auto it = open_count_.find(name);
    return it != open_count_.end() && it->second > 0;
  }

  // Closes open_[from..]; all of them end at token `last`.
  void CloseFrom(size_t from, int last) {
    while (open_.size() > from) {
      HtmlElement& element = Element(open_.back());
      element.last_token = last;
      --open_count_[element.name];
      open_.pop_back();
    }
  }

  // The index in open_ of the nearest open element named one of `names`,
  // searching down to (not past) one named one of `stops`; -1 if none.
  long FindOpen(std::initializer_list<std::string_view> names,
                std::initializer_list<std::string_view> stops) const {
    bool any = false;
    for (std::string_view name : names) any = any || IsOpen(std::string(name));
    if (!any) return -1;
    for (size_t k = open_.size(); k-- > 0;) {
      const std::string& name = doc_.elements[static_cast<size_t>(open_[k])].name;
      if (IsOneOf(name, names)) return static_cast<long>(k);
      if (IsOneOf(name, stops)) return -1;
    }
    return -1;
  }

  // The open element a start tag named `name` ends, with all above it: the
  // list items, cells and links that close their open siblings, and an open
  // paragraph with only inline elements above it.
  long ImpliedEnd(const std::string& name) const {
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
    if (at >= 0 || !HasTrait(name, kHtmlClosesParagraph) || !IsOpen("p")) return at;
    for (size_t k = open_.size(); k-- > 0;) {
      const HtmlElement& e = doc_.elements[static_cast<size_t>(open_[k])];
      if (e.name == "p") return static_cast<long>(k);
      if (!e.is_inline) break;
    }
    return -1;
  }

  void StartTag(HtmlToken& token, int index) {
    long at = ImpliedEnd(token.name);
    if (at >= 0) CloseFrom(static_cast<size_t>(at), index - 1);
    // Past the deepest nesting kept, the innermost element ends here.
    if (open_.size() >= static_cast<size_t>(kMaxHtmlDepth)) CloseFrom(open_.size() - 1, index - 1);
    HtmlElement element;
    element.name = token.name;
    element.parent = open_.empty() ? -1 : open_.back();
    element.depth = static_cast<int>(open_.size());
    element.start_token = index;
    element.last_token = index;
    element.is_inline = HasTrait(token.name, kHtmlInline);
    token.element = static_cast<int>(doc_.elements.size());
    doc_.elements.push_back(std::move(element));
    if (!token.self_closing && !HasTrait(token.name, kHtmlVoid)) {
      open_.push_back(token.element);
      ++open_count_[token.name];
    }
  }

  // An end tag closes the nearest open element of its name (and all above
  // it); with none open it closes nothing.
  void EndTag(HtmlToken& token, int index) {
    if (!IsOpen(token.name)) return;
    for (size_t k = open_.size(); k-- > 0;) {
      int element = open_[k];
      if (Element(element).name != token.name) continue;
      CloseFrom(k + 1, index - 1);
      Element(element).end_token = index;
      Element(element).last_token = index - 1;
      --open_count_[token.name];
      open_.pop_back();
      token.element = element;
      return;
    }
  }

  HtmlDocument& doc_;
  std::vector<int> open_;  // element indexes, innermost last
  std::unordered_map<std::string, int> open_count_;  // open elements by name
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

int HtmlDocument::Owner(int element) const {
  while (element >= 0 && elements[static_cast<size_t>(element)].is_inline) {
    element = elements[static_cast<size_t>(element)].parent;
  }
  return element;
}

bool HtmlDocument::Contains(int outer, int inner) const {
  if (outer < 0) return true;
  while (inner >= 0 && elements[static_cast<size_t>(inner)].depth >
                           elements[static_cast<size_t>(outer)].depth) {
    inner = elements[static_cast<size_t>(inner)].parent;
  }
  return inner == outer;
}

int HtmlDocument::CommonAncestor(int a, int b) const {
  while (a >= 0 && b >= 0 && a != b) {
    const HtmlElement& ea = elements[static_cast<size_t>(a)];
    const HtmlElement& eb = elements[static_cast<size_t>(b)];
    if (ea.depth >= eb.depth) a = ea.parent;
    else b = eb.parent;
  }
  return a == b ? a : -1;
}

size_t HtmlDocument::InnerBegin(int element) const {
  return tokens[static_cast<size_t>(elements[static_cast<size_t>(element)].start_token)].end;
}

size_t HtmlDocument::InnerEnd(int element) const {
  const HtmlElement& e = elements[static_cast<size_t>(element)];
  if (e.end_token >= 0) return tokens[static_cast<size_t>(e.end_token)].begin;
  return std::max<size_t>(InnerBegin(element), tokens[static_cast<size_t>(e.last_token)].end);
}

size_t HtmlDocument::OuterEnd(int element) const {
  const HtmlElement& e = elements[static_cast<size_t>(element)];
  if (e.end_token >= 0) return tokens[static_cast<size_t>(e.end_token)].end;
  return InnerEnd(element);
}

const HtmlAttribute* HtmlDocument::FindAttribute(const HtmlToken& token, std::string_view name) {
  for (const HtmlAttribute& attribute : token.attributes) {
    if (attribute.name == name) return &attribute;
  }
  return nullptr;
}

std::string_view HtmlDocument::AttributeValue(const HtmlToken& token,
                                              std::string_view name) const {
  const HtmlAttribute* attribute = FindAttribute(token, name);
  if (!attribute) return {};
  return Span(attribute->value_begin, attribute->value_end);
}

}  // namespace marrowleaf
