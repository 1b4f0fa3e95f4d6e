// WebRequest against loopback servers started by the tests: what leaves the
// machine, what comes back, and what each failure leaves behind.
#include "web/web_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/service_process.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::Connection;
using test::HttpRequest;
using test::Response;
using test::StaticSite;
using test::TestServer;

// The header lines sent when the caller gives nothing. Together with the request line and Host,
// they make up the whole request checked in the first test.
const std::string kDefaultBlock = test::DefaultRequestHeaders();

// A loopback port with nobody listening on it.
uint16_t RefusedPort() { return test::FreeLoopbackPort(); }

// A handler that answers every request with the same bytes and then closes.
TestServer::Handler Reply(std::string bytes) {
  // The bytes are captured by value, so each connection writes its own copy. They are written only
  // after a request has been read completely.
  return [bytes](Connection& c) {
    HttpRequest request;
    if (c.ReadRequest(&request)) c.Write(bytes);
  };
}

// A handler that reads the request and never answers.
TestServer::Handler Silent() {
  return [](Connection& c) {
    HttpRequest request;
    // The second read blocks until the client sends again or closes, so the connection stays open
    // with no reply until WebRequest gives up.
    if (c.ReadRequest(&request)) c.ReadRequest(&request);
  };
}

std::string Host(const TestServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(WebRequestTest, AddressAloneSendsTheDefaultBlockAndReturnsThePage) {
  // GbkFrom gives the GBK bytes of the text. The page is expected back byte for byte, with no
  // conversion.
  const std::string gbk_page = GbkFrom("<html>第一章</html>");
  TestServer server(StaticSite({{"/book/1.html?p=2",
                                 {200, "OK", "X-Odd:  two spaces\r\n", gbk_page}}}));
  std::string status, headers;
  std::string page = WebRequest(
      {.url = server.Url("/book/1.html?p=2"), .responseHeaders = &headers, .statusText = &status});

  EXPECT_EQ(page, gbk_page);
  EXPECT_EQ(status, "200 OK");
  // The test server adds Content-Length, and 19 is the size of gbk_page. The block keeps its
  // status line and its closing blank line.
  EXPECT_EQ(headers,
            "HTTP/1.1 200 OK\r\nX-Odd:  two spaces\r\nContent-Length: 19\r\n\r\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].raw, "GET /book/1.html?p=2 HTTP/1.1\r\nHost: " + Host(server) +
                                          "\r\n" + kDefaultBlock + "\r\n");
}

TEST(WebRequestTest, EnvironmentProxyIsIgnored) {
  TestServer server(StaticSite({{"/", {200, "OK", "", "direct"}}}));
  // Each proxy variable points at a closed port. If one of them were honored, the call would fail
  // with kSend, so getting "direct" back proves the connection went straight to the server.
  std::string bogus = "http://127.0.0.1:" + std::to_string(RefusedPort());
  test::ScopedEnv http_proxy("http_proxy", bogus.c_str());
  test::ScopedEnv http_proxy_upper("HTTP_PROXY", bogus.c_str());
  test::ScopedEnv all_proxy("all_proxy", bogus.c_str());
  EXPECT_EQ(WebRequest({.url = server.Url("/")}), "direct");
}

TEST(WebRequestTest, ErrorStatusIsAPageNotAFailure) {
  // A site with no routes answers 404 with the page "<html>not found</html>". That page and its
  // status come back as an ordinary result.
  TestServer server(StaticSite({}));
  std::string status;
  std::string page = WebRequest({.url = server.Url("/missing"), .statusText = &status});
  EXPECT_EQ(page, "<html>not found</html>");
  EXPECT_EQ(status, "404 Not Found");
  EXPECT_EQ(HttpStatusCode(status), 404);
  EXPECT_FALSE(IsWebFailure(status));
}

TEST(WebRequestTest, BodyIsHandedOverUndecoded) {
  // The length 21 is given explicitly because the bytes contain zeros. Even though the caller asks
  // for gzip and the reply says it is gzip-encoded, the same bytes must come back undecoded.
  const std::string gzip("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x4b\x04\x00\x43\xbe\xb7\xe8"
                         "\x01\x00\x00\x00",
                         21);
  const std::string with_zero("ab\0cd", 5);
  TestServer server(StaticSite({
      {"/gz", {200, "OK", "Content-Encoding: gzip\r\n", gzip}},
      {"/zero", {200, "OK", "", with_zero}},
  }));
  std::string body;
  WebRequest({.url = server.Url("/gz"), .extraHeaders = "Accept-Encoding: gzip",
              .responseBody = &body});
  EXPECT_EQ(body, gzip);

  // responseBody gets all five bytes, while the returned page stops at the zero byte, leaving
  // "ab".
  std::string page = WebRequest({.url = server.Url("/zero"), .responseBody = &body});
  EXPECT_EQ(body, with_zero);
  EXPECT_EQ(page, "ab");
}

TEST(WebRequestTest, RedirectsAreFollowedAndOnlyTheLastBlockIsSeen) {
  // The chain is /a to /b to /c. Only the final block, with its cookie minus the path attribute,
  // is reported, so the hop cookie from /a never shows up.
  TestServer server(StaticSite({
      {"/a", {302, "Found", "Location: /b\r\nSet-Cookie: hop=1\r\n", "moved"}},
      {"/b", {301, "Moved Permanently", "Location: /c\r\n", ""}},
      {"/c", {200, "OK", "Set-Cookie: end=3; path=/\r\n", "final"}},
  }));
  std::string status, headers, cookies, location = "kept";
  std::string page = WebRequest({.url = server.Url("/a"), .responseCookies = &cookies,
                                 .responseHeaders = &headers, .redirectLocation = &location,
                                 .statusText = &status});
  EXPECT_EQ(page, "final");
  EXPECT_EQ(status, "200 OK");
  EXPECT_EQ(headers,
            "HTTP/1.1 200 OK\r\nSet-Cookie: end=3; path=/\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(cookies, "end=3");
  // The final reply has no Location, so the caller's value is left as it was.
  EXPECT_EQ(location, "kept");
  ASSERT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Requests()[2].target, "/c");
}

// With noRedirect, the 302 is itself the result: its body, its status and its Location. Only one
// request is sent.
TEST(WebRequestTest, NoRedirectReturnsTheRedirectItself) {
  TestServer server(StaticSite({{"/a", {302, "Found", "Location: /next\r\n", "go on"}}}));
  std::string status, location;
  std::string page = WebRequest({.url = server.Url("/a"), .noRedirect = true,
                                 .redirectLocation = &location, .statusText = &status});
  EXPECT_EQ(page, "go on");
  EXPECT_EQ(status, "302 Found");
  EXPECT_EQ(location, "/next");
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Failures: the numbered message, the empty result, and every other output
// as the caller left it.
struct FailureCase {
  const char* name;
  std::string url;
  WebMessage expected;
};

class WebRequestFailureTest : public testing::Test {
 protected:
  // Every output starts as "before" so that any write shows up. A failure may write only the
  // status. The one-second timeout keeps the silent-server cases short.
  void ExpectFailure(const std::string& url, WebMessage expected, const char* name) {
    std::string status = "before", headers = "before", cookies = "before",
                location = "before", body = "before";
    std::string page = WebRequest({.url = url, .responseCookies = &cookies,
                                   .responseHeaders = &headers, .timeoutSeconds = 1,
                                   .redirectLocation = &location, .statusText = &status,
                                   .responseBody = &body});
    EXPECT_EQ(page, "") << name;
    EXPECT_EQ(status, WebMessageText(expected)) << name;
    EXPECT_TRUE(IsWebFailure(status)) << name;
    // Message texts start with a number but still yield status code 0, as the 713 text in
    // MessageTextsAndStatusCodes also shows.
    EXPECT_EQ(HttpStatusCode(status), 0) << name;
    for (const std::string* kept : {&headers, &cookies, &location, &body}) {
      EXPECT_EQ(*kept, "before") << name;
    }
  }
};

TEST_F(WebRequestFailureTest, AddressesThatCannotBeSplit) {
  const std::string port = std::to_string(RefusedPort());
  // Addresses that cannot be split, or that have no host or a port outside 1 to 65535, fail with
  // kBadUrl. The refused port and the unresolvable name parse fine and fail only when connecting,
  // which gives kSend.
  const FailureCase cases[] = {
      {"empty", "", WebMessage::kBadUrl},
      {"no scheme", "www.example.com/a", WebMessage::kBadUrl},
      {"ftp", "ftp://127.0.0.1/a", WebMessage::kBadUrl},
      {"file", "file:///etc/passwd", WebMessage::kBadUrl},
      {"scheme only", "http://", WebMessage::kBadUrl},
      {"no host", "http:///a", WebMessage::kBadUrl},
      {"port too big", "http://127.0.0.1:65536/", WebMessage::kBadUrl},
      {"port zero", "http://127.0.0.1:0/", WebMessage::kBadUrl},
      {"port not a number", "http://127.0.0.1:8x/", WebMessage::kBadUrl},
      {"space in host", "http://exa mple.com/", WebMessage::kBadUrl},
      {"refused port", "http://127.0.0.1:" + port + "/", WebMessage::kSend},
      {"unresolvable name", "http://nonexistent.invalid/", WebMessage::kSend},
  };
  for (const FailureCase& c : cases) ExpectFailure(c.url, c.expected, c.name);
}

TEST_F(WebRequestFailureTest, SilentServerTimesOutWithNoResponse) {
  TestServer server(Silent());
  auto start = std::chrono::steady_clock::now();
  // The silent server never answers, so the 1 second timeout must end the call, which the test
  // expects between 1 and 3 seconds.
  ExpectFailure(server.Url("/"), WebMessage::kNoResponse, "silent");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.0);
  EXPECT_LT(seconds, 3.0);
}

TEST_F(WebRequestFailureTest, ServerClosingWithoutAnswer) {
  // The handler reads the request and returns without writing anything. This closed connection is
  // reported like silence, as kNoResponse.
  TestServer server([](Connection& c) {
    HttpRequest request;
    c.ReadRequest(&request);
  });
  ExpectFailure(server.Url("/"), WebMessage::kNoResponse, "closed");
}

TEST(WebRequestTest, BodyCutShortKeepsWhatArrived) {
  const std::string partial(100, 'x');
  // The reply promises 10,000 bytes but sends 100 and closes, so the body read fails partway
  // through.
  TestServer server(Reply("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + partial));
  std::string status, body, failure;
  WebRequestParams params{.url = server.Url("/"), .statusText = &status, .responseBody = &body};
  params.bodyFailure = &failure;
  std::string page = WebRequest(params);
  // The read failure is recorded, then the status line replaces it.
  EXPECT_EQ(status, "200 OK");
  // bodyFailure holds the read failure, while the status, the body and the page keep what did
  // arrive.
  EXPECT_EQ(failure, WebMessageText(WebMessage::kRead));
  EXPECT_EQ(body, partial);
  EXPECT_EQ(page, partial);

  TestServer whole(Reply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nwhole"));
  // After a complete body, bodyFailure is left untouched, so it is written only when a read fails.
  failure = "untouched";
  params.url = whole.Url("/");
  EXPECT_EQ(WebRequest(params), "whole");
  EXPECT_EQ(failure, "untouched");
}

TEST(WebRequestTest, CookiesAndLocationFromTheHeaderBlock) {
  // Only the "Set-Cookie: " lines in this exact form are picked up, so the lower-case and the
  // no-space lines are expected to be ignored. Location, in contrast, is found in lower case.
  TestServer server(StaticSite({{"/", {200, "OK",
                                       "Set-Cookie: a=1; path=/\r\n"
                                       "Set-Cookie: b=2\r\n"
                                       "set-cookie: d=4\r\n"
                                       "Set-Cookie:e=5\r\n"
                                       "location: /next\r\n",
                                       "page"}}}));
  struct Case {
    const char* name;
    std::string requestCookies;
    std::optional<bool> autoMergeCookies;
    std::string expected;
  };
  // With merging on, a response cookie replaces a request cookie of the same name (a=1 replaces
  // a=0), and request-only cookies follow (z=9). With merging off, only the response cookies are
  // kept. Either way, the caller's "stale=1" is overwritten.
  const Case cases[] = {
      {"response alone", "", std::nullopt, "a=1; b=2"},
      {"merged by default", "a=0; z=9", std::nullopt, "a=1; b=2; z=9"},
      {"merging off", "a=0; z=9", false, "a=1; b=2"},
  };
  for (const Case& c : cases) {
    std::string cookies = "stale=1", location;
    WebRequest({.url = server.Url("/"), .requestCookies = c.requestCookies,
                .responseCookies = &cookies, .redirectLocation = &location,
                .autoMergeCookies = c.autoMergeCookies});
    EXPECT_EQ(cookies, c.expected) << c.name;
    EXPECT_EQ(location, "/next") << c.name;
  }
}

TEST(WebRequestTest, UnusualResponses) {
  // The header line is 64 KiB (65,536 'a' characters after "X-Big: ") and must come back whole.
  const std::string big_line = "X-Big: " + std::string(64 * 1024, 'a');
  TestServer server(StaticSite({
      {"/big", {200, "OK", big_line + "\r\n", "big"}},
      {"/empty", {204, "No Content", "", ""}},
  }));
  std::string status, headers;
  EXPECT_EQ(WebRequest({.url = server.Url("/big"), .responseHeaders = &headers,
                        .statusText = &status}),
            "big");
  EXPECT_EQ(status, "200 OK");
  EXPECT_NE(headers.find("\r\n" + big_line + "\r\n"), std::string::npos);

  std::string body = "before";
  headers.clear();
  EXPECT_EQ(WebRequest({.url = server.Url("/empty"), .responseHeaders = &headers,
                        .statusText = &status, .responseBody = &body}),
            "");
  EXPECT_EQ(status, "204 No Content");
  // The test server adds Content-Length 0, and the empty body replaces the caller's "before".
  EXPECT_EQ(headers, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(body, "");

  // An interim 100 response is not part of the block.
  TestServer interim(Reply("HTTP/1.1 100 Continue\r\n\r\n"
                           "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(WebRequest({.url = interim.Url("/"), .responseHeaders = &headers}), "ok");
  EXPECT_EQ(headers, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");

  // Headers without a status line are no HTTP/1.x response.
  TestServer headless(Reply("Server: odd\r\nContent-Length: 2\r\n\r\nhi"));
  EXPECT_EQ(WebRequest({.url = headless.Url("/"), .statusText = &status}), "");
  // A reply with no status line yields an empty page and kNoResponse.
  EXPECT_EQ(status, WebMessageText(WebMessage::kNoResponse));
}

TEST(WebRequestTest, RedirectsThatAreNotFollowed) {
  TestServer server(StaticSite({
      {"/ftp", {302, "Found", "Location: ftp://127.0.0.1/x\r\n", "ftp"}},
      {"/file", {301, "Moved", "Location: file:///etc/passwd\r\n", "file"}},
      {"/loop", {302, "Found", "Location: /loop\r\n", "again"}},
  }));
  // Redirects to ftp or file addresses stop after the first request. The loop stops after 11
  // requests, which is the first request plus 10 followed redirects. Each of these ends as
  // kNoResponse with the body untouched.
  const std::pair<const char*, size_t> cases[] = {{"/ftp", 1}, {"/file", 1}, {"/loop", 11}};
  size_t seen = 0;
  for (const auto& [path, requests] : cases) {
    std::string status, body = "before";
    EXPECT_EQ(WebRequest({.url = server.Url(path), .statusText = &status, .responseBody = &body}),
              "")
        << path;
    EXPECT_EQ(status, WebMessageText(WebMessage::kNoResponse)) << path;
    EXPECT_EQ(body, "before") << path;
    // Only the requests made since the previous case are counted.
    EXPECT_EQ(server.Requests().size() - seen, requests) << path;
    seen = server.Requests().size();
  }
}

// Time-outs count time without progress: a stall after the headers ends the
// read, a slow but steady body (above the minimum rate) is never cut, a
// connection that is never accepted ends the send.
TEST(WebRequestTest, TimeOutsPerPhase) {
  using std::chrono::steady_clock;
  auto seconds_since = [](steady_clock::time_point start) {
    return std::chrono::duration<double>(steady_clock::now() - start).count();
  };

  // The server sends the headers and 100 of the 1,000 promised bytes, then blocks reading until
  // the client closes.
  TestServer stalling([](Connection& c) {
    HttpRequest request;
    if (!c.ReadRequest(&request)) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 's'));
    c.ReadRequest(&request);  // until the client gives up
  });
  std::string status, body;
  auto start = steady_clock::now();
  std::string page = WebRequest({.url = stalling.Url("/"), .timeoutSeconds = 1,
                                 .statusText = &status, .responseBody = &body});
  double waited = seconds_since(start);
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, 3.0);
  // Once the headers have arrived, a stall keeps the status as 200 OK and keeps the partial body.
  EXPECT_EQ(status, "200 OK");
  EXPECT_EQ(body, std::string(100, 's'));

  // Six 1,000-byte chunks arrive 400 ms apart, about 2.4 s in total. Each gap is under the 1 s
  // timeout, so the whole body arrives.
  TestServer steady([](Connection& c) {
    HttpRequest request;
    if (!c.ReadRequest(&request)) return;
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n");
    for (int i = 0; i < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      if (!c.Write(std::string(1000, 'd'))) return;
    }
  });
  start = steady_clock::now();
  page = WebRequest({.url = steady.Url("/"), .timeoutSeconds = 1, .statusText = &status});
  EXPECT_GT(seconds_since(start), 2.0);
  EXPECT_EQ(page, std::string(6000, 'd'));

  // A listener whose queue is full drops new connection attempts.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(fd);
  }
  // The pause gives the filler connects time to occupy the queue before the measured call starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  start = steady_clock::now();
  page = WebRequest({.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/",
                     .timeoutSeconds = 1, .statusText = &status});
  waited = seconds_since(start);
  EXPECT_EQ(status, WebMessageText(WebMessage::kSend));
  // The lower bound of 0.9 s leaves room for timer slack around the 1 s timeout.
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 3.0);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

TEST(WebRequestTest, MessageTextsAndStatusCodes) {
  // Each message text is compared as exact GBK bytes.
  EXPECT_EQ(WebMessageText(WebMessage::kSend), GbkFrom("711 发送请求失败!"));
  EXPECT_EQ(WebMessageText(WebMessage::kNoResponse), GbkFrom("712 服务器未响应!"));
  EXPECT_EQ(WebMessageText(WebMessage::kCookieOption), GbkFrom("708 禁止自动设置Cookies失败!"));
  EXPECT_EQ(WebMessageText(WebMessage::kNoPlatform), GbkFrom("700 当前系统不支持WinHttp服务!"));

  // Per these cases, only a leading run of exactly three digits counts as a status code. Empty
  // text, "2000", "20" and message texts give 0.
  const std::pair<std::string, int> codes[] = {
      {"200 OK", 200}, {"404 Not Found", 404}, {"302", 302},  {"", 0},
      {"OK", 0},       {"2000 X", 0},          {"20 X", 0},   {GbkFrom("713 读取数据失败!"), 0},
  };
  for (const auto& [text, code] : codes) EXPECT_EQ(HttpStatusCode(text), code) << text;
  // Neither a bare number nor a real status line counts as a failure.
  EXPECT_FALSE(IsWebFailure("711"));
  EXPECT_FALSE(IsWebFailure("200 OK"));
}

}  // namespace
}  // namespace marrowleaf
