/*
 * Checks the request header builder, the verb numbering, the response header parser and
 * HeaderValue, mostly through tables whose expected blocks are joined from the default lines that
 * test support provides. Parse runs ParseResponseHeaders on a Parsed whose fields all start as
 * "untouched", so a test can tell an output that was written from one that was skipped.
 */
#include "web/http_headers.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace marrowleaf {
namespace {

// Short names for the default lines from test support. The expected blocks below are built by
// joining them directly, so each must carry its own line ending.
constexpr auto& kUserAgent = test::kUserAgentLine;
constexpr auto& kAccept = test::kAcceptLine;
constexpr auto& kEncoding = test::kAcceptEncodingLine;
constexpr auto& kLanguage = test::kAcceptLanguageLine;
constexpr auto& kCache = test::kCacheControlLine;
constexpr auto& kForm = test::kFormTypeLine;

std::string Defaults() { return test::DefaultRequestHeaders(); }

TEST(BuildRequestHeadersTest, AddsEachDefaultLineTheCallerLeftOut) {
  struct Case {
    const char* name;
    std::string extra;
    HttpMethod method;
    std::string cookies;
    std::string expected;
  };
  // The four browser lines without Cache-Control, because a POST puts the form content type
  // between them and the Cache-Control line.
  const std::string browser = std::string(kUserAgent) + kAccept + kEncoding + kLanguage;
  // Default-name checks search the whole block for "Name: ", space included and letter case
  // ignored. So "User-Agent:Bot/1" does not suppress the default, while "see Accept: below" does.
  // The POST content-type checks are case-sensitive: only "content-type" is rewritten, and
  // "CONTENT-TYPE:" goes unseen, so the form type is still added.
  const Case cases[] = {
      {"url alone gives the five default lines", "", HttpMethod::kGet, "", Defaults()},
      {"methods other than POST get no content type", "", HttpMethod::kPut, "", Defaults()},
      {"POST adds the form content type before cache control", "", HttpMethod::kPost, "",
       browser + kForm + kCache},
      {"caller's user agent in lower case suppresses the default",
       "user-agent: Bot/1", HttpMethod::kGet, "",
       "user-agent: Bot/1\r\n" + std::string(kAccept) + kEncoding + kLanguage + kCache},
      {"a name without the space after its colon does not count",
       "User-Agent:Bot/1", HttpMethod::kGet, "", "User-Agent:Bot/1\r\n" + Defaults()},
      {"a name counts wherever it occurs, not only at a line start",
       "X-Note: see Accept: below", HttpMethod::kGet, "",
       "X-Note: see Accept: below\r\n" + std::string(kUserAgent) + kEncoding +
           kLanguage + kCache},
      {"POST rewrites a lower-case content type and adds none",
       "content-type: text/plain", HttpMethod::kPost, "",
       "Content-Type: text/plain\r\n" + browser + kCache},
      {"POST rewrites every lower-case occurrence, values too",
       "content-type: x/content-type", HttpMethod::kPost, "",
       "Content-Type: x/Content-Type\r\n" + browser + kCache},
      {"GET keeps a lower-case content type as written",
       "content-type: text/plain", HttpMethod::kGet, "",
       "content-type: text/plain\r\n" + Defaults()},
      {"POST with a mixed-case content type still gets the default one",
       "CONTENT-TYPE: text/plain", HttpMethod::kPost, "",
       "CONTENT-TYPE: text/plain\r\n" + browser + kForm + kCache},
      {"the caller's own lines and line breaks are kept",
       "Referer: http://a/\r\nX-A:  1", HttpMethod::kGet, "",
       "Referer: http://a/\r\nX-A:  1\r\n" + Defaults()},
      {"cookies become the last line", "", HttpMethod::kGet, "a=1", Defaults() + "Cookie: a=1\r\n"},
      {"a caller's cookie line wins over the cookie text", "cookie: z=9", HttpMethod::kGet, "a=1",
       "cookie: z=9\r\n" + Defaults()},
      {"line breaks in the cookie text cannot start a header line", "", HttpMethod::kGet,
       "a=1\r\nX-Injected: 1\nb=2\r",
       Defaults() + "Cookie: a=1X-Injected: 1b=2\r\n"},
      {"a cookie text of line breaks only adds no cookie line", "", HttpMethod::kGet, "\r\n",
       Defaults()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildRequestHeaders(c.extra, c.method, c.cookies), c.expected) << c.name;
  }
}

TEST(HttpMethodTest, NumbersOutsideTheListMeanGet) {
  const std::pair<int, HttpMethod> cases[] = {
      {0, HttpMethod::kGet},     {1, HttpMethod::kPost}, {2, HttpMethod::kHead},
      {7, HttpMethod::kConnect}, {8, HttpMethod::kGet},  {-1, HttpMethod::kGet},
  };
  for (const auto& [number, method] : cases) {
    EXPECT_EQ(HttpMethodFromNumber(number), method) << number;
  }
  EXPECT_STREQ(HttpMethodName(HttpMethod::kOptions), "OPTIONS");
}

struct Parsed {
  std::string status = "untouched";
  std::string cookies = "untouched";
  std::string location = "untouched";
};

// Merging is on by default but needs request cookies, so calls without them see the raw Set-Cookie
// pairs.
Parsed Parse(std::string_view block, std::string_view request_cookies = "",
             bool merge = true) {
  Parsed p;
  ParseResponseHeaders(block, request_cookies, merge, &p.status, &p.cookies,
                       &p.location);
  return p;
}

TEST(ParseResponseHeadersTest, StatusCookiesAndLocation) {
  // Only lines whose text before ": " is exactly "Set-Cookie" count, so the lower-case line and
  // the one with no space after its colon are skipped, and the space after c=3 is trimmed. Both
  // Location lines match in any case, and the later one overwrites the first. Its value is taken
  // unchanged from the tenth character on.
  Parsed p = Parse(
      "HTTP/1.1 302 Found\r\n"
      "Set-Cookie: a=1; path=/\r\n"
      "set-cookie: d=4\r\n"
      "Set-Cookie:e=5\r\n"
      "Set-Cookie: b=2\r\n"
      "Location: /first\r\n"
      "Set-Cookie: c=3 \r\n"
      "location: /next?x=1 \r\n"
      "\r\n");
  EXPECT_EQ(p.status, "302 Found");
  EXPECT_EQ(p.cookies, "a=1; b=2; c=3");
  EXPECT_EQ(p.location, "/next?x=1 ");  // later line wins, rest kept unchanged
}

TEST(ParseResponseHeadersTest, StatusText) {
  // A status line of nine characters ("HTTP/1.1 ") yields an empty text. One of eight ends before
  // the status text could start, so nothing is read from the next line.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", "200 OK"},
      {"HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n", "404 Not Found"},
      {"HTTP/1.1 \r\n\r\n", ""},
      // Too short a status line: nothing of the next line is taken.
      {"HTTP/1.1\r\nX-Long-Header: value\r\n\r\n", ""},
      // No status line at all, and no block at all.
      {"Set-Cookie: a=1\r\nServer: somewhere\r\n\r\n", ""},
      {"", ""},
      {"HTTP", ""},
      {"HTTP/1.1 200 OK", ""},  // unterminated
  };
  for (const auto& [block, expected] : cases) {
    EXPECT_EQ(Parse(block).status, expected) << block;
  }
}

TEST(ParseResponseHeadersTest, CookieLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"Set-Cookie: k=v; Path=/; HttpOnly", "k=v"},
      {"Set-Cookie: k=v", "k=v"},
      {"Set-Cookie:   k=v  ", "k=v"},
      {"Set-Cookie: k=a:b; x", "k=a:b"},
      {"Set-Cookie: \xD6\xD0=\xCE\xC4; path=/", "\xD6\xD0=\xCE\xC4"},
      // Nothing before the first ";": no cookie, and no stray separator.
      {"Set-Cookie: ; path=/", ""},
      {"Set-Cookie: ", ""},
  };
  for (const auto& [line, expected] : cases) {
    // Each line is followed by a second cookie, z=9, so an empty cookie would show up as a stray
    // "; " before it. The expected text is z=9 alone when the line sets nothing.
    std::string block = std::string("HTTP/1.1 200 OK\r\n") + line +
                        "\r\nSet-Cookie: z=9\r\n\r\n";
    std::string all = *expected ? std::string(expected) + "; z=9" : "z=9";
    EXPECT_EQ(Parse(block).cookies, all) << line;
  }
}

TEST(ParseResponseHeadersTest, CookieOutputAndMerging) {
  const std::string with_cookies =
      "HTTP/1.1 200 OK\r\nSet-Cookie: b=9\r\nSet-Cookie: c=deleted\r\n\r\n";
  const std::string without = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n";
  EXPECT_EQ(Parse(without).cookies, "");  // replaces the caller's old text
  EXPECT_EQ(Parse(without, "a=1").cookies, "a=1");
  // The response gives "b=9; c=deleted". a=1 is appended, b=2 and c=3 are skipped as already
  // named, and c=deleted is dropped, which leaves "b=9; a=1". Without merging, or with empty
  // request cookies, the raw pairs come back with the deleted one included.
  EXPECT_EQ(Parse(with_cookies, "a=1; b=2; c=3").cookies, "b=9; a=1");
  EXPECT_EQ(Parse(with_cookies, "a=1; b=2", false).cookies, "b=9; c=deleted");
  EXPECT_EQ(Parse(with_cookies, "").cookies, "b=9; c=deleted");
}

TEST(ParseResponseHeadersTest, OutputsNotReachedKeepTheirValues) {
  // Neither line matches, because the first ten characters must be "Location: " in any case, and
  // "X-Location" and "Location:/" are not. The location keeps its old value while the status is
  // still written.
  Parsed p = Parse("HTTP/1.1 200 OK\r\nX-Location: /no\r\nLocation:/no\r\n\r\n");
  EXPECT_EQ(p.location, "untouched");
  EXPECT_EQ(p.status, "200 OK");
  // Null outputs are skipped.
  ParseResponseHeaders("HTTP/1.1 301 Moved\r\nLocation: /x\r\nSet-Cookie: a=1\r\n\r\n",
                       "b=2", true, nullptr, nullptr, nullptr);
}

TEST(ParseResponseHeadersTest, LargeHeaderLine) {
  std::string value(64 * 1024, 'v');
  Parsed p = Parse("HTTP/1.1 200 OK\r\nSet-Cookie: big=" + value +
                   "\r\nLocation: /" + value + "\r\n\r\n");
  EXPECT_EQ(p.cookies, "big=" + value);
  EXPECT_EQ(p.location, "/" + value);
}

TEST(HeaderValueTest, FindsTheFirstLineOfTheNameInAnyCase) {
  const std::string block =
      "HTTP/1.1 503 Service Unavailable\r\n"
      "X-Content-Type: wrong\r\n"
      "content-type:  text/html; charset=GBK \t\r\n"
      "Content-Type: second\r\n"
      "Retry-After:7\r\n"
      "Empty:\r\n"
      "\r\n";
  // A name matches only when it fills the start of a line up to its colon, so "X-Content-Type" and
  // "Content" find nothing. The first content-type line wins over the second, and spaces and tabs
  // are trimmed from both ends of its value.
  const std::pair<const char*, const char*> cases[] = {
      {"Content-Type", "text/html; charset=GBK"},
      {"CONTENT-TYPE", "text/html; charset=GBK"},
      {"Retry-After", "7"},
      {"Empty", ""},
      {"Content", ""},
      {"Missing", ""},
      {"", ""},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(HeaderValue(block, name), expected) << name;
  }
  EXPECT_EQ(HeaderValue("", "Content-Type"), "");
}

}  // namespace
}  // namespace marrowleaf
