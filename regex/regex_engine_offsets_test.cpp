// Byte offsets of matches in long subjects: far past the first few hundred
// units, across the stretches the subject is converted in, with double-byte
// characters and malformed bytes mixed in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "regex/regex_engine.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

// A subject of about `count` characters; each character's bytes and byte
// offset are added to `pieces` and `offsets`. Lone lead bytes (0x81, always
// before a space, which cannot be its trail) and 0x80 (one byte) are mixed in.
std::string MakeSubject(size_t count, std::vector<std::string>* pieces,
                        std::vector<size_t>* offsets) {
  const std::string choices[] = {"a", Utf8ToGbk("中"), Utf8ToGbk("字"), "\x80", " ", "\x81"};
  std::string subject;
  auto add = [&](const std::string& piece) {
    offsets->push_back(subject.size());
    pieces->push_back(piece);
    subject += piece;
  };
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const std::string& piece = choices[(state >> 16) % 6];
    add(piece);
    if (piece == "\x81") add(" ");
  }
  return subject;
}

TEST(CompiledRegexOffsetsTest, EveryCharacterOfALongSubjectKeepsItsOffset) {
  std::vector<std::string> pieces;
  std::vector<size_t> offsets;
  const std::string subject = MakeSubject(20000, &pieces, &offsets);

  auto any = CompiledRegex::Compile(".", {});
  ASSERT_TRUE(any);
  std::vector<RegexMatch> matches = any->FindAll(subject);
  ASSERT_EQ(matches.size(), pieces.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    ASSERT_EQ(matches[i].byteOffset, offsets[i]) << i;
    ASSERT_EQ(matches[i].text, pieces[i]) << i;
    ASSERT_EQ(matches[i].charIndex, i) << i;
  }
  EXPECT_EQ(any->Replace(subject, "$&"), subject);

  // A group before its match (lookbehind) lies behind the match's offset.
  auto behind = CompiledRegex::Compile("(?<=(.)).", {});
  ASSERT_TRUE(behind);
  matches = behind->FindAll(subject);
  ASSERT_EQ(matches.size(), pieces.size() - 1);
  for (size_t i = 0; i < matches.size(); ++i) {
    ASSERT_EQ(matches[i].byteOffset, offsets[i + 1]) << i;
    ASSERT_TRUE(matches[i].groups[0].matched) << i;
    ASSERT_EQ(matches[i].groups[0].byteOffset, offsets[i]) << i;
    ASSERT_EQ(matches[i].groups[0].text, pieces[i]) << i;
  }
}

TEST(CompiledRegexOffsetsTest, SparseMatchesFarIntoTheSubject) {
  std::vector<std::string> pieces;
  std::vector<size_t> offsets;
  std::string subject = MakeSubject(9000, &pieces, &offsets);
  const size_t first = subject.size();
  subject += "<a href=\"/x/1.html\">" + Utf8ToGbk("第一章") + "</a>";
  subject += MakeSubject(5000, &pieces, &offsets);
  subject += std::string(300, 'b') + "\x81 <a href=\"/x/2.html\">b</a>";
  auto link = CompiledRegex::Compile("href=\"([^\"]+)\">(.*?)</a>", {});
  ASSERT_TRUE(link);
  std::vector<RegexMatch> matches = link->FindAll(subject);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches[0].byteOffset, first + 3);
  EXPECT_EQ(matches[0].groups[0].text, "/x/1.html");
  EXPECT_EQ(matches[0].groups[0].byteOffset, first + 9);
  EXPECT_EQ(matches[0].groups[1].text, Utf8ToGbk("第一章"));
  EXPECT_EQ(matches[1].groups[0].text, "/x/2.html");
  EXPECT_EQ(subject.substr(matches[1].groups[0].byteOffset, 9), "/x/2.html");
  EXPECT_EQ(matches[1].byteOffset + matches[1].text.size(), subject.size());
}

}  // namespace
}  // namespace marrowleaf
