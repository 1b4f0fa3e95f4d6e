#include "download/book_meta.h"

#include <optional>

#include "text/byte_text.h"
#include "text/extract_between.h"

namespace marrowleaf {

namespace {

// The value of attribute `name` (lower case) in the tag text `tag`, quoted
// or not; nullopt when the tag has none.
std::optional<std::string> AttributeValue(std::string_view tag, std::string_view name) {
  std::string lower = AsciiLower(tag);
  for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
    bool starts = at > 0 && (lower[at - 1] == ' ' || lower[at - 1] == '\t' ||
                             lower[at - 1] == '\n' || lower[at - 1] == '\r');
    size_t eq = lower.find_first_not_of(" \t\r\n", at + name.size());
    if (!starts || eq == std::string::npos || lower[eq] != '=') continue;
    size_t begin = lower.find_first_not_of(" \t\r\n", eq + 1);
    if (begin == std::string::npos) return std::string();
    char quote = tag[begin];
    if (quote == '"' || quote == '\'') {
      size_t end = tag.find(quote, begin + 1);
      return std::string(tag.substr(begin + 1, end == std::string::npos ? std::string_view::npos
                                                                        : end - begin - 1));
    }
    size_t end = tag.find_first_of(" \t\r\n>", begin);
    return std::string(tag.substr(begin, end == std::string::npos ? std::string_view::npos
                                                                  : end - begin));
  }
  return std::nullopt;
}

std::string Decoded(std::string text) {
  for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"},
                          {"&gt;", ">"}, {"&nbsp;", " "}, {"&amp;", "&"}}) {
    text = ReplaceAll(text, from, to);
  }
  return TrimSpacesAndBytes(text, "\t\r\n");
}

// The content of the first <meta> whose property (or name) is `property`.
std::string MetaContent(std::string_view page, std::string_view property) {
  std::string lower = AsciiLower(page);
  for (size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 5)) {
    size_t end = lower.find('>', at);
    if (end == std::string::npos) break;
    std::string_view tag = page.substr(at, end - at);
    std::optional<std::string> key = AttributeValue(tag, "property");
    if (!key) key = AttributeValue(tag, "name");
    if (!key || AsciiLower(*key) != property) continue;
    return Decoded(AttributeValue(tag, "content").value_or(std::string()));
  }
  return std::string();
}

// The text of the first <h1>, its tags dropped.
std::string FirstHeading(std::string_view page) {
  std::string inner = ExtractBetween(page, "<h1", "</h1>", 0, true);
  size_t open_end = inner.find('>');
  if (open_end == std::string::npos) return std::string();
  std::string text;
  bool in_tag = false;
  for (char c : std::string_view(inner).substr(open_end + 1)) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) text.push_back(c);
  }
  return Decoded(std::move(text));
}

}  // namespace

BookMeta ReadBookMeta(std::string_view page) {
  BookMeta meta;
  meta.title = MetaContent(page, "og:novel:book_name");
  if (meta.title.empty()) meta.title = FirstHeading(page);
  meta.author = MetaContent(page, "og:novel:author");
  return meta;
}

}  // namespace marrowleaf
