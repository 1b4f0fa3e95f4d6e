// Building the request header block and reading the response header block.
// Texts are GBK.
#ifndef MARROWLEAF_WEB_HTTP_HEADERS_H_
#define MARROWLEAF_WEB_HTTP_HEADERS_H_

#include <string>
#include <string_view>

namespace marrowleaf {

// The request verbs, with the numbers WebRequestParams::method gives them.
enum class HttpMethod {
  kGet = 0,
  kPost = 1,
  kHead = 2,
  kPut = 3,
  kOptions = 4,
  kDelete = 5,
  kTrace = 6,
  kConnect = 7,
};

// The verb numbered `method`; numbers outside 0-7 mean GET.
HttpMethod HttpMethodFromNumber(int method);

// The verb as it stands in a request line: "GET", "POST", ...
const char* HttpMethodName(HttpMethod method);

// The request header block: the caller's `extraHeaders` (followed by CR LF
// when not empty), then each default browser-like line whose name the block
// does not already hold, then "Cookie: " + requestCookies when there is no
// cookie line and cookies were given. A POST also gets the form content
// type unless the block names one. Every line ends in CR LF.
std::string BuildRequestHeaders(std::string_view extraHeaders, HttpMethod method,
                                std::string_view requestCookies);

// Reads a raw response header block (status line first, CR LF lines, closing
// empty line). Writes *statusText always (from the 10th character of the
// status line), *responseCookies always (replacing what it held: the
// Set-Cookie pairs joined by "; ", merged with `requestCookies` when
// `autoMergeCookies` is true and requestCookies is not empty), and
// *redirectLocation only when the block has a "Location: " line. Null
// outputs are skipped.
void ParseResponseHeaders(std::string_view block,
                          std::string_view requestCookies,
                          bool autoMergeCookies, std::string* statusText,
                          std::string* responseCookies,
                          std::string* redirectLocation);

// The value of the first header line named `name` (letter case ignored) in
// a raw header block, spaces trimmed; empty when there is none.
std::string HeaderValue(std::string_view block, std::string_view name);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_HTTP_HEADERS_H_
