// UTF-8 pages become GBK through a table of what ICU writes for each
// character, and through ICU itself for everything else: the result must be
// ICU's own, byte for byte, on any input.
#include <unicode/ucnv.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/gbk.h"
#include "web/charset.h"

namespace marrowleaf {
namespace {

// ICU alone: the whole text, UTF-8 to GBK in one conversion, up to the first
// zero byte.
std::string IcuUtf8ToGbk(const std::string& utf8) {
  UErrorCode error = U_ZERO_ERROR;
  icu::LocalUConverterPointer from(ucnv_open("UTF-8", &error));
  icu::LocalUConverterPointer to(ucnv_open("GBK", &error));
  std::string out(utf8.size() * 2 + 16, '\0');
  char* target = out.data();
  const char* source = utf8.data();
  ucnv_convertEx(to.getAlias(), from.getAlias(), &target, out.data() + out.size(), &source,
                 utf8.data() + utf8.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  out.resize(static_cast<size_t>(target - out.data()));
  return out.substr(0, out.find('\0'));
}

std::string Utf8Of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// What the table writes for the plain start of `utf8`; *read: how far it read.
std::string PlainGbk(const std::string& utf8, size_t* read) {
  std::string gbk(utf8.size(), '\0');
  size_t written = 0;
  *read = PlainUtf8ToGbk(utf8, gbk.data(), &written);
  gbk.resize(written);
  return gbk;
}

// Every character up to U+FFFF, alone between ASCII letters: the table
// writes what ICU writes, and it reads the characters GBK has by itself.
TEST(Utf8AsGbkTest, EveryCharacterAsIcuWritesIt) {
  int plain_cjk = 0;
  for (char32_t c = 1; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string utf8 = "a" + Utf8Of(c) + "b";
    size_t read = 0;
    const std::string gbk = PlainGbk(utf8, &read);
    if (read == utf8.size()) {
      ASSERT_EQ(gbk, IcuUtf8ToGbk(utf8)) << "U+" << std::hex << static_cast<int>(c);
      if (c >= 0x4E00 && c <= 0x9FA5) ++plain_cjk;
    } else {
      ASSERT_EQ(read, 1u) << "U+" << std::hex << static_cast<int>(c);
    }
  }
  EXPECT_EQ(plain_cjk, 0x9FA5 - 0x4E00 + 1);
}

// What the table leaves to ICU: it stops right before it.
TEST(Utf8AsGbkTest, StopsBeforeWhatIsNotPlain) {
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"four bytes", "\xF0\x9F\x98\x80"},     {"stray continuation", "\x80z"},
      {"cut sequence", "\xE4\xB8"},           {"cut before ASCII", "\xE4\xB8z"},
      {"overlong", "\xC0\xAF"},               {"overlong three", "\xE0\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},          {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"GBK bytes", "\xD6\xD0\xCE\xC4"},      {"0xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    size_t read = 0;
    EXPECT_EQ(PlainGbk("abcdefghij\xE4\xB8\xAD" + c.tail, &read), "abcdefghij\xD6\xD0")
        << c.name;
    EXPECT_EQ(read, 13u) << c.name;
  }
}

// A piece of a page: plain text of every kind, and everything ICU must read.
std::string RandomPiece(std::mt19937& random) {
  static const std::vector<std::string> odd = {
      "\xF0\x9F\x98\x80", "\x80", "\xBF\xBF", "\xE4\xB8", "\xE4", "\xC0\xAF", "\xE0\x80\xAF",
      "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xFE", "\xF0\x9F\x98", "\xEF\xBB\xBF",
      "\xE2\x80\x8B", "\xC2\xA0", "\xE2\x82\xAC", std::string("\0", 1), "\xEE\x80\x80",
      "\xEF\xBF\xBD", "\xF8\x88\x80\x80\x80"};
  std::uniform_int_distribution<int> kind(0, 9);
  std::string piece;
  switch (kind(random)) {
    case 0:
    case 1:
      for (int n = std::uniform_int_distribution<int>(1, 20)(random); n > 0; --n) {
        piece += static_cast<char>(std::uniform_int_distribution<int>(0x20, 0x7E)(random));
      }
      return piece;
    case 2:
    case 3:
    case 4:
      for (int n = std::uniform_int_distribution<int>(1, 12)(random); n > 0; --n) {
        piece += Utf8Of(std::uniform_int_distribution<char32_t>(0x4E00, 0x9FFF)(random));
      }
      return piece;
    case 5:
      return Utf8Of(std::uniform_int_distribution<char32_t>(0x80, 0x7FF)(random));
    case 6: {
      char32_t c = std::uniform_int_distribution<char32_t>(0x800, 0xFFFF)(random);
      return c >= 0xD800 && c <= 0xDFFF ? "?" : Utf8Of(c);
    }
    case 7:
      return Utf8Of(std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(random));
    case 8:
      return odd[std::uniform_int_distribution<size_t>(0, odd.size() - 1)(random)];
    default:
      return std::string(1, static_cast<char>(std::uniform_int_distribution<int>(0x80, 0xFF)(random)));
  }
}

// Pages declared UTF-8 with random text after the declaration decode to
// what ICU alone writes for them.
TEST(Utf8AsGbkTest, RandomPagesDecodeAsIcuAloneDecodesThem) {
  std::mt19937 random(20261214);
  for (int page = 0; page < 20000; ++page) {
    std::string body = "<meta charset=\"utf-8\">";
    const int pieces = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < pieces; ++i) body += RandomPiece(random);
    const std::string text = DecodePageText(body, body.substr(0, body.find('\0')), "");
    ASSERT_EQ(text, IcuUtf8ToGbk(body)) << "page " << page;
  }
}

}  // namespace
}  // namespace marrowleaf
