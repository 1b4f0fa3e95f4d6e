// What WebRequest puts on the wire, byte for byte, as a loopback server
// receives it: request line, header block, credentials, verbs and bodies.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"
#include "web/web_request.h"

namespace marrowleaf {
namespace {

using test::HttpRequest;
using test::Response;
using test::SiteHandler;
using test::TestServer;

// Each of these support constants is a whole header line ending in CRLF, so the expected requests
// below are built by plain concatenation in the order the default block sends them.
constexpr auto& kUserAgent = test::kUserAgentLine;
// Accept, Accept-Encoding and Accept-Language always travel together in the default block, so they
// are joined once here.
const std::string kAccepts =
    std::string(test::kAcceptLine) + test::kAcceptEncodingLine + test::kAcceptLanguageLine;
constexpr auto& kCacheControl = test::kCacheControlLine;
constexpr auto& kFormType = test::kFormTypeLine;

// Answers every request with 200 and records it.
class WebRequestSendTest : public testing::Test {
 protected:
  // The handler ignores the path and answers 200 with the body "ok", so every case below gets a
  // normal reply, and the server keeps a copy of each raw request.
  WebRequestSendTest()
      : server_(SiteHandler([](const HttpRequest&) -> std::optional<Response> {
          return Response{200, "OK", "", "ok"};
        })) {}

  // The one request the server received since the last call.
  HttpRequest Received() {
    // The server's list holds every request since the fixture was built, and seen_ counts those
    // already checked. After two cases seen_ is 2, so the third call expects 3 and returns the
    // last one. When nothing arrived, it returns an empty request so that the comparison fails
    // instead of indexing an empty vector.
    std::vector<HttpRequest> all = server_.Requests();
    EXPECT_EQ(all.size(), seen_ + 1);
    seen_ = all.size();
    return all.empty() ? HttpRequest{} : all.back();
  }
  std::string Start(const std::string& line) {
    return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  }

  TestServer server_;
  // The number of recorded requests that Received has already handed out.
  size_t seen_ = 0;
};

TEST_F(WebRequestSendTest, HeaderBlocks) {
  struct Case {
    const char* name;
    int method;
    std::string extraHeaders;
    std::string requestCookies;
    std::string requestBody;
    std::string expected_after_host;
  };
  // The caller's lines come first, exactly as written. A default line is added only when the
  // caller has no line of the same name followed by ": ", so "User-Agent:mine" still gets the
  // default. A POST's content type name is rewritten into its usual case. Content-Length follows
  // the body's size, and the Cookie line is last, with CR and LF removed from it.
  const std::vector<Case> cases = {
      {"POST adds the form type", 1, "", "", "a=1&b=2",
       std::string(kUserAgent) + kAccepts + kFormType + kCacheControl +
           "Content-Length: 7\r\n\r\na=1&b=2"},
      {"POST rewrites a lower-case content type", 1, "content-type: text/plain", "", "x",
       std::string("Content-Type: text/plain\r\n") + kUserAgent + kAccepts + kCacheControl +
           "Content-Length: 1\r\n\r\nx"},
      {"GET keeps a lower-case content type as written", 0, "content-type: text/plain", "", "",
       std::string("content-type: text/plain\r\n") + kUserAgent + kAccepts + kCacheControl +
           "\r\n"},
      {"caller's user agent in lower case replaces the default", 0, "user-agent: mine/1.0", "",
       "", std::string("user-agent: mine/1.0\r\n") + kAccepts + kCacheControl + "\r\n"},
      {"a user agent without the space keeps the default too", 0, "User-Agent:mine", "", "",
       std::string("User-Agent:mine\r\n") + kUserAgent + kAccepts + kCacheControl + "\r\n"},
      {"caller's lines come first, in their own form", 0, "X-One:  1\r\nAccept: x/y", "", "",
       std::string("X-One:  1\r\nAccept: x/y\r\n") + kUserAgent +
           "Accept-Encoding: gbk, GB2312\r\nAccept-Language: zh-cn\r\n" + kCacheControl +
           "\r\n"},
      {"cookies end the block", 0, "", "a=1; b=2", "",
       std::string(kUserAgent) + kAccepts + kCacheControl + "Cookie: a=1; b=2\r\n\r\n"},
      {"a caller's cookie line wins", 0, "Cookie: x=9", "a=1", "",
       std::string("Cookie: x=9\r\n") + kUserAgent + kAccepts + kCacheControl + "\r\n"},
      {"line breaks in cookies make no line of their own", 0, "", "a=1\r\nX-Injected: 1", "",
       std::string(kUserAgent) + kAccepts + kCacheControl + "Cookie: a=1X-Injected: 1\r\n\r\n"},
      {"a body on GET brings no content type", 0, "", "", "q=1",
       std::string(kUserAgent) + kAccepts + kCacheControl + "Content-Length: 3\r\n\r\nq=1"},
  };
  // Each case sends one request, so Received's one-per-call check also catches a case that sends
  // none or two.
  for (const Case& c : cases) {
    WebRequest({.url = server_.Url("/h"), .method = c.method, .requestBody = c.requestBody,
                .requestCookies = c.requestCookies, .extraHeaders = c.extraHeaders});
    // In these cases method 1 is the only POST, and 0 is GET.
    const char* verb = c.method == 1 ? "POST" : "GET";
    EXPECT_EQ(Received().raw, Start(std::string(verb) + " /h") + c.expected_after_host) << c.name;
  }
}

TEST_F(WebRequestSendTest, LoneLineBreakInCallerHeadersIsRefused) {
  std::string status;
  // A bare LF with no CR before it makes the whole call fail before anything is sent.
  std::string page =
      WebRequest({.url = server_.Url("/"), .extraHeaders = "X-A: 1\nX-B: 2", .statusText = &status});
  EXPECT_EQ(page, "");
  EXPECT_EQ(status, WebMessageText(WebMessage::kHeaders));
  // No connection carried a request, so the check runs before any connecting happens.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(WebRequestSendTest, VerbsAndBodies) {
  struct Case {
    int method;
    std::string body;
    const char* verb;
    bool body_sent;
  };
  // The length 6 is given explicitly so that the embedded zero byte is kept. The CR LF and high
  // bytes show that the body is sent unaltered.
  const std::string binary("\xD6\xD0\x00\r\n\x80", 6);
  // Methods 0 to 7 each choose a verb, and 8 and -1 fall back to GET. HEAD never carries a body.
  // An empty body sends no Content-Length here, which differs from the empty POST in
  // EmptyPostAndLargeBodies.
  const Case cases[] = {
      {0, "q=1", "GET", true},     {1, "q=1", "POST", true},     {2, "q=1", "HEAD", false},
      {3, "q=1", "PUT", true},     {4, "q=1", "OPTIONS", true},  {5, "q=1", "DELETE", true},
      {6, "q=1", "TRACE", true},   {7, "q=1", "CONNECT", true},  {8, "q=1", "GET", true},
      {-1, "q=1", "GET", true},    {3, binary, "PUT", true},     {1, binary, "POST", true},
      {3, "", "PUT", false},       {0, "", "GET", false},        {2, "", "HEAD", false},
  };
  for (const Case& c : cases) {
    std::string status;
    WebRequest({.url = server_.Url("/m"), .method = c.method, .requestBody = c.body,
                .statusText = &status});
    HttpRequest r = Received();
    std::string label = std::to_string(c.method) + " " + c.verb;
    EXPECT_EQ(status, "200 OK") << label;
    EXPECT_EQ(r.method, c.verb) << label;
    EXPECT_EQ(r.target, "/m") << label;
    EXPECT_EQ(r.body, c.body_sent ? c.body : "") << label;
    EXPECT_EQ(r.Header("Content-Length"),
              c.body_sent ? std::to_string(c.body.size()) : std::string())
        << label;
    // Only method 1 gets the form content type, even when its body is binary.
    EXPECT_EQ(r.Header("Content-Type"),
              c.method == 1 ? "application/x-www-form-urlencoded" : "")
        << label;
    EXPECT_EQ(r.Header("Expect"), "") << label;
  }
}

TEST_F(WebRequestSendTest, EmptyPostAndLargeBodies) {
  // A POST with no body still announces Content-Length 0.
  WebRequest({.url = server_.Url("/"), .method = 1});
  EXPECT_EQ(Received().Header("Content-Length"), "0");

  // Over 1 MiB libcurl would ask for 100-continue and wait for it.
  const std::string large(2'000'000, 'z');
  std::string status;
  WebRequest({.url = server_.Url("/"), .method = 3, .requestBody = large, .statusText = &status});
  HttpRequest r = Received();
  EXPECT_EQ(status, "200 OK");
  // No Expect header was sent, and the whole body arrived with the reply still 200.
  EXPECT_EQ(r.Header("Expect"), "");
  EXPECT_EQ(r.body.size(), large.size());
}

TEST_F(WebRequestSendTest, ObjectPathAsWritten) {
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  // The target is sent as written. Dot segments stay, the fragment is dropped, an empty path
  // becomes "/", the scheme's case does not matter, a space becomes %20, and each non-ASCII byte
  // is percent-encoded on its own. User info in the address is neither put in Host nor sent as
  // Authorization.
  const std::pair<std::string, std::string> cases[] = {
      {"http://" + host, "/"},
      {"http://" + host + "?x=1", "/?x=1"},
      {"http://" + host + "/a/../b/./c", "/a/../b/./c"},
      {"http://" + host + "/a?b=c&d=%2F#frag", "/a?b=c&d=%2F"},
      {"HTTP://" + host + "/Up/Case", "/Up/Case"},
      {"http://" + host + "/a b", "/a%20b"},
      {"http://" + host + Utf8ToGbk("/中文.html?q=中"), "/%D6%D0%CE%C4.html?q=%D6%D0"},
      {"http://someone:secret@" + host + "/x", "/x"},
  };
  for (const auto& [url, target] : cases) {
    std::string status;
    WebRequest({.url = url, .statusText = &status});
    HttpRequest r = Received();
    EXPECT_EQ(status, "200 OK") << url;
    EXPECT_EQ(r.target, target) << url;
    EXPECT_EQ(r.Header("Host"), host) << url;
    EXPECT_EQ(r.Header("Authorization"), "") << url;
  }
}

TEST_F(WebRequestSendTest, ServerCredentialsOnlyAsAPair) {
  struct Case {
    const char* name;
    std::string user, password, expected;
  };
  // Authorization appears only when both the user and the password are non-empty, and its value is
  // the Basic encoding of the two.
  const Case cases[] = {
      {"both", "user", "secret", "Basic dXNlcjpzZWNyZXQ="},
      {"user only", "user", "", ""},
      {"password only", "", "secret", ""},
      // "u\r\nX-Evil: 1:p": encoded, so no line of its own.
      {"line break in the user", "u\r\nX-Evil: 1", "p", "Basic dQ0KWC1FdmlsOiAxOnA="},
  };
  for (const Case& c : cases) {
    WebRequest({.url = server_.Url("/"), .serverUser = c.user, .serverPassword = c.password});
    HttpRequest r = Received();
    EXPECT_EQ(r.Header("Authorization"), c.expected) << c.name;
    // Checked in every case, so a line break in the user can never split into a header line.
    EXPECT_EQ(r.Header("X-Evil"), "") << c.name;
  }
}

}  // namespace
}  // namespace marrowleaf
