#include "web/web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

constexpr int kMaxRedirects = 10;
constexpr long kDefaultProxyPort = 80;

// Bodies are held in blocks of this size, so that a growing body is never
// copied whole while it arrives.
constexpr size_t kBodyBlockBytes = size_t{1} << 20;

// Below this rate a response is trickling, not arriving.
constexpr long long kMinBytesPerSecond = 1024;

// A response body of at most `cap` bytes.
class BodyBuffer {
 public:
  explicit BodyBuffer(size_t cap = kDefaultMaxBodyBytes) : cap_(cap) {}

  // Adds `bytes`. False, holding nothing any more, when they would take the
  // body past the cap.
  bool Append(std::string_view bytes) {
    if (bytes.size() > cap_ - size_) {
      Clear();
      return false;
    }
    size_ += bytes.size();
    while (!bytes.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBodyBlockBytes) {
        blocks_.emplace_back();
        // The first block grows as needed, so a small page stays small.
        if (blocks_.size() > 1) blocks_.back().reserve(kBodyBlockBytes);
      }
      std::string& block = blocks_.back();
      size_t take = std::min(bytes.size(), kBodyBlockBytes - block.size());
      block.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
    }
    return true;
  }

  void Clear() {
    blocks_.clear();
    size_ = 0;
  }

  // The whole body; the buffer is left empty.
  std::string Take() {
    std::string body;
    if (blocks_.size() == 1) {
      body = std::move(blocks_.front());
    } else {
      body.reserve(size_);
      for (std::string& block : blocks_) {
        body += block;
        std::string().swap(block);
      }
    }
    Clear();
    return body;
  }

 private:
  size_t cap_;
  size_t size_ = 0;
  std::vector<std::string> blocks_;
};

// What the callbacks learn during one exchange.
struct Exchange {
  CURL* handle = nullptr;
  bool follow_redirects = true;
  bool tunnel = false;           // https through a proxy: a CONNECT comes first
  Clock::duration timeout{};

  std::string block;             // header block of the latest response
  BodyBuffer body;               // its body
  size_t body_cap = kDefaultMaxBodyBytes;
  bool skipping_body = false;    // it is a redirect being followed, whose
                                 // body libcurl reads past
  bool in_block = false;         // between a status line and its empty line
  int status = 0;                // status code of the latest response
  bool has_location = false;
  std::string location;          // its first non-empty Location, as libcurl takes it
  bool final_complete = false;   // a final response's block has arrived whole

  bool head_out = false;         // a request head (not a tunnel CONNECT) left
  curl_off_t body_out = 0;       // request body bytes sent
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_moved = -1;

  // The rate of arrival, measured over windows of `timeout` once a final
  // response has begun.
  long long received = 0;        // response bytes in, headers and body
  Clock::time_point last_received{};
  bool rate_armed = false;
  bool window_open = false;
  Clock::time_point window_start{};
  long long window_received = 0;

  // Why the transfer was stopped from inside, if it was.
  bool refused_downgrade = false;  // the latest response is a redirect to http
  bool body_over_cap = false;
  bool too_slow = false;
  bool callback_failed = false;    // an exception was caught in a callback

  void Touch() { last_activity = Clock::now(); }
  // After a read failure: whether what arrived may be handed over.
  bool KeepsPartialBody() const { return !body_over_cap && !callback_failed; }
};

// Runs the work of one libcurl callback. No exception may cross libcurl's
// C frames: one that escapes `work` is caught here and recorded, and the
// callback answers `abort_value`, which ends the transfer (the progress
// callback ends it for the debug callback, whose answer libcurl ignores).
template <typename Work>
auto Guarded(Exchange* exchange, decltype(std::declval<Work&>()()) abort_value,
             Work work) noexcept {
  if (exchange->callback_failed) return abort_value;
  try {
    return work();
  } catch (...) {
    exchange->callback_failed = true;
    return abort_value;
  }
}

bool IsCurlSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The scheme of a Location value, lower-cased, or "" when it is relative
// (and so keeps the scheme of the address it came from). Read as libcurl
// reads it: spaces trimmed, then letters, digits, "+", "-" or "." up to a
// colon.
std::string LocationScheme(std::string_view location) {
  while (!location.empty() && IsCurlSpace(location.front())) location.remove_prefix(1);
  size_t end = 0;
  while (end < location.size()) {
    char c = location[end];
    bool scheme_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) break;
    ++end;
  }
  if (end == 0 || end == location.size() || location[end] != ':') return "";
  std::string scheme;
  for (char c : location.substr(0, end)) scheme += AsciiLower(c);
  return scheme;
}

// True when following the latest response's Location would leave https for
// plain http.
bool WouldDowngrade(const Exchange& exchange) {
  const char* current = nullptr;
  if (curl_easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK ||
      current == nullptr) {
    return false;
  }
  return StartsWithIgnoreCase(current, "https:") && LocationScheme(exchange.location) == "http";
}

// Takes one header line; answers its length, or 0 to stop the transfer.
size_t TakeHeaderLine(Exchange* exchange, std::string_view data) {
  std::string_view line = data;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  if (!exchange->in_block) {
    // Trailer lines after a chunked body belong to no header block.
    if (!line.starts_with("HTTP/")) return data.size();
    exchange->block.clear();
    exchange->body.Clear();
    exchange->in_block = true;
    exchange->has_location = false;
    exchange->location.clear();
    exchange->final_complete = false;
    exchange->skipping_body = false;
    size_t space = line.find(' ');
    exchange->status = space == std::string_view::npos
                           ? 0
                           : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    // Each response is measured on its own; an interim one is not.
    exchange->rate_armed = exchange->status >= 200;
    exchange->window_open = false;
  }
  exchange->block.append(line);
  exchange->block.append("\r\n");
  if (line.empty()) {
    exchange->in_block = false;
    const bool redirect = exchange->status >= 300 && exchange->status < 400;
    if (redirect && exchange->follow_redirects && !exchange->location.empty() &&
        WouldDowngrade(*exchange)) {
      // Not followed: the redirect itself becomes the final response.
      exchange->refused_downgrade = true;
      exchange->final_complete = true;
      return 0;
    }
    bool followed = exchange->follow_redirects && redirect && exchange->has_location;
    exchange->final_complete = exchange->status >= 200 && !followed;
    exchange->skipping_body = followed;
  } else if (StartsWithIgnoreCase(line, "location:")) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    exchange->has_location = !value.empty();
    std::string_view trimmed = value;
    while (!trimmed.empty() && IsCurlSpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && IsCurlSpace(trimmed.back())) trimmed.remove_suffix(1);
    if (exchange->location.empty()) exchange->location = std::string(trimmed);
  }
  return data.size();
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  return Guarded(exchange, size_t{0}, [&] {
    exchange->Touch();
    return TakeHeaderLine(exchange, std::string_view(data, size * count));
  });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  return Guarded(exchange, size_t{0}, [&]() -> size_t {
    exchange->Touch();
    if (!exchange->body.Append(std::string_view(data, size * count))) {
      exchange->body_over_cap = true;
      return 0;
    }
    return size * count;
  });
}

// Watches what goes over the wire; never records or prints any of it (the
// request head holds credentials and cookies).
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  return Guarded(exchange, 0, [&] {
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
    } else if (type == CURLINFO_HEADER_IN || type == CURLINFO_DATA_IN) {
      exchange->received += static_cast<long long>(size);
      exchange->last_received = exchange->last_activity;
    }
    return 0;
  });
}

// True when the final response has arrived slower than the minimum rate
// over a whole window of the time-out while it was still arriving. When
// nothing has come for half the time-out, the stall is left to the
// watchdog, which tells a missing answer from a missing body.
bool TrickleCheck(Exchange* exchange, Clock::time_point now) {
  if (!exchange->rate_armed) return false;
  if (!exchange->window_open) {
    exchange->window_open = true;
    exchange->window_start = now;
    exchange->window_received = exchange->received;
    return false;
  }
  Clock::duration elapsed = now - exchange->window_start;
  if (elapsed < exchange->timeout) return false;
  long long arrived = exchange->received - exchange->window_received;
  long long due =
      kMinBytesPerSecond * std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() /
      1000;
  if (arrived >= due) {
    exchange->window_start = now;
    exchange->window_received = exchange->received;
    return false;
  }
  return now - exchange->last_received < exchange->timeout / 2;
}

// Once a request head is out, aborts when nothing has moved in either
// direction for longer than the time-out, when the response trickles, or
// when a redirect's body (which libcurl reads past, and would for as long
// as it came) passes the body limit. Connecting is covered by
// CURLOPT_CONNECTTIMEOUT_MS. libcurl calls this at least once a second.
int OnProgress(void* user, curl_off_t, curl_off_t received, curl_off_t,
               curl_off_t sent) noexcept {
  auto* exchange = static_cast<Exchange*>(user);
  return Guarded(exchange, 1, [&] {
    if (!exchange->head_out) return 0;
    curl_off_t moved = received + sent;
    Clock::time_point now = Clock::now();
    if (exchange->skipping_body && received > static_cast<curl_off_t>(exchange->body_cap)) {
      exchange->body_over_cap = true;
      return 1;
    }
    if (TrickleCheck(exchange, now)) {
      exchange->too_slow = true;
      return 1;
    }
    if (moved != exchange->last_moved) {
      exchange->last_moved = moved;
      exchange->last_activity = now;
      return 0;
    }
    return now - exchange->last_activity > exchange->timeout ? 1 : 0;
  });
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
bool SetOption(CURL* h, CURLoption option, T value) {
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

// One call as it passes through the stages.
struct Call {
  explicit Call(const WebRequestParams& p)
      : params(p),
        method(HttpMethodFromNumber(p.method)),
        use_proxy(!p.proxyAddress.empty()),
        proxy_login(use_proxy && !p.proxyUser.empty() && !p.proxyPassword.empty()),
        server_login(!p.serverUser.empty() && !p.serverPassword.empty()),
        sends_body(method != HttpMethod::kHead &&
                   (method == HttpMethod::kPost || !p.requestBody.empty())) {}

  const WebRequestParams& params;
  const HttpMethod method;
  const bool use_proxy;
  const bool proxy_login;
  const bool server_login;
  const bool sends_body;
  Target target;
  std::optional<CallHandle> handle;
  CURL* h = nullptr;
  Exchange exchange;
  CurlSlistPtr header_list;
};

bool CheckPlatform(Call&) { return HttpAvailable(); }

bool SplitTarget(Call& call) { return SplitAddress(call.params.url, &call.target); }

// The handle, the proxy (or none at all, whatever the environment says),
// HTTP/1.1, certificates checked against the system store or the file named
// by SSL_CERT_FILE.
bool SetUpSession(Call& call) {
  const WebRequestParams& params = call.params;
  std::string route = params.proxyAddress;
  if (call.proxy_login) route += '\n' + params.proxyUser + '\n' + params.proxyPassword;
  call.handle.emplace(params.connectionCache, route);
  CURL* h = call.h = call.handle->get();
  if (h == nullptr) return false;
  const char* ca_file = std::getenv("SSL_CERT_FILE");
  bool ok = SetOption(h, CURLOPT_NOSIGNAL, 1L) &&
            SetOption(h, CURLOPT_PROXY, params.proxyAddress.c_str()) &&
            SetOption(h, CURLOPT_PROTOCOLS_STR, "http,https") &&
            SetOption(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            SetOption(h, CURLOPT_SSL_VERIFYPEER, 1L) && SetOption(h, CURLOPT_SSL_VERIFYHOST, 2L) &&
            SetOption(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
            SetOption(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) &&
            SetOption(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (ok && call.use_proxy) ok = SetOption(h, CURLOPT_PROXYPORT, kDefaultProxyPort);
  if (ok && ca_file != nullptr && *ca_file != '\0') ok = SetOption(h, CURLOPT_CAINFO, ca_file);
  return ok;
}

// Host and port, path exactly as written.
bool SetUpConnection(Call& call) {
  const std::string address = WireAddress(call.target);
  return SetOption(call.h, CURLOPT_URL, address.c_str()) &&
         SetOption(call.h, CURLOPT_PATH_AS_IS, 1L);
}

// The verb and the body, whose bytes go out unchanged.
bool SetUpRequest(Call& call) {
  CURL* h = call.h;
  if (call.method == HttpMethod::kHead) return SetOption(h, CURLOPT_NOBODY, 1L);
  const std::string& body = call.params.requestBody;
  if (call.sends_body &&
      !(SetOption(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
        SetOption(h, CURLOPT_POSTFIELDS, body.data()))) {
    return false;
  }
  const bool custom =
      call.method != HttpMethod::kPost && (call.method != HttpMethod::kGet || call.sends_body);
  return !custom || SetOption(h, CURLOPT_CUSTOMREQUEST, HttpMethodName(call.method));
}

// t for connecting (name resolution, TCP, TLS, proxy tunnel) and t without
// progress once the request is on its way.
bool SetUpTimeouts(Call& call) {
  const WebRequestParams& params = call.params;
  const long long timeout_ms =
      params.timeoutSeconds > 0 ? std::min<long long>(params.timeoutSeconds, 86400LL * 365) * 1000
                                : 30000;
  Exchange& exchange = call.exchange;
  exchange.timeout = std::chrono::milliseconds(timeout_ms);
  exchange.follow_redirects = !params.noRedirect;
  exchange.tunnel = call.use_proxy && call.target.secure;
  CURL* h = call.h;
  return SetOption(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_ms)) &&
         SetOption(h, CURLOPT_NOPROGRESS, 0L) &&
         SetOption(h, CURLOPT_XFERINFOFUNCTION, OnProgress) &&
         SetOption(h, CURLOPT_XFERINFODATA, &exchange) &&
         SetOption(h, CURLOPT_DEBUGFUNCTION, OnDebug) &&
         SetOption(h, CURLOPT_DEBUGDATA, &exchange) && SetOption(h, CURLOPT_VERBOSE, 1L);
}

// Basic only, and only when both halves are given. libcurl encodes them
// itself, so no text of theirs reaches the header block.
bool SetUpCredentials(Call& call) {
  const WebRequestParams& params = call.params;
  CURL* h = call.h;
  if (call.server_login &&
      !(SetOption(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)) &&
        SetOption(h, CURLOPT_USERNAME, params.serverUser.c_str()) &&
        SetOption(h, CURLOPT_PASSWORD, params.serverPassword.c_str()))) {
    return false;
  }
  return !call.proxy_login ||
         (SetOption(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)) &&
          SetOption(h, CURLOPT_PROXYUSERNAME, params.proxyUser.c_str()) &&
          SetOption(h, CURLOPT_PROXYPASSWORD, params.proxyPassword.c_str()));
}

// Cookies travel only in the caller's Cookie line: libcurl's cookie engine
// stays off (no CURLOPT_COOKIEFILE) and it adds no cookie of its own.
bool SetUpCookies(Call& call) {
  return SetOption(call.h, CURLOPT_COOKIE, static_cast<const char*>(nullptr));
}

// Followed by libcurl, at most ten, to http and https only; from an https
// address to https only. A later hop from https to http is stopped by the
// header callback, which keeps that redirect as the final response.
bool SetUpRedirects(Call& call) {
  CURL* h = call.h;
  if (call.params.noRedirect) return SetOption(h, CURLOPT_FOLLOWLOCATION, 0L);
  return SetOption(h, CURLOPT_FOLLOWLOCATION, 1L) &&
         SetOption(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects)) &&
         SetOption(h, CURLOPT_REDIR_PROTOCOLS_STR, call.target.secure ? "https" : "http,https");
}

bool SetUpHeaders(Call& call) {
  const WebRequestParams& params = call.params;
  return BuildHeaderList(
             BuildRequestHeaders(params.extraHeaders, call.method, params.requestCookies),
             &call.header_list) &&
         SetOption(call.h, CURLOPT_HTTPHEADER, call.header_list.get());
}

bool SetUpCallbacks(Call& call) {
  CURL* h = call.h;
  Exchange& exchange = call.exchange;
  exchange.handle = h;
  exchange.body_cap =
      call.params.maxBodyBytes > 0 ? call.params.maxBodyBytes : kDefaultMaxBodyBytes;
  exchange.body = BodyBuffer(exchange.body_cap);
  return SetOption(h, CURLOPT_HEADERFUNCTION, OnHeader) &&
         SetOption(h, CURLOPT_HEADERDATA, &exchange) &&
         SetOption(h, CURLOPT_WRITEFUNCTION, OnBody) &&
         SetOption(h, CURLOPT_WRITEDATA, &exchange);
}

// The steps before anything goes on the wire, each with the message that
// reports its failure.
struct Stage {
  bool (*run)(Call&);
  WebMessage failure;
};

constexpr Stage kStages[] = {
    {CheckPlatform, WebMessage::kNoPlatform},
    {SplitTarget, WebMessage::kBadUrl},
    {SetUpSession, WebMessage::kSession},
    {SetUpConnection, WebMessage::kConnection},
    {SetUpRequest, WebMessage::kRequest},
    {SetUpTimeouts, WebMessage::kTimeouts},
    {SetUpCredentials, WebMessage::kCredentials},
    {SetUpCookies, WebMessage::kCookieOption},
    {SetUpRedirects, WebMessage::kRedirectOption},
    {SetUpHeaders, WebMessage::kHeaders},
    {SetUpCallbacks, WebMessage::kSend},
};

// Sends, receives, reads. Nullopt when a final response arrived whole (a
// redirect kept for refusing a downgrade is one); otherwise the failure
// that ended the exchange.
std::optional<WebMessage> Perform(Call& call) {
  const Exchange& exchange = call.exchange;
  const CURLcode result = curl_easy_perform(call.h);
  if (exchange.callback_failed || exchange.body_over_cap) return WebMessage::kRead;
  if (exchange.refused_downgrade) return std::nullopt;
  if (exchange.too_slow) return WebMessage::kNoResponse;
  if (result != CURLE_OK) {
    const bool body_unsent =
        call.sends_body &&
        exchange.body_out < static_cast<curl_off_t>(call.params.requestBody.size());
    if (!exchange.head_out || body_unsent || result == CURLE_SEND_ERROR) {
      return WebMessage::kSend;
    }
    if (!exchange.final_complete) return WebMessage::kNoResponse;
    return WebMessage::kRead;
  }
  if (!exchange.final_complete) return WebMessage::kNoResponse;
  return std::nullopt;
}

// Writes the final response into the caller's outputs and returns its text.
std::string DeliverOutputs(Call& call) {
  const WebRequestParams& params = call.params;
  Exchange& exchange = call.exchange;
  if (params.refusedDowngrade != nullptr) *params.refusedDowngrade = exchange.refused_downgrade;
  if (params.responseHeaders != nullptr) *params.responseHeaders = exchange.block;
  ParseResponseHeaders(exchange.block, params.requestCookies,
                       params.autoMergeCookies.value_or(true), params.statusText,
                       params.responseCookies, params.redirectLocation);
  std::string body = exchange.body.Take();
  std::string_view page_text(body);
  page_text = page_text.substr(0, page_text.find('\0'));
  std::string text = DecodePageText(body, page_text, exchange.block);
  // The bytes themselves, handed over rather than copied: a big page is
  // then held twice at most, as bytes and as text.
  if (params.responseBody != nullptr) *params.responseBody = std::move(body);
  return text;
}

std::string Fail(const WebRequestParams& params, WebMessage m) {
  if (params.statusText != nullptr) *params.statusText = WebMessageText(m);
  if (params.failure != nullptr) *params.failure = m;
  return std::string();
}

// The message texts in GBK, converted once.
const std::array<std::string, kMessages.size()>& GbkMessages() {
  static const std::array<std::string, kMessages.size()> texts = [] {
    std::array<std::string, kMessages.size()> gbk;
    for (size_t i = 0; i < kMessages.size(); ++i) gbk[i] = Utf8ToGbk(kMessages[i].second);
    return gbk;
  }();
  return texts;
}

}  // namespace

std::string WebMessageText(WebMessage m) {
  for (size_t i = 0; i < kMessages.size(); ++i) {
    if (kMessages[i].first == m) return GbkMessages()[i];
  }
  return std::to_string(static_cast<int>(m));
}

bool IsWebFailure(std::string_view statusText) {
  if (statusText.size() < 4 || statusText[0] != '7') return false;
  const auto& texts = GbkMessages();
  return std::find(texts.begin(), texts.end(), statusText) != texts.end();
}

int HttpStatusCode(std::string_view statusText) {
  if (statusText.size() < 3) return 0;
  int code = 0;
  for (size_t i = 0; i < 3; ++i) {
    char c = statusText[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  if (statusText.size() > 3 && statusText[3] != ' ') return 0;
  if (code >= 700 && IsWebFailure(statusText)) return 0;
  return code;
}

std::string WebRequest(const WebRequestParams& params) {
  if (params.failure != nullptr) *params.failure = std::nullopt;
  if (params.refusedDowngrade != nullptr) *params.refusedDowngrade = false;

  Call call(params);
  for (const Stage& stage : kStages) {
    if (!stage.run(call)) return Fail(params, stage.failure);
  }

  const std::optional<WebMessage> failure = Perform(call);
  if (failure == WebMessage::kRead && params.bodyFailure != nullptr) {
    *params.bodyFailure = WebMessageText(WebMessage::kRead);
  }
  if (failure) {
    Fail(params, *failure);
    // Only a body cut short is handed over, as far as it came; its status
    // line then replaces the message in statusText.
    if (failure != WebMessage::kRead || !call.exchange.KeepsPartialBody()) return std::string();
  }
  return DeliverOutputs(call);
}

}  // namespace marrowleaf
