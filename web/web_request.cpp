#include "web/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "text/byte_text.h"
#include "text/gbk.h"
#include "web/charset.h"
#include "web/connection_cache.h"
#include "web/curl_handles.h"
#include "web/http_headers.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

using Clock = std::chrono::steady_clock;

// Message texts, UTF-8 here and GBK once handed out.
constexpr std::array<std::pair<WebMessage, const char*>, 13> kMessages = {{
    {WebMessage::kNoPlatform, "700 当前系统不支持WinHttp服务!"},
    {WebMessage::kBadUrl, "701 解析URL地址失败!"},
    {WebMessage::kSession, "702 创建WinHttp会话失败!"},
    {WebMessage::kConnection, "703 创建WinHttp连接失败!"},
    {WebMessage::kRequest, "704 创建WinHttp请求失败!"},
    {WebMessage::kTimeouts, "705 设置超时时间失败!"},
    {WebMessage::kCredentials, "707 设置代理凭证失败!"},
    {WebMessage::kCookieOption, "708 禁止自动设置Cookies失败!"},
    {WebMessage::kRedirectOption, "709 重定向设置失败!"},
    {WebMessage::kHeaders, "710 设置协议头失败!"},
    {WebMessage::kSend, "711 发送请求失败!"},
    {WebMessage::kNoResponse, "712 服务器未响应!"},
    {WebMessage::kRead, "713 读取数据失败!"},
}};

constexpr const char* kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                  "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr int kMaxRedirects = 10;
constexpr long kDefaultProxyPort = 80;

// What the callbacks learn during one exchange.
struct Exchange {
  bool follow_redirects = true;
  bool tunnel = false;           // https through a proxy: a CONNECT comes first
  Clock::duration timeout{};

  std::string block;             // header block of the latest response
  std::string body;              // its body
  bool in_block = false;         // between a status line and its empty line
  int status = 0;                // status code of the latest response
  bool has_location = false;
  bool final_complete = false;   // a final response's block has arrived whole

  bool head_out = false;         // a request head (not a tunnel CONNECT) left
  curl_off_t body_out = 0;       // request body bytes sent
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_moved = -1;

  void Touch() { last_activity = Clock::now(); }
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  size_t length = size * count;
  exchange->Touch();
  std::string_view line(data, length);
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  if (!exchange->in_block) {
    // Trailer lines after a chunked body belong to no header block.
    if (!line.starts_with("HTTP/")) return length;
    exchange->block.clear();
    exchange->body.clear();
    exchange->in_block = true;
    exchange->has_location = false;
    exchange->final_complete = false;
    size_t space = line.find(' ');
    exchange->status = space == std::string_view::npos
                           ? 0
                           : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  }
  exchange->block.append(line);
  exchange->block.append("\r\n");
  if (line.empty()) {
    exchange->in_block = false;
    bool followed = exchange->follow_redirects && exchange->status >= 300 &&
                    exchange->status < 400 && exchange->has_location;
    exchange->final_complete = exchange->status >= 200 && !followed;
  } else if (StartsWithIgnoreCase(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    exchange->has_location = !value.empty();
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->Touch();
  exchange->body.append(data, size * count);
  return size * count;
}

// Watches what goes over the wire; never records or prints any of it (the
// request head holds credentials and cookies).
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  if (type == CURLINFO_TEXT) return 0;
  exchange->Touch();
  if (type == CURLINFO_HEADER_OUT) {
    std::string_view head(data, size);
    // The tunnel's CONNECT names host:port; a caller's CONNECT names a path.
    bool tunnel_connect = exchange->tunnel && head.starts_with("CONNECT ") &&
                          head.size() > 8 && head[8] != '/';
    if (!tunnel_connect) exchange->head_out = true;
  } else if (type == CURLINFO_DATA_OUT) {
    exchange->body_out += static_cast<curl_off_t>(size);
  }
  return 0;
}

// Once a request head is out, aborts when nothing has moved in either
// direction for longer than the time-out. Connecting is covered by
// CURLOPT_CONNECTTIMEOUT_MS. libcurl calls this at least once a second.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t,
               curl_off_t sent) {
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->head_out) return 0;
  curl_off_t moved = received + sent;
  Clock::time_point now = Clock::now();
  if (moved != exchange->last_moved) {
    exchange->last_moved = moved;
    exchange->last_activity = now;
    return 0;
  }
  return now - exchange->last_activity > exchange->timeout ? 1 : 0;
}

bool HttpAvailable() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || info->protocols == nullptr) return false;
  for (const char* const* p = info->protocols; *p != nullptr; ++p) {
    if (std::strcmp(*p, "http") == 0) return true;
  }
  return false;
}

// The handle for one call: borrowed from the cache, or owned by the call.
class CallHandle {
 public:
  CallHandle(ConnectionCache* cache, const std::string& route) {
    if (cache != nullptr) {
      handle_ = static_cast<CURL*>(cache->Handle(route));
    } else {
      owned_.reset(curl_easy_init());
      handle_ = owned_.get();
    }
  }
  CURL* get() const { return handle_; }

 private:
  CurlEasyPtr owned_;
  CURL* handle_ = nullptr;
};

template <typename T>
bool Set(CURL* h, CURLoption option, T value) {
  return curl_easy_setopt(h, option, value) == CURLE_OK;
}

bool ContainsLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// Turns the header block into libcurl's list, one entry per line, and adds
// the empty entries that keep libcurl's own Content-Type and Expect off the
// wire. False when a line still holds a lone CR or LF, which would smuggle
// in a line of its own, or when the list cannot be built.
bool BuildHeaderList(std::string_view block, CurlSlistPtr* list) {
  bool has_content_type = false;
  bool has_expect = false;
  auto append = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(list->get(), line.c_str());
    if (head == nullptr) return false;
    // The list keeps its first node; only an empty list gets a new owner.
    if (list->get() == nullptr) list->reset(head);
    return true;
  };
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find("\r\n", start);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(start, end - start);
    start = end + 2;
    if (line.empty()) continue;
    if (ContainsLineBreak(line) || line.find('\0') != std::string_view::npos) {
      return false;
    }
    has_content_type |= StartsWithIgnoreCase(line, "content-type:");
    has_expect |= StartsWithIgnoreCase(line, "expect:");
    if (!append(std::string(line))) return false;
  }
  if (!has_content_type && !append("Content-Type:")) return false;
  if (!has_expect && !append("Expect:")) return false;
  return true;
}

}  // namespace

std::string WebMessageText(WebMessage m) {
  for (const auto& [code, text] : kMessages) {
    if (code == m) return Utf8ToGbk(text);
  }
  return std::to_string(static_cast<int>(m));
}

bool IsWebFailure(std::string_view statusText) {
  if (statusText.size() < 4 || statusText[0] != '7') return false;
  for (const auto& [code, text] : kMessages) {
    if (statusText == WebMessageText(code)) return true;
  }
  return false;
}

int HttpStatusCode(std::string_view statusText) {
  if (statusText.size() < 3 || IsWebFailure(statusText)) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    char c = statusText[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  if (statusText.size() > 3 && statusText[3] != ' ') return 0;
  return code;
}

std::string WebRequest(const WebRequestParams& params) {
  const bool auto_merge = params.autoMergeCookies.value_or(true);
  auto fail = [&](WebMessage m) {
    if (params.statusText != nullptr) *params.statusText = WebMessageText(m);
    if (params.failure != nullptr) *params.failure = m;
    return std::string();
  };
  if (params.failure != nullptr) *params.failure = std::nullopt;

  // Platform and address.
  if (!HttpAvailable()) return fail(WebMessage::kNoPlatform);
  Target target;
  if (!SplitAddress(params.url, &target)) return fail(WebMessage::kBadUrl);
  const bool use_proxy = !params.proxyAddress.empty();
  const bool proxy_login = !params.proxyUser.empty() && !params.proxyPassword.empty();
  const bool server_login = !params.serverUser.empty() && !params.serverPassword.empty();

  // Session: the handle, the proxy (or none at all, whatever the environment
  // says), HTTP/1.1, certificates checked against the system store or the
  // file named by SSL_CERT_FILE.
  std::string route = params.proxyAddress;
  if (use_proxy && proxy_login) {
    route += '\n' + params.proxyUser + '\n' + params.proxyPassword;
  }
  CallHandle handle(params.connectionCache, route);
  CURL* h = handle.get();
  if (h == nullptr) return fail(WebMessage::kSession);
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  bool session_ok =
      Set(h, CURLOPT_NOSIGNAL, 1L) &&
      Set(h, CURLOPT_PROXY, params.proxyAddress.c_str()) &&
      Set(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
      Set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      Set(h, CURLOPT_SSL_VERIFYPEER, 1L) && Set(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
      Set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
      Set(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) &&
      Set(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (session_ok && use_proxy) {
    session_ok = Set(h, CURLOPT_PROXYPORT, kDefaultProxyPort);
  }
  if (session_ok && ca_file != nullptr && *ca_file != '\0') {
    session_ok = Set(h, CURLOPT_CAINFO, ca_file);
  }
  if (!session_ok) return fail(WebMessage::kSession);

  // Connection: host and port, path exactly as written.
  const std::string address = WireAddress(target);
  if (!Set(h, CURLOPT_URL, address.c_str()) || !Set(h, CURLOPT_PATH_AS_IS, 1L)) {
    return fail(WebMessage::kConnection);
  }

  // Request: the verb and the body, whose bytes go out unchanged.
  const int method = (params.method >= 0 && params.method <= 7) ? params.method : 0;
  const bool is_head = method == 2;
  const bool sends_body = !is_head && (method == 1 || !params.requestBody.empty());
  bool request_ok = true;
  if (is_head) {
    request_ok = Set(h, CURLOPT_NOBODY, 1L);
  } else {
    if (sends_body) {
      request_ok = Set(h, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(params.requestBody.size())) &&
                   Set(h, CURLOPT_POSTFIELDS, params.requestBody.data());
    }
    if (request_ok && method != 1 && (method != 0 || sends_body)) {
      request_ok = Set(h, CURLOPT_CUSTOMREQUEST, kVerbs[method]);
    }
  }
  if (!request_ok) return fail(WebMessage::kRequest);

  // Time-outs: t for connecting (name resolution, TCP, TLS, proxy tunnel)
  // and t without progress once the request is on its way.
  Exchange exchange;
  const long long timeout_ms =
      params.timeoutSeconds > 0 ? std::min<long long>(params.timeoutSeconds, 86400LL * 365) * 1000
                                : 30000;
  exchange.timeout = std::chrono::milliseconds(timeout_ms);
  exchange.follow_redirects = !params.noRedirect;
  exchange.tunnel = use_proxy && target.secure;
  bool timeouts_ok = Set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms)) &&
                     Set(h, CURLOPT_NOPROGRESS, 0L) &&
                     Set(h, CURLOPT_XFERINFOFUNCTION, OnProgress) &&
                     Set(h, CURLOPT_XFERINFODATA, &exchange) &&
                     Set(h, CURLOPT_DEBUGFUNCTION, OnDebug) &&
                     Set(h, CURLOPT_DEBUGDATA, &exchange) && Set(h, CURLOPT_VERBOSE, 1L);
  if (!timeouts_ok) return fail(WebMessage::kTimeouts);

  // Credentials, Basic only, and only when both halves are given. libcurl
  // encodes them itself, so no text of theirs reaches the header block.
  if (server_login) {
    if (!Set(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) ||
        !Set(h, CURLOPT_USERNAME, params.serverUser.c_str()) ||
        !Set(h, CURLOPT_PASSWORD, params.serverPassword.c_str())) {
      return fail(WebMessage::kCredentials);
    }
  }
  if (use_proxy && proxy_login) {
    if (!Set(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) ||
        !Set(h, CURLOPT_PROXYUSERNAME, params.proxyUser.c_str()) ||
        !Set(h, CURLOPT_PROXYPASSWORD, params.proxyPassword.c_str())) {
      return fail(WebMessage::kCredentials);
    }
  }

  // Cookies travel only in the caller's Cookie line: libcurl's cookie engine
  // stays off (no CURLOPT_COOKIEFILE) and it adds no cookie of its own.
  if (!Set(h, CURLOPT_COOKIE, static_cast<const char*>(nullptr))) {
    return fail(WebMessage::kCookieOption);
  }

  // Redirects: followed by libcurl, at most ten, to http and https only.
  bool redirect_ok =
      params.noRedirect
          ? Set(h, CURLOPT_FOLLOWLOCATION, 0L)
          : Set(h, CURLOPT_FOLLOWLOCATION, 1L) &&
                Set(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)) &&
                Set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (!redirect_ok) return fail(WebMessage::kRedirectOption);

  // Request headers.
  CurlSlistPtr header_list;
  if (!BuildHeaderList(BuildRequestHeaders(params.extraHeaders, params.method,
                                           params.requestCookies),
                       &header_list) ||
      !Set(h, CURLOPT_HTTPHEADER, header_list.get())) {
    return fail(WebMessage::kHeaders);
  }

  // Send, receive, read.
  if (!Set(h, CURLOPT_HEADERFUNCTION, OnHeader) || !Set(h, CURLOPT_HEADERDATA, &exchange) ||
      !Set(h, CURLOPT_WRITEFUNCTION, OnBody) || !Set(h, CURLOPT_WRITEDATA, &exchange)) {
    return fail(WebMessage::kSend);
  }
  CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    bool body_unsent = sends_body &&
                       exchange.body_out < static_cast<curl_off_t>(params.requestBody.size());
    if (!exchange.head_out || body_unsent || result == CURLE_SEND_ERROR) {
      return fail(WebMessage::kSend);
    }
    if (!exchange.final_complete) return fail(WebMessage::kNoResponse);
    // The body stays as far as it came; the status line replaces this below.
    if (params.statusText != nullptr) *params.statusText = WebMessageText(WebMessage::kRead);
    if (params.bodyFailure != nullptr) *params.bodyFailure = WebMessageText(WebMessage::kRead);
    if (params.failure != nullptr) *params.failure = WebMessage::kRead;
  }
  if (!exchange.final_complete) return std::string();

  if (params.responseHeaders != nullptr) *params.responseHeaders = exchange.block;
  ParseResponseHeaders(exchange.block, params.requestCookies, auto_merge,
                       params.statusText, params.responseCookies,
                       params.redirectLocation);
  if (params.responseBody != nullptr) *params.responseBody = exchange.body;
  std::string_view page_text(exchange.body);
  page_text = page_text.substr(0, page_text.find('\0'));
  return DecodePageText(exchange.body, page_text, exchange.block);
}

}  // namespace marrowleaf
