// WebRequest: the program's one way to fetch a page. One call is one complete
// HTTP or HTTPS exchange; nothing survives from one call to the next unless
// the caller hands in a ConnectionCache.
//
// Texts are GBK bytes. Call curl_global_init once in main (and in the test
// main) before any thread starts.
#ifndef MARROWLEAF_WEB_WEB_REQUEST_H_
#define MARROWLEAF_WEB_WEB_REQUEST_H_

#include <optional>
#include <string>
#include <string_view>

namespace marrowleaf {

class ConnectionCache;

// The numbered failure messages, exactly as written into statusText.
enum class WebMessage {
  kNoPlatform = 700,
  kBadUrl = 701,
  kSession = 702,
  kConnection = 703,
  kRequest = 704,
  kTimeouts = 705,
  kCredentials = 707,
  kCookieOption = 708,
  kRedirectOption = 709,
  kHeaders = 710,
  kSend = 711,
  kNoResponse = 712,
  kRead = 713,
};

// The eighteen parameters in their fixed order, for designated initialisers:
//   WebRequest({.url = address, .statusText = &status});
// Every omitted input behaves as 0, false or the empty text, except
// autoMergeCookies, which is true when omitted. Outputs are pointers to the
// caller's variables; a null pointer means "not requested". An output is
// written only on the paths of the flow that reach it; otherwise the
// caller's variable keeps its value.
struct WebRequestParams {
  std::string url{};                           // 1
  int method = 0;                              // 2: 0 GET, 1 POST, 2 HEAD, 3 PUT,
                                               //    4 OPTIONS, 5 DELETE, 6 TRACE,
                                               //    7 CONNECT; others GET
  std::string requestBody{};                   // 3
  std::string requestCookies{};                // 4
  std::string* responseCookies = nullptr;      // 5
  std::string extraHeaders{};                  // 6: lines separated by CR LF
  std::string* responseHeaders = nullptr;      // 7
  bool noRedirect = false;                     // 8
  std::string serverUser{};                    // 9
  std::string serverPassword{};                // 10
  std::string proxyAddress{};                  // 11: host:port; empty = direct
  std::string proxyUser{};                     // 12
  std::string proxyPassword{};                 // 13
  int timeoutSeconds = 0;                      // 14: <= 0 means 30
  std::string* redirectLocation = nullptr;     // 15
  std::string* statusText = nullptr;           // 16
  std::string* responseBody = nullptr;         // 17: bytes, undecoded
  std::optional<bool> autoMergeCookies{};      // 18: omitted = true

  // Beyond the eighteen: connections, name resolutions and TLS sessions to
  // reuse within one download (never cookies or credentials). Null: the call
  // shares nothing with any other.
  ConnectionCache* connectionCache = nullptr;
  // Beyond the eighteen: receives the numbered message 713 when the body was
  // cut short (statusText then holds the status line, which replaces it);
  // left alone otherwise. Lets a caller tell a partial page from a whole one.
  std::string* bodyFailure = nullptr;
  // Beyond the eighteen: which numbered failure ended the exchange (713 too
  // when the body was cut short), or nullopt when it completed. Always
  // written when given.
  std::optional<WebMessage>* failure = nullptr;
};

// Fetches the page and returns its text in GBK (converted from the page's
// declared character set), or the empty text when the exchange failed; the
// failure's numbered message then goes to *statusText.
//
// On the wire: HTTP/1.1; the request line carries the address's path and
// query as written ("/" for an empty path; no dot segments removed; bytes
// that cannot stand in a request line, such as spaces and GBK bytes, are
// percent-encoded); the fragment and any user name in the address are not
// sent. Besides Host, Content-Length, the Basic credentials and a proxy's
// own headers, only the header block of BuildRequestHeaders goes out; a line of extraHeaders that
// holds a lone CR or LF is refused with message 710. Redirects are followed
// up to ten times, to http and https only. A proxy address without a port
// means port 80. Certificates are always verified, against the system's
// trust store or the file named by the SSL_CERT_FILE environment variable.
// Time-outs: connecting (name resolution, TCP, TLS, proxy tunnel) may take
// timeoutSeconds; after that the exchange ends once nothing has moved for
// timeoutSeconds (up to a second more), however long a steady transfer
// takes. Nothing is logged.
std::string WebRequest(const WebRequestParams& params);

std::string WebMessageText(WebMessage m);

// True when `statusText` is one of the numbered failure messages.
bool IsWebFailure(std::string_view statusText);

// The HTTP status code at the start of a status text such as "404 Not Found",
// or 0 when there is none (a failure message gives 0 too).
int HttpStatusCode(std::string_view statusText);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_WEB_REQUEST_H_
