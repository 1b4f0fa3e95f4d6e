// The UTF-8 form of a page, for the outputs that keep characters GBK lacks.
#include <gtest/gtest.h>

#include <string>

#include "web/charset.h"

namespace marrowleaf {
namespace {

// Pages read in UTF-8, UTF-16 or gb18030 return their text with U+2022 kept. GBK, Big5, unknown
// labels and undeclared GBK bytes all return empty.
TEST(DecodePageUtf8Test, OnlyPagesInAUnicodeSet) {
  const std::string bullet = "\xE2\x80\xA2";  // U+2022, which GBK lacks
  struct Case {
    const char* name;
    std::string body;
    std::string headers;
    std::string utf8;
  } cases[] = {
      {"declared utf-8", "<meta charset=\"utf-8\">" + bullet, "",
       "<meta charset=\"utf-8\">" + bullet},
      {"undeclared, well-formed UTF-8", "<p>" + bullet + "</p>", "", "<p>" + bullet + "</p>"},
      {"byte-order mark dropped", "\xEF\xBB\xBFx" + bullet, "", "x" + bullet},
      {"UTF-16LE with its mark", std::string("\xFF\xFE" "a\0\x22\x20", 6), "", "a" + bullet},
      {"Content-Type charset", "x" + bullet, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n",
       "x" + bullet},
      {"gb18030", "<meta charset=gb18030>\x81\x30\x81\x30", "", "<meta charset=gb18030>\xC2\x80"},
      {"ends at a zero byte", std::string("<meta charset=utf-8>a\0b", 23), "", "<meta charset=utf-8>a"},
      {"gbk page", "<meta charset=gbk>\xD6\xD0", "", ""},
      {"undeclared GBK", "\xD6\xD0\xCE\xC4", "", ""},
      {"big5 page", "<meta charset=big5>\xA4\xA4", "", ""},
      {"unknown set", "<meta charset=nosuch>x", "", ""},
  };
  for (const Case& c : cases) {
    // The page text is cut at the first zero byte, as a fetch would pass it; the expected UTF-8
    // also ends there.
    std::string page_text = c.body.substr(0, c.body.find('\0'));
    EXPECT_EQ(DecodePageUtf8(c.body, page_text, c.headers), c.utf8) << c.name;
  }
}

}  // namespace
}  // namespace marrowleaf
