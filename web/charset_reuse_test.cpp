// Page decoding keeps converters between calls and threads: no state may
// carry from one page to the next, and threads must not disturb each other.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "text/gbk.h"
#include "web/charset.h"

namespace marrowleaf {
namespace {

// The page text is the body up to its first zero byte; find returns npos when there is none, and
// substr then keeps the whole body.
std::string Decode(const std::string& body) {
  return DecodePageText(body, body.substr(0, body.find('\0')), "");
}

// Decodes `next` once fresh, then an input that stops partway through a character, escape mode or
// surrogate pair, then `next` again. Both results must match, so a reused converter must neither
// emit leftovers nor stay in a shifted mode.
TEST(DecodePageTextReuseTest, NoStateCarriesOverToTheNextPage) {
  struct Case {
    const char* name;
    std::string unfinished;  // ends in the middle of something
    std::string next;
    std::string expected;    // `next` decoded on its own
  } cases[] = {
      {"UTF-8 cut in a character", "<meta charset=utf-8>\xE4\xB8",
       "<meta charset=utf-8>abc", "<meta charset=utf-8>abc"},
      {"ISO-2022-JP left in its double-byte mode",
       "<meta charset=iso-2022-jp>\x1B$B\x30\x21", "<meta charset=iso-2022-jp>abc",
       "<meta charset=iso-2022-jp>abc"},
      {"HZ left in its GB mode", "<meta charset=hz-gb-2312>~{VP",
       "<meta charset=hz-gb-2312>abc", "<meta charset=hz-gb-2312>abc"},
      {"UTF-16 cut in a surrogate pair",
       std::string("\xFF\xFE<\0m\0\x3D\xD8", 8), std::string("\xFF\xFE" "a\0b\0", 6),
       "ab"},
  };
  for (const Case& c : cases) {
    // Taken before `unfinished` runs, so leftover state cannot affect the baseline.
    std::string fresh = Decode(c.next);
    EXPECT_EQ(fresh, c.expected) << c.name;
    // The result is discarded; this call only leaves a converter mid-sequence.
    Decode(c.unfinished);
    EXPECT_EQ(Decode(c.next), fresh) << c.name;
  }
}

// Characters and marks straddle the first bytes of each body, and each body is decoded twice; the
// second call must agree with the first.
TEST(DecodePageTextReuseTest, MarksAndCharactersAcrossTheFirstBytes) {
  const std::string text = Utf8ToGbk("中文页面，第一章");
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"UTF-8 mark, characters across byte 8", "\xEF\xBB\xBF中文页面，第一章", text},
      {"UTF-8 without a mark, a character across byte 8", "abcdef中文页面，第一章",
       "abcdef" + text},
      {"gb18030 mark", "\x84\x31\x95\x33<meta charset=gb18030>abc",
       "<meta charset=gb18030>abc"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0a\0b\x4E\x2D", 8), "ab" + Utf8ToGbk("中")},
      {"UTF-8 mark and a cut character", "\xEF\xBB\xBF" "ab\xE4\xB8", "ab?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.body), c.expected) << c.name;
    EXPECT_EQ(Decode(c.body), c.expected) << c.name << " (again)";
  }
}

// Four threads decode five pages in different sets at once, 20 rounds each, and compare their
// results with ones computed on one thread beforehand.
TEST(DecodePageTextReuseTest, ThreadsDecodingAtOnceGetWhatOneThreadGets) {
  const std::string text = "第一章 旧土，列车远去。€ naïve ";
  std::vector<std::string> pages;
  for (const char* set : {"utf-8", "big5", "euc-jp", "gb18030", "windows-1252"}) {
    std::string body = "<meta charset=" + std::string(set) + ">";
    for (int i = 0; i < 200; ++i) body += text;
    // The page itself is written in UTF-8; every set reads it its own way.
    pages.push_back(body);
  }
  std::vector<std::string> expected;
  for (const std::string& page : pages) expected.push_back(Decode(page));

  std::vector<std::vector<std::string>> got(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (size_t p = 0; p < pages.size(); ++p) {
          // Staggers the order: thread 1 starts each pass at page 1 and thread 2 at page 2, so
          // different sets are decoded at the same moment.
          size_t page = (p + t) % pages.size();
          std::string decoded = Decode(pages[page]);
          // Only mismatches are stored, as their first 30 bytes, which hold the declaration naming
          // the set; each thread writes only its own vector.
          if (decoded != expected[page]) got[t].push_back(pages[page].substr(0, 30));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < got.size(); ++t) {
    EXPECT_TRUE(got[t].empty()) << "thread " << t << " decoded " << got[t].size()
                                << " pages differently, first: " << got[t].front();
  }
  // Also checks the single-thread result for the UTF-8 page, so a wrong baseline shared by every
  // thread still fails.
  EXPECT_EQ(expected[0], Utf8ToGbk("<meta charset=utf-8>") + [&] {
    std::string all;
    for (int i = 0; i < 200; ++i) all += Utf8ToGbk(text);
    return all;
  }());
}

}  // namespace
}  // namespace marrowleaf
