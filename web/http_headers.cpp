#include "web/http_headers.h"

#include <array>

#include "text/byte_text.h"
#include "text/extract_between.h"
#include "web/cookies.h"

namespace marrowleaf {

namespace {

constexpr std::string_view kCrLf = "\r\n";

struct DefaultHeader {
  std::string_view name;  // searched for, letter case ignored
  std::string_view line;  // appended when the name is absent
};

constexpr std::array<DefaultHeader, 4> kBrowserHeaders = {{
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; "
     "Trident/5.0)"},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*"},
    {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312"},
    {"Accept-Language: ", "Accept-Language: zh-cn"},
}};
constexpr DefaultHeader kCacheControl = {"Cache-Control: ",
                                         "Cache-Control: no-cache"};
constexpr std::string_view kFormContentType =
    "Content-Type: application/x-www-form-urlencoded";
constexpr std::array<const char*, 8> kVerbs = {"GET",     "POST",   "HEAD",  "PUT",
                                               "OPTIONS", "DELETE", "TRACE", "CONNECT"};

bool Contains(std::string_view text, std::string_view needle, bool ignoreCase) {
  return FindText(text, needle, 1, ignoreCase) > 0;
}

void AppendLine(std::string* block, std::string_view line) {
  block->append(line);
  block->append(kCrLf);
}

// A CR or LF in a cookie text would end the Cookie line and let the rest
// become header lines of its own; such bytes are dropped.
std::string WithoutLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') result.push_back(c);
  }
  return result;
}

// Takes the next CR LF-ended line off the front of `rest` (the whole of it
// when there is no CR LF).
std::string_view NextLine(std::string_view* rest) {
  size_t end = rest->find(kCrLf);
  std::string_view line = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size()
                                                    : end + kCrLf.size());
  return line;
}

// The status text: the status line from its 10th character on, up to its
// CR LF. A block that does not start with a status line, or whose status
// line is shorter than that, has none: the text never reaches into the
// next line.
std::string StatusTextOf(std::string_view block) {
  if (FindText(block, "HTTP/", 1, true) != 1) return "";
  size_t line_end = block.find(kCrLf);
  if (line_end == std::string_view::npos || line_end < 9) return "";
  return std::string(block.substr(9, line_end - 9));
}

// `text` with every occurrence of `piece` (letter case ignored) removed.
std::string RemoveAnyCase(std::string_view text, std::string_view piece) {
  std::string result;
  int from = 1;
  for (int hit; (hit = FindText(text, piece, from, true)) > 0;
       from = hit + static_cast<int>(piece.size())) {
    result.append(text.substr(static_cast<size_t>(from - 1),
                              static_cast<size_t>(hit - from)));
  }
  result.append(text.substr(static_cast<size_t>(from - 1)));
  return result;
}

// The name=value part of a "Set-Cookie" line: from the header name's colon
// to the first ";" after it, or the whole line without its header name,
// spaces trimmed.
std::string CookieOfLine(std::string_view line) {
  std::string cookie = Contains(line, ";", false)
                           ? ExtractBetween(line, "Set-Cookie:", ";")
                           : RemoveAnyCase(line, "Set-Cookie:");
  return TrimSpaces(cookie);
}

}  // namespace

HttpMethod HttpMethodFromNumber(int method) {
  return method >= 0 && method < static_cast<int>(kVerbs.size()) ? static_cast<HttpMethod>(method)
                                                                  : HttpMethod::kGet;
}

const char* HttpMethodName(HttpMethod method) {
  return kVerbs[static_cast<size_t>(method)];
}

namespace {

std::string BuildHeaderBlock(std::string_view extraHeaders, HttpMethod method,
                             std::string_view requestCookies) {
  std::string block(extraHeaders);
  if (!block.empty()) block.append(kCrLf);
  for (const DefaultHeader& header : kBrowserHeaders) {
    if (!Contains(block, header.name, true)) AppendLine(&block, header.line);
  }
  if (method == HttpMethod::kPost) {
    if (Contains(block, "content-type:", false)) {
      block = ReplaceAll(block, "content-type", "Content-Type");
    }
    if (!Contains(block, "Content-Type:", false)) {
      AppendLine(&block, kFormContentType);
    }
  }
  if (!Contains(block, kCacheControl.name, true)) {
    AppendLine(&block, kCacheControl.line);
  }
  std::string cookies = WithoutLineBreaks(requestCookies);
  if (!cookies.empty() && !Contains(block, "Cookie: ", true)) {
    AppendLine(&block, "Cookie: " + cookies);
  }
  return block;
}

}  // namespace

std::string BuildRequestHeaders(std::string_view extraHeaders, HttpMethod method,
                                std::string_view requestCookies) {
  // A download asks for the same block page after page: each thread keeps
  // the last one it built.
  struct Last {
    std::string extra, cookies, block;
    HttpMethod method = HttpMethod::kGet;
    bool valid = false;
  };
  thread_local Last last;
  if (!last.valid || last.method != method || last.extra != extraHeaders ||
      last.cookies != requestCookies) {
    last.block = BuildHeaderBlock(extraHeaders, method, requestCookies);
    last.extra = extraHeaders;
    last.cookies = requestCookies;
    last.method = method;
    last.valid = true;
  }
  return last.block;
}

void ParseResponseHeaders(std::string_view block,
                          std::string_view requestCookies,
                          bool autoMergeCookies, std::string* statusText,
                          std::string* responseCookies,
                          std::string* redirectLocation) {
  std::string cookies;
  std::string_view rest = block;
  while (!rest.empty()) {
    std::string_view line = NextLine(&rest);
    if (TextBefore(line, ": ") == "Set-Cookie") {
      // A Set-Cookie line with nothing before its first ";" sets nothing.
      std::string cookie = CookieOfLine(line);
      if (!cookie.empty()) {
        cookies.append(cookie);
        cookies.append("; ");
      }
    }
    if (line.size() >= 10 && FindText(line.substr(0, 10), "Location: ", 1, true) == 1) {
      if (redirectLocation) *redirectLocation = std::string(line.substr(10));
    }
  }
  if (!cookies.empty()) cookies.resize(cookies.size() - 2);
  if (autoMergeCookies && !requestCookies.empty()) {
    cookies = MergeCookies(requestCookies, cookies);
  }
  if (statusText) *statusText = StatusTextOf(block);
  if (responseCookies) *responseCookies = std::move(cookies);
}

std::string HeaderValue(std::string_view block, std::string_view name) {
  if (name.empty()) return "";
  std::string_view rest = block;
  while (!rest.empty()) {
    std::string_view line = NextLine(&rest);
    if (line.size() > name.size() && line[name.size()] == ':' &&
        FindText(line.substr(0, name.size()), name, 1, true) == 1) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      return std::string(value);
    }
  }
  return "";
}

}  // namespace marrowleaf
