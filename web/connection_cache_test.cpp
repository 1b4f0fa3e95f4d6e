// ConnectionCache: consecutive requests of one download share a connection
// and nothing else.
#include "web/connection_cache.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "web/web_request.h"

namespace marrowleaf {
namespace {

using test::Connection;
using test::FormatResponse;
using test::HttpRequest;
using test::Response;
using test::SiteHandler;
using test::StaticSite;
using test::TestServer;

// The exact block a bare GET carries after its Host line. The second request in
// NothingButTheConnectionCarriesOver is compared with it byte for byte, so any header, cookie,
// body or login left over from the first call fails that test.
const std::string kDefaultBlock = test::DefaultRequestHeaders();

// Answers every request with 200 and the body "page " plus the target, so each reply shows which
// path the shared connection served.
TestServer::Handler AlwaysOk() {
  return SiteHandler([](const HttpRequest& r) -> std::optional<Response> {
    return Response{200, "OK", "", "page " + r.target};
  });
}

TEST(ConnectionCacheTest, ConsecutiveRequestsShareOneConnection) {
  TestServer cached(AlwaysOk());
  ConnectionCache cache;
  for (int i = 0; i < 5; ++i) {
    std::string path = "/" + std::to_string(i);
    EXPECT_EQ(WebRequest({.url = cached.Url(path), .connectionCache = &cache}), "page " + path);
  }
  EXPECT_EQ(cached.ConnectionCount(), 1);

  // The same five requests without a cache. Five connections here show that the single connection
  // above comes from the cache and not from the server.
  TestServer uncached(AlwaysOk());
  for (int i = 0; i < 5; ++i) WebRequest({.url = uncached.Url("/")});
  EXPECT_EQ(uncached.ConnectionCount(), 5);
}

TEST(ConnectionCacheTest, NothingButTheConnectionCarriesOver) {
  TestServer server(SiteHandler([](const HttpRequest& r) -> std::optional<Response> {
    if (r.target == "/first") return Response{302, "Found", "Location: /elsewhere\r\n", ""};
    return Response{200, "OK", "", "plain"};
  }));
  ConnectionCache cache;
  std::string status;
  // The first call sets every option it can: method 3 is PUT, plus a body, cookies, extra headers
  // (one overriding the user agent), credentials and a timeout. With noRedirect the 302 is
  // reported rather than followed, so the server sees exactly two requests.
  WebRequest({.url = server.Url("/first"),
              .method = 3,
              .requestBody = "payload",
              .requestCookies = "session=abc",
              .extraHeaders = "X-First: 1\r\nUser-Agent: first/1.0",
              .noRedirect = true,
              .serverUser = "user",
              .serverPassword = "secret",
              .timeoutSeconds = 1,
              .statusText = &status,
              .connectionCache = &cache});
  ASSERT_EQ(status, "302 Found");

  std::string page = WebRequest({.url = server.Url("/second"), .statusText = &status,
                                 .connectionCache = &cache});
  EXPECT_EQ(page, "plain");
  EXPECT_EQ(status, "200 OK");
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].raw, "GET /second HTTP/1.1\r\nHost: 127.0.0.1:" +
                                          std::to_string(server.port()) + "\r\n" +
                                          kDefaultBlock + "\r\n");
  EXPECT_EQ(server.ConnectionCount(), 1);
}

// A server may close a kept connection between two requests without saying
// so beforehand; the next request then opens a new one.
TEST(ConnectionCacheTest, ConnectionClosedByTheServerIsReplaced) {
  // Reads and answers one request per connection and nothing more, so three successful calls need
  // three connections: each later call must replace the one it found closed.
  TestServer server([](Connection& c) {
    HttpRequest request;
    if (c.ReadRequest(&request)) c.Write(FormatResponse({200, "OK", "", "once"}));
  });
  ConnectionCache cache;
  for (int i = 0; i < 3; ++i) {
    std::string status;
    EXPECT_EQ(WebRequest({.url = server.Url("/"), .statusText = &status,
                          .connectionCache = &cache}),
              "once")
        << i << ": " << status;
  }
  EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(ConnectionCacheTest, FailedCallLeavesTheCacheUsable) {
  TestServer cut([](Connection& c) {
    HttpRequest request;
    if (c.ReadRequest(&request)) c.Write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort");
  });
  TestServer good(StaticSite({{"/", {200, "OK", "", "fine"}}}));
  ConnectionCache cache;
  std::string body;
  WebRequest({.url = cut.Url("/"), .responseBody = &body, .connectionCache = &cache});
  EXPECT_EQ(body, "short");
  EXPECT_EQ(WebRequest({.url = "http://", .connectionCache = &cache}), "");
  EXPECT_EQ(WebRequest({.url = good.Url("/"), .connectionCache = &cache}), "fine");
}

}  // namespace
}  // namespace marrowleaf
