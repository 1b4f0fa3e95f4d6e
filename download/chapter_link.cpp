/*
 * Turns the text a link expression matched into an absolute chapter address. LinkFromMatch cuts
 * the text at any NUL byte. It then takes an href value when HrefValue finds one, and otherwise
 * the BareLink cut of the whole text. Next it drops tabs and line breaks, decodes "&amp;" and
 * trims blanks. Both ChapterAddress overloads pass that link on for resolution: one against a
 * catalog address, the other through a LinkResolver.
 */
#include "download/chapter_link.h"

#include "text/byte_text.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

bool IsQuote(char c) { return c == '"' || c == '\''; }

size_t SkipWhite(std::string_view text, size_t i) {
  while (i < text.size() && IsAsciiBlank(text[i])) ++i;
  return i;
}

// Finds the value of the first href attribute in `text`; false when there
// is none. Walks whole GBK characters, so the "h" of "href" is never a
// trail byte.
bool HrefValue(std::string_view text, std::string_view* value) {
  // The scan steps by GbkCharLength, not by one byte, so "href" is only ever found where a
  // character begins.
  for (size_t i = 0; i < text.size(); i += GbkCharLength(text, i)) {
    if (!StartsWithIgnoreCase(text.substr(i), "href")) continue;
    size_t at = SkipWhite(text, i + 4);
    // An "href" with no "=" after it, as in "hreflang" or in running text, is passed over and the
    // scan goes on.
    if (at >= text.size() || text[at] != '=') continue;
    at = SkipWhite(text, at + 1);
    std::string_view rest = text.substr(at);
    if (!rest.empty() && IsQuote(rest.front())) {
      // An unclosed quote makes the value run to the end of the text.
      size_t close = rest.find(rest.front(), 1);
      *value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                              : close - 1);
      return true;
    }
    size_t end = 0;
    while (end < rest.size() && !IsAsciiBlank(rest[end]) && rest[end] != '>') ++end;
    *value = rest.substr(0, end);
    return true;
  }
  return false;
}

std::string_view BareLink(std::string_view text) {
  // Leading blanks and quotes are stripped before the cut. In "\"/book/12/5.html\">Five" the
  // opening quote goes, and the cut stops at the closing one.
  while (!text.empty() && (IsAsciiBlank(text.front()) || IsQuote(text.front()))) {
    text.remove_prefix(1);
  }
  size_t end = 0;
  while (end < text.size() && !IsAsciiBlank(text[end]) && !IsQuote(text[end]) &&
         text[end] != '<' && text[end] != '>') {
    ++end;
  }
  return text.substr(0, end);
}

}  // namespace

std::string LinkFromMatch(std::string_view matchText) {
  // Bytes after a NUL are ignored.
  matchText = matchText.substr(0, matchText.find('\0'));
  std::string_view link;
  if (!HrefValue(matchText, &link)) link = BareLink(matchText);
  std::string result;
  result.reserve(link.size());
  for (char c : link) {
    // Browsers drop tabs and line breaks anywhere in a URL.
    if (c != '\t' && c != '\r' && c != '\n') result.push_back(c);
  }
  // Only "&amp;" is decoded, and only once, so "&amp;amp;" becomes "&amp;".
  result = ReplaceAll(result, "&amp;", "&");
  size_t begin = 0, end = result.size();
  while (begin < end && IsAsciiBlank(result[begin])) ++begin;
  while (end > begin && IsAsciiBlank(result[end - 1])) --end;
  return result.substr(begin, end - begin);
}

std::string ChapterAddress(std::string_view catalogAddress,
                           std::string_view matchText) {
  return ResolveLink(catalogAddress, LinkFromMatch(matchText));
}

std::string ChapterAddress(const LinkResolver& resolver, std::string_view matchText) {
  return resolver.Resolve(LinkFromMatch(matchText));
}

}  // namespace marrowleaf
