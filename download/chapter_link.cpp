#include "download/chapter_link.h"

#include <curl/curl.h>

#include <memory>

#include "download/extract_between.h"

namespace marrowleaf {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Spaces inside a link are kept and sent percent-encoded, as a browser does.
constexpr unsigned int kUrlFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// GBK trail bytes are 0x40 and above, so white space, quotes, "=", "<" and
// ">" are always characters of their own; only letters need this.
size_t CharLength(std::string_view text, size_t i) {
  return (static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size()) ? 2 : 1;
}

bool StartsWithHref(std::string_view text) {
  constexpr std::string_view kHref = "href";
  if (text.size() < kHref.size()) return false;
  for (size_t i = 0; i < kHref.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kHref[i]) return false;
  }
  return true;
}

size_t SkipWhite(std::string_view text, size_t i) {
  while (i < text.size() && IsWhite(text[i])) ++i;
  return i;
}

// The value of the first href attribute in `text`, or nullopt-like false.
bool HrefValue(std::string_view text, std::string_view* value) {
  for (size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (!StartsWithHref(text.substr(i))) continue;
    size_t at = SkipWhite(text, i + 4);
    if (at >= text.size() || text[at] != '=') continue;
    at = SkipWhite(text, at + 1);
    std::string_view rest = text.substr(at);
    if (!rest.empty() && IsQuote(rest.front())) {
      size_t close = rest.find(rest.front(), 1);
      *value = rest.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                              : close - 1);
      return true;
    }
    size_t end = 0;
    while (end < rest.size() && !IsWhite(rest[end]) && rest[end] != '>') ++end;
    *value = rest.substr(0, end);
    return true;
  }
  return false;
}

std::string_view BareLink(std::string_view text) {
  while (!text.empty() && (IsWhite(text.front()) || IsQuote(text.front()))) {
    text.remove_prefix(1);
  }
  size_t end = 0;
  while (end < text.size() && !IsWhite(text[end]) && !IsQuote(text[end]) &&
         text[end] != '<' && text[end] != '>') {
    ++end;
  }
  return text.substr(0, end);
}

bool IsWebScheme(const CurlUrlPtr& url) {
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  std::string_view s(scheme);
  bool web = s == "http" || s == "https";
  curl_free(scheme);
  return web;
}

// The parsed http or https address, or null.
CurlUrlPtr ParseAddress(std::string_view address) {
  std::string text = TrimAddress(address);
  if (text.empty() || text.find('\0') != std::string::npos) return nullptr;
  CurlUrlPtr url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kUrlFlags) != CURLUE_OK ||
      !IsWebScheme(url)) {
    return nullptr;
  }
  return url;
}

std::string GetPart(const CurlUrlPtr& url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url.get(), part, &value, 0) != CURLUE_OK) return "";
  std::string result(value);
  curl_free(value);
  return result;
}

}  // namespace

std::string TrimAddress(std::string_view address) {
  return TrimSpacesAnd(address, "\t\r\n\f\v");
}

std::string LinkFromMatch(std::string_view matchText) {
  matchText = matchText.substr(0, matchText.find('\0'));
  std::string_view link;
  if (!HrefValue(matchText, &link)) link = BareLink(matchText);
  std::string result;
  result.reserve(link.size());
  for (char c : link) {
    // Browsers drop tabs and line breaks anywhere in a URL.
    if (c != '\t' && c != '\r' && c != '\n') result.push_back(c);
  }
  result = ReplaceAll(result, "&amp;", "&");
  size_t begin = 0, end = result.size();
  while (begin < end && IsWhite(result[begin])) ++begin;
  while (end > begin && IsWhite(result[end - 1])) --end;
  return result.substr(begin, end - begin);
}

std::string ResolveLink(std::string_view catalogAddress, std::string_view link) {
  if (link.empty() || link.find('\0') != std::string_view::npos) return "";
  CurlUrlPtr url = ParseAddress(catalogAddress);
  if (!url) return "";
  // A fragment-only link names the catalog page itself; libcurl would
  // resolve it against the folder instead.
  if (link.front() != '#' &&
      curl_url_set(url.get(), CURLUPART_URL, std::string(link).c_str(), kUrlFlags) !=
          CURLUE_OK) {
    return "";
  }
  if (!IsWebScheme(url)) return "";
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return GetPart(url, CURLUPART_URL);
}

std::string ChapterAddress(std::string_view catalogAddress,
                           std::string_view matchText) {
  return ResolveLink(catalogAddress, LinkFromMatch(matchText));
}

bool AddressHostAndPath(std::string_view address, std::string* host,
                        std::string* path) {
  CurlUrlPtr url = ParseAddress(address);
  if (!url) return false;
  *host = GetPart(url, CURLUPART_HOST);
  *path = GetPart(url, CURLUPART_PATH);
  return true;
}

}  // namespace marrowleaf
