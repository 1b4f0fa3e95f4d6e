// WebRequest: the program's one way to fetch a page. One call is one complete
// HTTP or HTTPS exchange; nothing survives from one call to the next unless
// the caller hands in a ConnectionCache.
//
// Texts are GBK bytes. Call curl_global_init once in main (and in the test
// main) before any thread starts.
#ifndef MARROWLEAF_WEB_WEB_REQUEST_H_
#define MARROWLEAF_WEB_WEB_REQUEST_H_

#include <cstddef>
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

// The largest response body a call takes when the caller names no limit.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{64} << 20;

// What one call sends and where its results go, for designated initialisers:
//   WebRequest({.url = address, .statusText = &status});
// Inputs are values, outputs are pointers to the caller's variables (null =
// not wanted). Every omitted input behaves as 0, false or the empty text,
// except autoMergeCookies, which is true when omitted. An output is written
// only on the paths of the flow that reach it; otherwise the caller's
// variable keeps its value. The fields after autoMergeCookies are
// extensions; each says when it is written.
struct WebRequestParams {
  std::string url{};
  int method = 0;                              // 0 GET, 1 POST, 2 HEAD, 3 PUT,
                                               // 4 OPTIONS, 5 DELETE, 6 TRACE,
                                               // 7 CONNECT; others GET
  std::string requestBody{};
  std::string requestCookies{};
  std::string* responseCookies = nullptr;
  std::string extraHeaders{};                  // lines separated by CR LF
  std::string* responseHeaders = nullptr;      // the final response's block
  bool noRedirect = false;
  std::string serverUser{};
  std::string serverPassword{};
  std::string proxyAddress{};                  // host:port; empty = direct
  std::string proxyUser{};
  std::string proxyPassword{};
  int timeoutSeconds = 0;                      // <= 0 means 30
  std::string* redirectLocation = nullptr;
  std::string* statusText = nullptr;
  std::string* responseBody = nullptr;         // bytes, undecoded
  std::optional<bool> autoMergeCookies{};      // omitted = true

  // Connections, name resolutions and TLS sessions to reuse within one
  // download (never cookies or credentials). Null: the call shares nothing
  // with any other.
  ConnectionCache* connectionCache = nullptr;
  // Receives the numbered message 713 when the body could not be read
  // whole; left alone otherwise. When the body was cut short, statusText
  // then holds the status line, which replaces the message, and what
  // arrived is handed over; when the body passed maxBodyBytes or could not
  // be held, statusText keeps the message and nothing else is written.
  std::string* bodyFailure = nullptr;
  // Which numbered failure ended the exchange (713 too when the body was
  // cut short), or nullopt when a final response arrived whole. Always
  // written when given.
  std::optional<WebMessage>* failure = nullptr;
  // The most body bytes to take; 0 means kDefaultMaxBodyBytes. A longer
  // body ends the transfer at the limit and fails with 713, its bytes
  // dropped, so a page that never ends costs no more memory than this.
  size_t maxBodyBytes = 0;
  // True when the exchange ended on a redirect from https to http that was
  // not followed: that redirect is then the final response (its status
  // line in statusText, its Location in redirectLocation). Always written
  // when given.
  bool* refusedDowngrade = nullptr;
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
// own headers, only the header block of BuildRequestHeaders goes out; a
// line of extraHeaders that holds a lone CR or LF is refused with message
// 710. Redirects are followed up to ten times, to http and https only, and
// never from https to http (see refusedDowngrade). A proxy address without
// a port means port 80. Certificates are always verified, against the
// system's trust store or the file named by the SSL_CERT_FILE environment
// variable.
// Limits: connecting (name resolution, TCP, TLS, proxy tunnel) may take
// timeoutSeconds; after that the exchange ends once nothing has moved for
// timeoutSeconds (up to a second more): 711 while sending, 712 before the
// final response's header block is whole, 713 after it. Once that block
// has begun, the response must keep arriving at 1 KiB/s or more, averaged
// over every stretch of timeoutSeconds; a response that trickles in slower
// fails with 712, however long it would take. A steady transfer above that
// rate is never cut. The body is limited to maxBodyBytes (713 beyond it).
// The header block is limited by libcurl. An exception inside the transfer
// (memory running out) ends it with 713. Nothing is logged.
std::string WebRequest(const WebRequestParams& params);

std::string WebMessageText(WebMessage m);

// True when `statusText` is one of the numbered failure messages.
bool IsWebFailure(std::string_view statusText);

// The HTTP status code at the start of a status text such as "404 Not Found",
// or 0 when there is none (a failure message gives 0 too).
int HttpStatusCode(std::string_view statusText);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_WEB_REQUEST_H_
