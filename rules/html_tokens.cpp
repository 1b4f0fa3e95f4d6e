/*
 * Splits an HTML page of GBK bytes into a flat list of tokens (text, tags, comments, declarations,
 * raw text) that hold byte ranges into the page. It then builds a tree of elements over them, with
 * lenient closing rules for lists, table cells, links and paragraphs. TokenizeHtml is the only
 * pass over the bytes, ParseHtml works on its tokens, and the HtmlDocument helpers walk parent
 * links and depths. The text readers resolve character references, drop blanks and count a GBK
 * character as one.
 */
#include "rules/html_tokens.h"

#include <algorithm>
#include <array>

#include "text/byte_text.h"

namespace marrowleaf {

namespace {

// ASCII whitespace only; the two-byte pair A1 A1 is tested separately where text is counted.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Changes ASCII capitals only; every other byte is returned as it is.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string LowerCopy(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The content of these elements is taken as one raw-text token up to the matching end tag, so a
// "<" inside it does not start a tag.
bool IsRawTextName(std::string_view name) {
  return IsOneOf(name, {"script", "style", "title", "textarea", "noscript", "xmp"});
}

// Elements that are never pushed on the open stack, so they cannot contain anything.
bool IsVoidName(std::string_view name) {
  return IsOneOf(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                        "meta", "param", "source", "track", "wbr", "keygen", "frame"});
}

// Start tags that end an open paragraph.
bool ClosesParagraph(std::string_view name) {
  return IsOneOf(name, {"address", "article", "aside", "blockquote", "div", "dl", "fieldset",
                        "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr",
                        "main", "nav", "ol", "p", "pre", "section", "table", "ul", "center"});
}

// Position of "</name" (any letter case) at or after `from`, or npos.
size_t FindEndTag(std::string_view page, size_t from, std::string_view name) {
  // Tries each "</" in turn. The name is compared case-insensitively and must be followed by the
  // page's end, a blank, ">" or "/", so "</scripts" does not end "script".
  for (size_t at = page.find("</", from); at != std::string_view::npos;
       at = page.find("</", at + 2)) {
    // Once fewer bytes than the name remain after "</", no later "</" can hold it either, so the
    // search stops.
    if (page.size() - at - 2 < name.size()) return std::string_view::npos;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = Lower(page[at + 2 + i]) == name[i];
    if (!same) continue;
    size_t after = at + 2 + name.size();
    if (after == page.size() || IsBlank(page[after]) || page[after] == '>' || page[after] == '/') {
      return at;
    }
  }
  return std::string_view::npos;
}

// Reads the tag starting with "<" at `at` (a letter or "/"+letter follows).
HtmlToken ReadTag(std::string_view page, size_t at, bool end_tag) {
  HtmlToken token;
  token.kind = end_tag ? HtmlTokenKind::kEndTag : HtmlTokenKind::kStartTag;
  token.begin = at;
  // Skips "<" or "</"; the name runs to the first blank, ">" or "/".
  size_t i = at + (end_tag ? 2 : 1);
  size_t name_begin = i;
  while (i < page.size() && !IsBlank(page[i]) && page[i] != '>' && page[i] != '/') ++i;
  token.name = LowerCopy(page.substr(name_begin, i - name_begin));
  while (i < page.size()) {
    // Blanks and slashes between attributes are skipped; a "/" directly before ">" marks the tag
    // self-closing.
    while (i < page.size() && (IsBlank(page[i]) || page[i] == '/')) {
      if (page[i] == '/' && i + 1 < page.size() && page[i + 1] == '>') token.self_closing = true;
      ++i;
    }
    // A tag that reaches the page's end without ">" is cut off there (token.end = page.size()
    // below).
    if (i >= page.size()) break;
    if (page[i] == '>') {
      token.end = i + 1;
      return token;
    }
    HtmlAttribute attribute;
    attribute.begin = i;
    // An attribute name may start with "=" (browsers keep it as a name).
    size_t n = i++;
    while (i < page.size() && !IsBlank(page[i]) && page[i] != '>' && page[i] != '/' &&
           page[i] != '=') {
      ++i;
    }
    attribute.name = LowerCopy(page.substr(n, i - n));
    size_t after_name = i;
    while (i < page.size() && IsBlank(page[i])) ++i;
    if (i < page.size() && page[i] == '=') {
      ++i;
      while (i < page.size() && IsBlank(page[i])) ++i;
      // A quoted value ends at the same quote mark or, without one, at the page's end; i is
      // clamped so it never passes page.size().
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        attribute.quote = page[i];
        size_t close = page.find(page[i], i + 1);
        if (close == std::string_view::npos) close = page.size();
        attribute.value_begin = i + 1;
        attribute.value_end = close;
        i = std::min(page.size(), close + 1);
      } else {
        // An unquoted value stops only at a blank or ">", so href=/a/ keeps "/a/" as its value.
        attribute.value_begin = i;
        while (i < page.size() && !IsBlank(page[i]) && page[i] != '>') ++i;
        attribute.value_end = i;
      }
      attribute.end = i;
    } else {
      // No "=": i goes back to just after the name, so the blanks skipped while looking for "="
      // are read again as separators, and the value is the empty range there.
      i = after_name;
      attribute.value_begin = attribute.value_end = after_name;
      attribute.end = after_name;
    }
    // End tags are read the same way to find their ">", but their attributes are dropped.
    if (!end_tag) token.attributes.push_back(std::move(attribute));
  }
  token.end = page.size();
  return token;
}

void AddText(std::vector<HtmlToken>& tokens, size_t begin, size_t end) {
  // Empty ranges add nothing, and a range that starts where the last text token ends extends that
  // token instead of adding a second.
  if (begin >= end) return;
  if (!tokens.empty() && tokens.back().kind == HtmlTokenKind::kText && tokens.back().end == begin) {
    tokens.back().end = end;
    return;
  }
  HtmlToken token;
  token.kind = HtmlTokenKind::kText;
  token.begin = begin;
  token.end = end;
  tokens.push_back(std::move(token));
}

}  // namespace

bool IsInlineTagName(std::string_view name) {
  return IsOneOf(name, {"a",    "abbr",  "b",    "bdi",  "bdo",    "big",  "br",   "cite",
                        "code", "dfn",   "em",   "font", "i",      "img",  "kbd",  "label",
                        "mark", "p",     "q",    "s",    "samp",   "small", "span", "strike",
                        "strong", "sub", "sup",  "tt",   "u",      "var",  "wbr",  "nobr"});
}

// A single pass from left to right, in which the bytes between recognised constructs become text
// tokens. A "<" followed by nothing recognised stays in the text, and a "<" as the last byte ends
// the scan, so it lands in the final text.
std::vector<HtmlToken> TokenizeHtml(std::string_view page) {
  std::vector<HtmlToken> tokens;
  size_t text_begin = 0;
  size_t i = 0;
  while (i < page.size()) {
    size_t lt = page.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= page.size()) break;
    char next = page[lt + 1];
    HtmlToken token;
    token.begin = lt;
    // Comments end after "-->", and "<!" and "<?" forms end at the next ">"; each runs to the
    // page's end when left unclosed.
    if (page.compare(lt, 4, "<!--") == 0) {
      size_t close = page.find("-->", lt + 4);
      token.kind = HtmlTokenKind::kComment;
      token.end = close == std::string_view::npos ? page.size() : close + 3;
    } else if (next == '!' || next == '?') {
      size_t close = page.find('>', lt + 2);
      token.kind = HtmlTokenKind::kDeclaration;
      token.end = close == std::string_view::npos ? page.size() : close + 1;
    } else if (next == '/' && lt + 2 < page.size() && IsLetter(page[lt + 2])) {
      token = ReadTag(page, lt, true);
    } else if (next == '/') {
      size_t close = page.find('>', lt + 2);
      token.kind = HtmlTokenKind::kComment;
      token.end = close == std::string_view::npos ? page.size() : close + 1;
    } else if (IsLetter(next)) {
      token = ReadTag(page, lt, false);
    } else {
      // Not markup: text_begin is left in place, so the "<" stays part of the surrounding text.
      i = lt + 1;
      continue;
    }
    AddText(tokens, text_begin, lt);
    bool raw = token.kind == HtmlTokenKind::kStartTag && !token.self_closing &&
               IsRawTextName(token.name);
    // Copied because the token is moved into the list before the name is needed.
    std::string name = raw ? token.name : std::string();
    i = token.end;
    tokens.push_back(std::move(token));
    text_begin = i;
    // Everything up to the matching end tag, or the page's end, becomes one raw-text token, and
    // the end tag is read normally in the next round. "<title>a<b></title>" gives a start tag, the
    // raw text "a<b" and an end tag.
    if (raw) {
      size_t close = FindEndTag(page, i, name);
      if (close == std::string_view::npos) close = page.size();
      if (close > i) {
        HtmlToken content;
        content.kind = HtmlTokenKind::kRawText;
        content.begin = i;
        content.end = close;
        tokens.push_back(std::move(content));
      }
      i = text_begin = close;
    }
  }
  AddText(tokens, text_begin, page.size());
  return tokens;
}

// Each start tag makes an element whose index is stored on its token, and `open` holds the
// elements not yet closed. last_token is the last token inside an element, and end_token is set
// only when a matching end tag is found.
HtmlDocument ParseHtml(std::string_view page) {
  HtmlDocument doc;
  doc.page = page;
  doc.tokens = TokenizeHtml(page);
  std::vector<int> open;  // element indexes, innermost last
  auto close_to = [&](size_t depth_index, int last) {
    // Closes open[depth_index..] (all of them end at token `last`).
    while (open.size() > depth_index) {
      doc.elements[static_cast<size_t>(open.back())].last_token = last;
      open.pop_back();
    }
  };
  // The index in `open` of the nearest open element named one of `names`,
  // searching down to (not past) one named one of `stops`; -1 if none.
  auto find_open = [&](std::initializer_list<std::string_view> names,
                       std::initializer_list<std::string_view> stops) -> long {
    for (size_t k = open.size(); k-- > 0;) {
      const std::string& name = doc.elements[static_cast<size_t>(open[k])].name;
      if (IsOneOf(name, names)) return static_cast<long>(k);
      if (IsOneOf(name, stops)) return -1;
    }
    return -1;
  };
  for (size_t t = 0; t < doc.tokens.size(); ++t) {
    HtmlToken& token = doc.tokens[t];
    const int index = static_cast<int>(t);
    if (token.kind == HtmlTokenKind::kStartTag) {
      const std::string& name = token.name;
      long at = -1;
      // A new li, dd/dt, td/th, a or tr closes an open one of its kind unless a container lies
      // between them. "<li>a<li>b" closes the first li, but an li inside a nested ul does not
      // close the outer one.
      if (name == "li") {
        at = find_open({"li"}, {"ul", "ol", "div", "table"});
      } else if (name == "dd" || name == "dt") {
        at = find_open({"dd", "dt"}, {"dl", "div", "table"});
      } else if (name == "td" || name == "th") {
        at = find_open({"td", "th"}, {"tr", "table"});
      } else if (name == "a") {
        at = find_open({"a"}, {"div", "li", "td", "dd", "dt", "ul", "ol", "table", "tr", "p"});
      } else if (name == "tr") {
        at = find_open({"tr"}, {"table"});
      }
      // Only if nothing was closed yet: a block start closes the nearest p, provided every element
      // above that p on the stack is inline.
      if (at < 0 && ClosesParagraph(name)) {
        // An open paragraph with only inline elements above it ends here.
        for (size_t k = open.size(); k-- > 0;) {
          const HtmlElement& e = doc.elements[static_cast<size_t>(open[k])];
          if (e.name == "p") {
            at = static_cast<long>(k);
            break;
          }
          if (!e.is_inline) break;
        }
      }
      // The closed elements end at the token just before this start tag.
      if (at >= 0) close_to(static_cast<size_t>(at), index - 1);
      HtmlElement element;
      element.name = name;
      element.parent = open.empty() ? -1 : open.back();
      element.depth = static_cast<int>(open.size());
      element.start_token = index;
      element.last_token = index;
      element.is_inline = IsInlineTagName(name);
      token.element = static_cast<int>(doc.elements.size());
      doc.elements.push_back(std::move(element));
      // Self-closing and void elements stay leaves whose last_token is their own start tag.
      if (!token.self_closing && !IsVoidName(name)) open.push_back(token.element);
    } else if (token.kind == HtmlTokenKind::kEndTag) {
      long at = -1;
      // Looks for the nearest open element with the same name; an end tag with no open match
      // leaves the tree unchanged.
      for (size_t k = open.size(); k-- > 0;) {
        if (doc.elements[static_cast<size_t>(open[k])].name == token.name) {
          at = static_cast<long>(k);
          break;
        }
      }
      if (at >= 0) {
        int element = open[static_cast<size_t>(at)];
        // Inner elements end at the token before the end tag. After close_to, the top of open is
        // the matched element itself, which pop_back removes.
        close_to(static_cast<size_t>(at) + 1, index - 1);
        doc.elements[static_cast<size_t>(element)].end_token = index;
        doc.elements[static_cast<size_t>(element)].last_token = index - 1;
        open.pop_back();
        token.element = element;
      }
    } else {
      // Text, comments and other tokens belong to the innermost open element, or to -1 at top
      // level.
      token.element = open.empty() ? -1 : open.back();
    }
  }
  // Elements still open at the end run through the last token.
  close_to(0, static_cast<int>(doc.tokens.size()) - 1);
  return doc;
}

// Climbs past inline elements to the nearest element that is not inline, or -1.
int HtmlDocument::Owner(int element) const {
  while (element >= 0 && elements[static_cast<size_t>(element)].is_inline) {
    element = elements[static_cast<size_t>(element)].parent;
  }
  return element;
}

// A negative outer stands for the whole page. Otherwise inner is lifted until it is no deeper than
// outer, and it is inside only if it has then reached outer itself; an element contains itself.
bool HtmlDocument::Contains(int outer, int inner) const {
  if (outer < 0) return true;
  while (inner >= 0 && elements[static_cast<size_t>(inner)].depth >
                           elements[static_cast<size_t>(outer)].depth) {
    inner = elements[static_cast<size_t>(inner)].parent;
  }
  return inner == outer;
}

// Lifts the deeper of the two, one level at a time, until they meet; the result is -1 when either
// climbs past the root.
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
  // Without an end tag the content runs to the end of its last token; for a void element, or one
  // closed right away, that is its own start tag and the range is empty.
  return std::max(InnerBegin(element), tokens[static_cast<size_t>(e.last_token)].end);
}

size_t HtmlDocument::OuterEnd(int element) const {
  const HtmlElement& e = elements[static_cast<size_t>(element)];
  if (e.end_token >= 0) return tokens[static_cast<size_t>(e.end_token)].end;
  return InnerEnd(element);
}

// The first attribute of a repeated name wins. Names are stored in lower case, so a `name` with
// capitals never matches.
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

namespace {

// The character a reference at text[i] ("&...;") stands for, as GBK bytes,
// and its length; false when it is none we know.
bool ReadReference(std::string_view text, size_t i, std::string* out, size_t* length) {
  // The listed no-break forms map to a plain space, which the callers then treat as blank.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kNamed = {{
      {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""},
      {"&apos;", "'"}, {"&#160;", " "}, {"&ensp;", " "},
  }};
  for (const auto& [name, value] : kNamed) {
    if (text.compare(i, name.size(), name) == 0) {
      *out = value;
      *length = name.size();
      return true;
    }
  }
  // Any other numeric or named reference: one visible character.
  size_t j = i + 1;
  while (j < text.size() && j - i < 10 && (IsLetter(text[j]) || (text[j] >= '0' && text[j] <= '9') ||
                                           text[j] == '#')) {
    ++j;
  }
  // A bare "&;", or a run without ";", is no reference and is read as ordinary text.
  if (j < text.size() && text[j] == ';' && j > i + 1) {
    *out = "?";
    *length = j + 1 - i;
    return true;
  }
  return false;
}

}  // namespace

// A reference counts as one character unless it stands for a space, and any other character counts
// once whatever its byte length. "a &amp; 中" counts 3.
int NonBlankCharacters(std::string_view text) {
  int count = 0;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '&') {
      std::string value;
      size_t length = 0;
      if (ReadReference(text, i, &value, &length)) {
        if (value != " ") ++count;
        i += length;
        continue;
      }
    }
    // A one-byte character is tested against ASCII blanks and a longer one only against the pair
    // A1 A1, so a trail byte is never tested on its own.
    size_t length = GbkCharLength(text, i);
    bool blank = length == 1 ? IsBlank(c)
                             : (static_cast<unsigned char>(c) == 0xA1 &&
                                static_cast<unsigned char>(text[i + 1]) == 0xA1);
    if (!blank) ++count;
    i += length;
  }
  return count;
}

namespace {

// Walks like NonBlankCharacters but appends instead of counting: blanks and space references are
// dropped, and other references are written as their value.
void AppendVisible(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size();) {
      char c = text[i];
      if (c == '&') {
        std::string value;
        size_t length = 0;
        if (ReadReference(text, i, &value, &length)) {
          if (value != " ") out += value;
          i += length;
          continue;
        }
      }
      size_t length = GbkCharLength(text, i);
      if (length == 2) {
        if (!(static_cast<unsigned char>(c) == 0xA1 &&
              static_cast<unsigned char>(text[i + 1]) == 0xA1)) {
          out.append(text.substr(i, 2));
        }
      } else if (!IsBlank(c)) {
        out.push_back(c);
      }
      i += length;
    }
}

}  // namespace

// Only text tokens are read, so tags, comments and the content of raw-text elements such as script
// and style are left out.
std::string VisibleText(std::string_view html) {
  std::string out;
  for (const HtmlToken& token : TokenizeHtml(html)) {
    if (token.kind == HtmlTokenKind::kText) {
      AppendVisible(html.substr(token.begin, token.end - token.begin), out);
    }
  }
  return out;
}

// first is raised to 0 and the loop stops at the last token, so a negative first or an
// out-of-range last is accepted.
std::string VisibleText(const HtmlDocument& doc, int first, int last) {
  std::string out;
  for (int t = std::max(0, first); t <= last && t < static_cast<int>(doc.tokens.size()); ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    if (token.kind == HtmlTokenKind::kText) AppendVisible(doc.Bytes(token), out);
  }
  return out;
}

}  // namespace marrowleaf
