// Byte offsets of matches in long subjects: far past the first few hundred
// units, across the stretches the subject is converted in and the 64-unit
// blocks the offsets are kept in, with double-byte characters and malformed
// bytes mixed in; and the offset table itself against a plain list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "regex/regex_engine.h"
#include "regex/unit_offsets.h"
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

// Each character of `subject`, taken with "." and as a lookbehind group,
// must come back with the offset and bytes it was made of.
void ExpectEveryCharacter(const std::string& subject, const std::vector<std::string>& pieces,
                          const std::vector<size_t>& offsets) {
  auto any = CompiledRegex::Compile("(?<=(.))?.", {});
  ASSERT_TRUE(any);
  std::vector<RegexMatch> matches = any->FindAll(subject);
  ASSERT_EQ(matches.size(), pieces.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    ASSERT_EQ(matches[i].byteOffset, offsets[i]) << i;
    ASSERT_EQ(matches[i].text, pieces[i]) << i;
    ASSERT_EQ(matches[i].charIndex, i) << i;
    ASSERT_EQ(matches[i].groups[0].matched, i > 0) << i;
    if (i > 0) {
      ASSERT_EQ(matches[i].groups[0].byteOffset, offsets[i - 1]) << i;
      ASSERT_EQ(matches[i].groups[0].text, pieces[i - 1]) << i;
    }
  }
}

TEST(CompiledRegexOffsetsTest, EveryCharacterOfALongSubjectKeepsItsOffset) {
  std::vector<std::string> pieces;
  std::vector<size_t> offsets;
  const std::string subject = MakeSubject(20000, &pieces, &offsets);
  ExpectEveryCharacter(subject, pieces, offsets);
  auto any = CompiledRegex::Compile(".", {});
  ASSERT_TRUE(any);
  EXPECT_EQ(any->Replace(subject, "$&"), subject);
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

TEST(CompiledRegexOffsetsTest, CharactersOnEitherSideOfABlockEdge) {
  // Each odd piece is put at every place around the 64th and 128th units,
  // after a run of one-byte or two-byte characters; the subject ends with a
  // lone lead byte. A lone 0x81 is followed by a byte that cannot be its
  // trail; 0x81 0x40 is one character whose second byte is "@".
  const std::string zhong = Utf8ToGbk("中");
  const std::vector<std::string> odd[] = {
      {zhong},          {"\x81", " "},         {"\x80"},     {"\xFF", "\xFF"},
      {"\x81", "\x7F"}, {zhong, "\x81", " "}, {"\x81\x40"}};
  for (const std::string& run : {std::string("a"), zhong}) {
    for (const std::vector<std::string>& piece : odd) {
      for (size_t before = 60; before <= 66; ++before) {
        std::vector<std::string> pieces;
        std::vector<size_t> offsets;
        std::string subject;
        auto add = [&](const std::string& bytes) {
          offsets.push_back(subject.size());
          pieces.push_back(bytes);
          subject += bytes;
        };
        for (int round = 0; round < 2; ++round) {
          for (size_t i = 0; i < before; ++i) add(run);
          for (const std::string& bytes : piece) add(bytes);
        }
        add("\x81");
        SCOPED_TRACE(testing::Message() << "run " << run.size() << " before " << before
                                        << " piece " << piece[0].size() << "/" << piece.size());
        ExpectEveryCharacter(subject, pieces, offsets);
      }
    }
  }
}

// The table against the offsets it was given, in the compact form and in the
// full table: steps of 0 to 3 bytes around block edges, a long subject far
// from zero, and steps the compact form must refuse.
TEST(UnitOffsetsTest, GivesBackEveryRecordedOffset) {
  struct Case {
    const char* name;
    std::vector<uint32_t> steps;  // the distance of each unit from the one before
    uint32_t start;
  };
  std::vector<uint32_t> mixed;
  uint32_t state = 7;
  for (int i = 0; i < 1000; ++i) {
    state = state * 1103515245u + 12345u;
    mixed.push_back((state >> 16) % 4);
  }
  std::vector<uint32_t> zero_at_edges(300, 1);
  std::vector<uint32_t> three_at_edges(300, 2);
  for (size_t edge : {63u, 64u, 65u, 127u, 128u, 191u, 192u}) {
    zero_at_edges[edge] = 0;
    three_at_edges[edge] = 3;
  }
  const Case cases[] = {
      {"one byte each", std::vector<uint32_t>(200, 1), 0},
      {"two bytes each", std::vector<uint32_t>(200, 2), 0},
      {"no step at the edges", zero_at_edges, 0},
      {"three bytes at the edges", three_at_edges, 5},
      {"mixed, far from zero", mixed, 0x7FFFFF00u - 4000},
      {"one unit", {}, 0},
      {"exactly one block", std::vector<uint32_t>(63, 2), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> expected{c.start};
    for (uint32_t step : c.steps) expected.push_back(expected.back() + step);
    // Given a unit at a time, in pieces that end inside blocks, and at once.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{64}, expected.size()}) {
      for (bool compact : {true, false}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece << (compact ? " compact" : " full"));
        UnitOffsets table;
        table.Reset(expected.size(), compact);
        for (size_t i = 0; i < expected.size(); i += piece) {
          ASSERT_TRUE(table.Append(&expected[i], std::min(piece, expected.size() - i))) << i;
        }
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(table.Offset(i), expected[i]) << i;
      }
    }
  }
}

TEST(UnitOffsetsTest, CompactFormRefusesStepsItCannotHold) {
  struct Case {
    const char* name;
    size_t unit;      // where the odd offset is recorded
    int64_t step;     // its distance from the unit before
    bool fits;
  };
  const Case cases[] = {
      {"four bytes", 10, 4, false},
      {"backwards", 10, -1, false},
      {"four bytes at the block's last unit", 63, 4, false},
      {"far ahead at a block's first unit", 64, 1000, true},
      {"backwards at a block's first unit", 128, -3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> offsets;
    for (size_t i = 0; i <= c.unit; ++i) {
      offsets.push_back(static_cast<uint32_t>(100 + i + (i == c.unit ? c.step - 1 : 0)));
    }
    for (bool at_once : {true, false}) {
      UnitOffsets table;
      table.Reset(200, true);
      bool fits = true;
      if (at_once) {
        fits = table.Append(offsets.data(), offsets.size());
      } else {
        for (size_t i = 0; i < offsets.size() && fits; ++i) fits = table.Append(&offsets[i], 1);
      }
      EXPECT_EQ(fits, c.fits);
      if (fits) {
        EXPECT_EQ(table.Offset(c.unit), offsets.back());
      }
    }
  }
}

}  // namespace
}  // namespace marrowleaf
