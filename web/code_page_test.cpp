#include "web/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "text/gbk.h"

namespace marrowleaf {
namespace {

// UTF-16LE bytes of the given units (no terminator added).
std::string Wide(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// Every character of the code page: ASCII 0x01-0x7F, the euro sign 0x80 and
// each double-byte code (lead 0x81-0xFE, trail 0x40-0xFE without 0x7F).
std::string AllGbkCharacters(int* count) {
  std::string text;
  *count = 0;
  for (int c = 1; c <= 0x80; ++c, ++*count) text.push_back(static_cast<char>(c));
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      text.push_back(static_cast<char>(lead));
      text.push_back(static_cast<char>(trail));
      ++*count;
    }
  }
  return text;
}

TEST(TextToWideTest, GivesTerminatedUnitsUpToTheFirstZeroByte) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"empty text gives no bytes at all", "", ""},
      {"slash", "/", std::string("/\0\0\0", 4)},
      {"two Chinese characters, one unit each", "\xD6\xD0\xCE\xC4",
       Wide(u"\u4E2D\u6587") + std::string(2, '\0')},
      {"euro sign", "\x80", Wide(u"\u20AC") + std::string(2, '\0')},
      {"text ends at its first zero byte", std::string("a\0b", 3),
       std::string("a\0\0\0", 4)},
      {"zero byte first", std::string("\0b", 2), ""},
      // Malformed GBK never stops the conversion: the bad byte becomes a
      // substitute and what follows is kept.
      {"lone lead byte at the end", "a\x81", Wide(u"a\uFFFD") + std::string(2, '\0')},
      {"lead byte before a space", "\x81 z", Wide(u"\uFFFD z") + std::string(2, '\0')},
      {"lone lead byte", "\xA1", Wide(u"\uFFFD") + std::string(2, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextToWide(c.text), c.expected) << c.name;
  }
}

TEST(WideToTextTest, ConvertsExactlyTheGivenUnits) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::string long_wide = TextToWide("x\xD6\xD0\xCE\xC4yz");
  const Case cases[] = {
      {"empty buffer", "", ""},
      {"terminated buffer", TextToWide("abc"), "abc"},
      {"three units from the middle, no terminator", long_wide.substr(2, 6),
       "\xD6\xD0\xCE\xC4y"},
      {"odd last byte ignored", std::string("A\0B", 3), "A"},
      {"odd byte count after whole units", std::string("A\0B\0C", 5), "AB"},
      {"a zero unit ends the text", std::string("A\0\0\0B\0", 6), "A"},
      {"a single byte is no unit", "A", ""},
      {"Thai letter outside the code page", Wide(u"a\u0E01b"), "a?b"},
      {"emoji (surrogate pair) becomes one ?", Wide(u"a\U0001F600b"), "a?b"},
      {"lone surrogate does not stop the conversion", Wide(u"a\xD800" u"b"), "a?b"},
      {"lone surrogate at the end", Wide(u"ab\xDC00"), "ab?"},
      {"e with combining acute is precomposed", Wide(u"e\u0301"), "\xA8\xA6"},
      {"combining mark with no precomposed form", Wide(u"q\u0301x"), "q?x"},
      // A composite exists (U+1EBF) but GBK lacks it: both convert separately.
      {"composite outside the code page", Wide(u"\u00EA\u0301"), "\xA8\xBA?"},
      // A CJK compatibility ideograph GBK has (FE 40) is not normalized to
      // its unified twin, which GBK encodes as another character.
      {"compatibility ideograph kept", Wide(u"\uFA0C"), "\xFE\x40"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WideToText(c.bytes), c.expected) << c.name;
  }
}

TEST(CodePageTest, EveryGbkCharacterRoundTrips) {
  int count = 0;
  const std::string all = AllGbkCharacters(&count);
  const std::string wide = TextToWide(all);
  // One UTF-16 unit per character, plus the terminator.
  EXPECT_EQ(wide.size(), 2u * static_cast<size_t>(count + 1));
  const std::string back = WideToText(wide);
  ASSERT_EQ(back.size(), all.size());
  // Report the first differing character rather than two 47 KB texts.
  for (size_t i = 0; i < all.size(); ++i) {
    if (back[i] != all[i]) {
      ADD_FAILURE() << "first difference at byte " << i << ": "
                    << std::hex << (static_cast<int>(all[i]) & 0xFF);
      break;
    }
  }
  EXPECT_EQ(Utf16ToGbk(GbkToUtf16(all)), all);
  EXPECT_EQ(Utf8ToGbk(GbkToUtf8(all)), all);
}

}  // namespace
}  // namespace marrowleaf
