/*
 * Checks where DeclaredCharset finds a label and how DecodePageText, DecodePageUtf8 and
 * CharsetDecision act on it, mostly through table-driven cases that build a body and compare it
 * with the GBK bytes GbkFrom gives. Local helpers derive the page text from a body the same way a
 * fetch does, so each call gets a consistent body, page text and header block. Two tests read
 * saved pages from directories that the test support supplies, and skip when those directories are
 * absent. The last test fetches from a local test server through WebRequest: the decoded text is
 * what WebRequest returns, and the raw body is handed back unchanged.
 */
#include "web/charset.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"
#include "web/web_request.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;

// The page text a body becomes before decoding: its bytes up to the first
// zero byte.
std::string PageText(std::string_view body) {
  // find returns npos when the body has no zero byte, and substr then keeps all of it.
  return std::string(body.substr(0, body.find('\0')));
}

// With an empty header block, an undeclared page is decided by its mark or its content alone.
std::string Decode(std::string_view body, std::string_view headers = "") {
  return DecodePageText(body, PageText(body), headers);
}

// Opened in binary so the bytes reach the decoder exactly as saved; a missing file gives an empty
// string, which the callers reject before decoding.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The name ends at its closing quote or at the '>'. One space or one line break may follow '=',
// but a space before a quote, or two line breaks, gives nothing, and only the first declaration
// counts. The 22-byte tag after 1002 spaces ends exactly on byte 1024 and is found; after 1024
// spaces it starts past the limit and is not.
TEST(DeclaredCharsetTest, FindsTheFirstMetaDeclarationInTheFirst1024Bytes) {
  struct Case {
    const char* name;
    std::string page;
    std::string declared;
  } cases[] = {
      {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />",
       "gb2312"},
      {"quoted, after a line break", "<head>\r\n<meta charset=\"UTF-8\">", "UTF-8"},
      {"capitals", "<META HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"TEXT/HTML; CHARSET=UTF-8\">",
       "UTF-8"},
      {"single quotes", "<meta charset='utf-8'>", "utf-8"},
      {"unquoted", "<meta charset=gbk>", "gbk"},
      {"ends at a slash", "<meta charset=\"x-gbk\"/>", "x-gbk"},
      {"underscore", "<meta charset=utf_8>", "utf_8"},
      {"no space after ;", "<meta content=text/html;charset=windows-1252>", "windows-1252"},
      {"one space", "<meta charset= utf-8>", "utf-8"},
      {"space and quote", "<meta charset= \"utf-8\">", ""},
      {"split across lines", "<meta http-equiv=\"Content-Type\"\r\n content=\"charset=utf-8\">", ""},
      {"two declarations", "<meta name=\"keywords\" content=\"a\"><meta charset=\"big5\">"
                           "<meta charset=\"utf-8\">", "big5"},
      {"Chinese before", GbkFrom("<meta name=\"description\" content=\"中文\" charset=gbk>"), "gbk"},
      {"no meta", "<html><head><title>t</title></head>", ""},
      {"name on the next line", "<meta charset=\nutf-8>", "utf-8"},
      {"name two lines down", "<meta charset=\n\nutf-8>", ""},
      {"a meta without one, then one", "<meta name=\"keywords\">\n<title>t</title>\n"
                                         "<link rel=x>\n<Meta Charset=big5>", "big5"},
      {"a later meta on the same line",
       "<meta name=\"a\" content=\"b\" /><meta charset=gbk> <meta charset=utf-8>", "gbk"},
      {"a meta's line ends before its charset",
       "<meta name=\"a\"\n<meta charset=\nutf-8>\n", "utf-8"},
      {"ends on byte 1024", std::string(1024 - 22, ' ') + "<meta charset=\"utf-8\">", "utf-8"},
      {"after byte 1024", std::string(1024, ' ') + "<meta charset=\"utf-8\">", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeclaredCharset(c.page), c.declared) << c.name;
  }
}

// A UTF-8 page whose %s takes the label under test; its title and body only convert correctly when
// the page is read as UTF-8.
const char kUtf8Page[] =
    "<html><head><meta charset=\"%s\"><title>第一章 旧土</title></head>"
    "<body>列车远去，€</body></html>";

std::string Utf8Page(const std::string& charset) {
  char page[512];
  // snprintf cuts the result at 511 bytes, so the label must keep the filled template under that.
  snprintf(page, sizeof page, kUtf8Page, charset.c_str());
  return page;
}

TEST(DecodePageTextTest, Utf8DeclarationsInEverySpelling) {
  // Each spelling and alias must give the same result as GbkFrom over the whole page, declaration
  // included.
  for (const char* charset : {"utf-8", "UTF-8", "utf8", "Utf8", "unicode-1-1-utf-8"}) {
    std::string page = Utf8Page(charset);
    EXPECT_EQ(Decode(page), GbkFrom(page)) << charset;
  }
  std::string capitals =
      "<META HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"TEXT/HTML; CHARSET=UTF-8\">旧土";
  EXPECT_EQ(Decode(capitals), GbkFrom(capitals));
}

TEST(DecodePageTextTest, GbkLabelsLeaveThePageAlone) {
  // 〇 (A9 96) exists only in GBK; a strict GB2312 table would lose it.
  for (const char* charset : {"gbk", "gb2312", "GBK", "GB2312", "x-gbk", "Chinese", "cp936"}) {
    std::string page = "<meta charset=\"" + std::string(charset) + "\">" + GbkFrom("二〇〇九 中文") +
                       "\x81\x20";  // a malformed byte must survive as well
    // A GBK label returns the input byte for byte, including the trailing malformed pair.
    EXPECT_EQ(Decode(page), page) << charset;
  }
}

// Pages labelled GBK (in a meta tag or the header) whose bytes are UTF-8
// Chinese text read as UTF-8; GBK text that happens to be well-formed UTF-8,
// and UTF-8 with too little Chinese in it, stay as they are.
TEST(DecodePageTextTest, GbkLabelsOnUtf8ChineseTextReadAsUtf8) {
  // Holds well over ten characters outside ASCII, the amount the GBK-label check needs before it
  // reads a page as UTF-8.
  const std::string chinese = "第一章 开端。他说：“走吧！”（完）天地玄黄，宇宙洪荒";
  for (const char* charset : {"gbk", "gb2312", "GBK", "x-gbk"}) {
    std::string page = "<meta charset=\"" + std::string(charset) + "\">" + chinese;
    EXPECT_EQ(Decode(page), GbkFrom(page)) << charset;
    // Once the page is read as UTF-8 it is already its own UTF-8 form, so DecodePageUtf8 returns
    // it unchanged.
    EXPECT_EQ(DecodePageUtf8(page, PageText(page), ""), page) << charset;
    // rfind with start 0 can only match at position 0, so this checks that the decision text
    // begins with UTF-8 rather than with the gbk label.
    EXPECT_EQ(CharsetDecision(page, PageText(page), "").rfind("UTF-8（", 0), 0u) << charset;
  }
  std::string by_header = "<p>" + chinese + "</p>";
  // The same rule holds when the GBK label comes from the Content-Type header and the page
  // declares nothing.
  EXPECT_EQ(Decode(by_header, "Content-Type: text/html; charset=gbk\r\n"), GbkFrom(by_header));
  // GBK bytes that are also well-formed UTF-8: "小危" six times reads as
  // the Cyrillic and Greek "СΣ" in UTF-8, and stays GBK.
  std::string gbk_as_utf8 = "<meta charset=\"gbk\">";
  for (int k = 0; k < 6; ++k) gbk_as_utf8 += "\xD0\xA1\xCE\xA3";
  // Guards the premise: if these bytes were not well-formed UTF-8, the next check would prove
  // nothing.
  ASSERT_TRUE(IsWellFormedUtf8(gbk_as_utf8));
  EXPECT_EQ(Decode(gbk_as_utf8), gbk_as_utf8);
  // Fewer than ten characters outside ASCII decide nothing.
  std::string short_text = "<meta charset=\"gbk\">第一章";
  // Only three characters outside ASCII, under the ten the rule wants, so the GBK label is kept.
  EXPECT_EQ(Decode(short_text), short_text);
}

TEST(DecodePageTextTest, ConvertsFromOtherSetsWithQuestionMarksForTheRest) {
  struct Case {
    const char* charset;
    std::string text;      // body after the declaration
    std::string expected;  // GBK
  } cases[] = {
      {"gb18030", "\xD6\xD0\xCE\xC4\xA2\xE3\x81\x32\xCE\x39", GbkFrom("中文€?")},
      {"GB18030", "\xD6\xD0", GbkFrom("中")},
      {"big5", "\xA4\xA4\xA4\xE5", GbkFrom("中文")},
      {"Big5-HKSCS", "\xA4\xA4\xA4\xE5", GbkFrom("中文")},
      {"shift_jis", "\x93\xFA\x96\x7B\x83\x41", GbkFrom("日本ア")},
      {"x-sjis", "\x93\xFA\x96\x7B", GbkFrom("日本")},
      {"euc-jp", "\xC6\xFC\xCB\xDC", GbkFrom("日本")},
      {"euc-kr", "\xC7\xD1" "a", "?a"},
      {"ks_c_5601-1987", "\xC7\xD1", "?"},
      // The Web reads latin1 as windows-1252: 0x80 is the euro sign.
      {"iso-8859-1", "\x80\xE5", "\x80?"},
      {"windows-1252", "\x80", "\x80"},
      {"koi8-r", "\xE1", GbkFrom("А")},
  };
  // The unquoted declaration is ASCII and passes through unchanged; only the bytes after it are
  // compared against the table.
  for (const Case& c : cases) {
    std::string head = "<meta charset=" + std::string(c.charset) + ">";
    EXPECT_EQ(Decode(head + c.text), head + c.expected) << c.charset;
  }
}

TEST(DecodePageTextTest, Utf16IsConvertedFromTheWholeBody) {
  // The declaration is read from the 8-bit page text, which ends at the
  // first zero byte; the conversion still takes the whole body. Without a
  // byte-order mark UTF-16 is little-endian.
  std::string head = "<meta charset=unicode>";  // 22 bytes: 11 units
  // The 22-byte head plus 6 bytes makes 28 bytes, or 14 little-endian units. The page text stops
  // at the zero byte after 'A', but the conversion still reads all 28 bytes.
  std::string body = head + std::string("\x2D\x4E" "A\0\x87\x65", 6);
  std::string decoded = Decode(body);
  // The head is read as 11 unrelated UTF-16 units, so only the last five GBK bytes are checked:
  // two for each Chinese character and one for A.
  EXPECT_EQ(decoded.substr(decoded.size() - 5), GbkFrom("中A文"));

  std::string be_with_bom("\xFE\xFF\x4E\x2D\x00\x41\x65\x87", 8);
  // The page text and the body differ here: the label comes from the page text given, while the
  // mark sets big-endian order for the body.
  EXPECT_EQ(DecodePageText(be_with_bom, "<meta charset=utf-16>", ""), GbkFrom("中A文"));
}

TEST(DecodePageTextTest, UnknownNamesAndBadBytes) {
  const std::string long_name = "<meta charset=" + std::string(200, 'x') + ">" + GbkFrom("中文");
  const std::string pages[] = {
      "<meta charset=nosuchcharset>\xE4\xB8\xAD", "<meta charset=x-user-defined>\xE4\xB8\xAD",
      "<meta charset=utf-8-sig>\xE4\xB8\xAD", long_name};
  // Every page whose label is not recognized comes back exactly as given, even UTF-8 bytes.
  for (const std::string& page : pages) {
    EXPECT_EQ(Decode(page), page) << page.substr(0, 30);
  }
  // Invalid UTF-8 declared as UTF-8: every bad sequence becomes one "?".
  EXPECT_EQ(Decode("<meta charset=utf-8>\xFF\xFE" "ab\xC0\xAF" "c\xE4\xB8"),
            "<meta charset=utf-8>??ab??c?");
  // A converted text ends at its first zero byte, as every page text does.
  EXPECT_EQ(Decode(std::string("<meta charset=utf-8>\xE4\xB8\xAD\0z", 25)),
            "<meta charset=utf-8>" + GbkFrom("中"));
  EXPECT_EQ(Decode(""), "");
}

// Without a meta label, the mark wins over a header, then a header charset that is known, then
// well-formed UTF-8, else GBK. An unknown or missing header charset falls through to the content.
// A label past byte 1024 is not seen, but the UTF-8 content still decides.
TEST(DecodePageTextTest, UndeclaredPagesFollowMarkHeaderThenUtf8) {
  const std::string utf8 = "<html><title>全职高手</title></html>";
  const std::string gbk = GbkFrom(utf8);
  const std::string plain = "<html>ascii only</html>";
  struct Case {
    const char* name;
    std::string body;
    std::string headers;
    std::string expected;
  } cases[] = {
      {"UTF-8 mark", "\xEF\xBB\xBF" + utf8, "", gbk},
      {"UTF-8 mark over a GBK header", "\xEF\xBB\xBF" + utf8,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\n\r\n", gbk},
      {"UTF-16LE mark", std::string("\xFF\xFE\x68\x51\x4C\x80<\0", 8), "", GbkFrom("全职<")},
      {"UTF-16BE mark", std::string("\xFE\xFF\x51\x68\x80\x4C\0<", 8), "", GbkFrom("全职<")},
      {"header charset", "\xC8\xAB", "HTTP/1.1 200 OK\r\ncontent-type: text/html; Charset=\"UTF-8\"\r\n\r\n",
       GbkFrom("?")},
      {"header big5", "\xA4\xA4", "HTTP/1.1 200 OK\r\nContent-Type: text/html;charset=big5\r\n\r\n",
       GbkFrom("中")},
      {"header gbk", gbk, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=GBK\r\n\r\n", gbk},
      {"header unknown, UTF-8 body", utf8,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=bogus\r\n\r\n", gbk},
      {"header without charset, UTF-8 body", utf8,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nX-Charset: gbk\r\n\r\n", gbk},
      {"valid UTF-8", utf8, "", gbk},
      {"GBK body", gbk, "", gbk},
      {"ASCII only", plain, "", plain},
      {"UTF-8 declared after byte 1024", std::string(1024, ' ') + "<meta charset=utf-8>" + utf8, "",
       std::string(1024, ' ') + "<meta charset=utf-8>" + gbk},
      {"declaration beats header", "<meta charset=gbk>" + utf8,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n\r\n",
       "<meta charset=gbk>" + utf8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.body, c.headers), c.expected) << c.name;
  }
}

// Each saved page gives the label DeclaredCharset must find and a UTF-8 phrase that the decoded
// GBK must contain.
TEST(DecodePageTextTest, RealPages) {
  struct Case {
    const char* file;
    const char* declared;
    const char* contains;  // UTF-8; empty: the page stays as it is
  } cases[] = {
      {"chapter/beqege-utf8-chapter.html", "utf-8", "第一章 旧土"},
      {"catalog/beqege-utf8-catalog.html", "utf-8", "深空彼岸"},
      {"chapter/siluke-utf8-chapter.html", "UTF-8", "被驱逐的高手"},
      {"catalog/siluke-nodecl-utf8bom-catalog.html", "", "全职高手"},
      {"catalog/biquge-info-utf8-catalog.html", "UTF-8", "仙豆兵?超进化"},
      {"chapter/biquge-info-utf8-chapter.html", "UTF-8", "小小灵娥"},
      {"catalog/qidian-utf8-catalog.html", "UTF-8", "牧神记"},
      {"chapter/qidian-utf8-chapter-8yNI9L7ye4tMs5iq0oQwLQ2.html", "UTF-8", "四灵血"},
      {"catalog/biquge-com-tw-gbk-catalog.html", "gbk", ""},
      {"chapter/biquge-com-tw-gbk-chapter-7633258.html", "gbk", ""},
      {"catalog/999wx-gb2312-catalog.shtml", "gb2312", ""},
      {"chapter/999wx-gb2312-chapter.shtml", "gb2312", ""},
      {"catalog/biquge-info-antibot-redirect.html", "", ""},
  };
  const std::string pages = test::RealworldDir();
  // Skips with the support library's message when the saved pages are not available.
  if (pages.empty()) GTEST_SKIP() << test::RealworldMissing();
  for (const Case& c : cases) {
    std::string body = ReadFile(pages + "/" + c.file);
    ASSERT_FALSE(body.empty()) << c.file;
    EXPECT_EQ(DeclaredCharset(body), c.declared) << c.file;
    std::string decoded = Decode(body);
    // An empty phrase marks a gbk, gb2312 or redirect page that must pass through byte for byte.
    if (*c.contains == '\0') {
      EXPECT_EQ(decoded, body) << c.file;
      continue;
    }
    EXPECT_NE(decoded.find(GbkFrom(c.contains)), std::string::npos) << c.file;
    // A UTF-8 mark at the start of the body must be dropped, not converted into the output.
    EXPECT_NE(decoded.substr(0, 3), "\xEF\xBB\xBF") << c.file;
    // The expected text is GbkFrom over the whole body less its mark, so every byte is checked,
    // not only the phrase.
    std::string utf8 = body.substr(0, 3) == "\xEF\xBB\xBF" ? body.substr(3) : body;
    EXPECT_EQ(decoded, GbkFrom(utf8)) << c.file;
  }
}

// The saved 69shuba pages declare gbk in a meta tag and hold UTF-8 bytes.
TEST(DecodePageTextTest, RealPagesDeclaringGbkWithUtf8Bytes) {
  const std::string pages = test::Realworld3Dir();
  if (pages.empty()) GTEST_SKIP() << "the saved real pages (realworld3) are not there";
  const std::pair<const char*, const char*> cases[] = {
      {"catalog/69shuba-gbkdecl-utf8bytes-catalog-59024.html", "穿书反派跟班"},
      {"chapter/69shuba-gbkdecl-utf8bytes-chapter-38369377.html", "新书上路，希望大家喜欢"},
  };
  for (const auto& [file, contains] : cases) {
    std::string body = ReadFile(pages + "/" + file);
    ASSERT_FALSE(body.empty()) << file;
    EXPECT_EQ(DeclaredCharset(body), "gbk") << file;
    std::string decoded = Decode(body);
    EXPECT_NE(decoded.find(GbkFrom(contains)), std::string::npos) << file;
    // The gbk label loses to the UTF-8 content, so the whole page matches GbkFrom of its raw
    // bytes.
    EXPECT_EQ(decoded, GbkFrom(body)) << file;
  }
}

// Runs the same decoding through WebRequest against a local server: its return value is the
// decoded page text, and the body buffer it fills holds the undecoded bytes.
TEST(DecodePageTextTest, PagesFetchedThroughWebRequest) {
  const std::string utf8 = "<meta charset=\"utf-8\"><h1>第一章 旧土</h1>";
  const std::string gbk = GbkFrom("<meta charset=\"gbk\"><h1>第一章 旧土</h1>\x80");
  // A Content-Type with no charset, so the meta label or the content decides in every case except
  // header-only.
  const char kHtml[] = "Content-Type: text/html\r\n";
  struct Case {
    const char* path;
    test::Response response;
    std::string expected;
  } cases[] = {
      {"/utf8.html", {200, "OK", kHtml, utf8}, GbkFrom(utf8)},
      {"/gbk.html", {200, "OK", kHtml, gbk}, gbk},
      {"/gb18030.html", {200, "OK", kHtml, "<meta charset=gb18030>\xD6\xD0\x81\x32\xCE\x39"},
       "<meta charset=gb18030>" + GbkFrom("中?")},
      {"/big5.html", {200, "OK", kHtml, "<meta charset=\"BIG5\">\xA4\xA4\xA4\xE5"},
       "<meta charset=\"BIG5\">" + GbkFrom("中文")},
      // UTF-16 with its mark: zero bytes all through the body.
      {"/utf16.html",
       {200, "OK", kHtml, std::string("\xFF\xFE\x2D\x4E<\0p\0>\0\x87\x65", 12)},
       GbkFrom("中<p>文")},
      {"/header-only.html",
       {200, "OK", "Content-Type: text/html; charset=big5\r\n", "<p>\xA4\xA4\xA4\xE5</p>"},
       GbkFrom("<p>中文</p>")},
      {"/missing.html", {404, "Not Found", kHtml, utf8}, GbkFrom(utf8)},
  };
  std::map<std::string, test::Response> pages;
  for (const Case& c : cases) pages[c.path] = c.response;
  // Serves each path with its status, headers and body from the map for the life of this test.
  test::TestServer server(test::StaticSite(pages));
  for (const Case& c : cases) {
    WebRequestParams params;
    params.url = server.Url(c.path);
    std::string body;
    params.responseBody = &body;
    // The 404 page is decoded the same way as a 200 one.
    EXPECT_EQ(WebRequest(params), c.expected) << c.path;
    EXPECT_EQ(body, c.response.body) << c.path;  // handed over undecoded
  }
}

}  // namespace
}  // namespace marrowleaf
