/*
 * Tests the rule file format end to end. FormatRuleFile writes the eight fields in RuleField
 * order, each between the head and tail markers, with CRLF between lines. ParseRuleFile reads that
 * text back from GBK, or from UTF-8 with or without a BOM, with any line ends; when the text is
 * not a rule file it returns false and leaves the rule unchanged. WriteRuleFile saves under a new
 * numbered name, and it refuses any field that CheckFieldsForRuleFile finds would not load back.
 * LoadRuleFile adds read errors and a failure kind. Settings follow the eight lines as key=value
 * lines.
 */
#include "rules/rule_files.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::ReadBytes;
using test::ScopedTempDir;
using test::WriteBytes;

NovelRule SampleRule() {
  NovelRule rule;
  rule.CatalogAddress = "http://www.example.com/book/12/";
  rule.CatalogHead = GbkFrom("<div id=#引号list#引号>");
  rule.CatalogTail = "</dl>";
  rule.LinkPattern = GbkFrom("href=\"/book/12/\\d+\\.html\"|第.章");
  rule.TitleHead = "<h1>";
  rule.TitleTail = "</h1>";
  // The sample mixes GBK text, a full-width space, a pattern containing '|' and an empty
  // ContentTail, so the round trip covers each of these.
  rule.ContentHead = GbkFrom("　<div id=\"content\">");
  rule.ContentTail = "";
  return rule;
}

TEST(RuleFileFormatTest, EmptySetIsEightMarkerLinesIn126Bytes) {
  std::string line = GbkFrom("规则头||规则尾");
  std::string expected = line;
  // Seven more lines, each with its separator in front, so the text has no line break after the
  // last line.
  for (int k = 1; k < 8; ++k) expected += "\r\n" + line;
  std::string bytes = FormatRuleFile(NovelRule{});
  // Each GBK marker character takes two bytes, so one empty line is 6×2+2 = 14 bytes; 8×14 plus 7
  // CRLFs of 2 bytes gives 126.
  EXPECT_EQ(bytes.size(), 126u);
  EXPECT_EQ(bytes, expected);
}

TEST(RuleFileFormatTest, FieldsAreWrittenVerbatimInRuleOrder) {
  NovelRule rule = SampleRule();
  std::string bytes = FormatRuleFile(rule);
  std::string expected;
  // The expected text is built from Field() in enum order, which makes the file's line order the
  // same as the RuleField order.
  for (int k = 0; k < kRuleFieldCount; ++k) {
    if (k > 0) expected += "\r\n";
    expected += GbkFrom("规则头|") + rule.Field(static_cast<RuleField>(k)) + GbkFrom("|规则尾");
  }
  EXPECT_EQ(bytes, expected);
  EXPECT_FALSE(bytes.ends_with("\n"));
}

TEST(RuleFileFormatTest, SavedSetLoadsBackExactly) {
  NovelRule loaded;
  ASSERT_TRUE(ParseRuleFile(FormatRuleFile(SampleRule()), &loaded));
  EXPECT_EQ(loaded, SampleRule());
}

// Builds file text from eight fields, in GBK or UTF-8, with a line end.
std::string RuleText(const std::vector<std::string>& fields, std::string_view line_end,
                     bool utf8) {
  std::string text;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) text += line_end;
    // The whole line goes through GbkFrom, markers included, so in a GBK file the markers also
    // have to match as GBK bytes.
    std::string line = "规则头|" + fields[k] + "|规则尾";
    text += utf8 ? line : GbkFrom(line);
  }
  return text;
}

TEST(RuleFileParseTest, AcceptedFormsGiveTheFields) {
  const std::vector<std::string> fields = {"http://h/b/", "<ul>", "</ul>", "\\d+\\.html",
                                           "<h1>",        "</h1>", "正文",  "</div>"};
  NovelRule expected;
  // Expected fields are GBK in every case: text read from a UTF-8 file is expected to come back as
  // GBK.
  for (int k = 0; k < 8; ++k) expected.Field(static_cast<RuleField>(k)) = GbkFrom(fields[k]);
  NovelRule first_three = expected;
  // A file with only three lines must leave the other five fields empty, not keep what the rule
  // held before.
  for (int k = 3; k < 8; ++k) first_three.Field(static_cast<RuleField>(k)).clear();

  // The cases feed the same eight fields with CRLF, LF, mixed and UTF-8 line ends; with junk
  // before the head marker and after the tail marker; with a final break; and with a zero byte
  // that makes the rest of the file unread.
  struct Case {
    const char* name;
    std::string bytes;
    NovelRule rule;
  } cases[] = {
      {"crlf gbk", RuleText(fields, "\r\n", false), expected},
      {"lf only", RuleText(fields, "\n", false), expected},
      {"mixed line ends", GbkFrom("规则头|http://h/b/|规则尾\n") +
                              RuleText({fields.begin() + 1, fields.end()}, "\r\n", false),
       expected},
      {"utf-8", RuleText(fields, "\r\n", true), expected},
      {"utf-8 with bom, lf", "\xEF\xBB\xBF" + RuleText(fields, "\n", true), expected},
      {"trailing line break", RuleText(fields, "\r\n", false) + "\r\n", expected},
      {"text around the markers ignored",
       "x" + RuleText(fields, "  junk\r\nyy", false) + "zz", expected},
      {"missing lines become empty", RuleText({fields.begin(), fields.begin() + 3}, "\r\n", false),
       first_three},
      {"zero byte ends the file",
       RuleText({fields.begin(), fields.begin() + 3}, "\r\n", false) + '\0' + "\r\n" +
           RuleText({fields.begin() + 3, fields.end()}, "\r\n", false),
       first_three},
  };
  for (const Case& c : cases) {
    NovelRule rule;
    // A stale value that no case expects, so a passing parse must overwrite every field.
    rule.CatalogAddress = "old";
    EXPECT_TRUE(ParseRuleFile(c.bytes, &rule)) << c.name;
    EXPECT_EQ(rule, c.rule) << c.name;
  }
}

// Here the CRLF inside CatalogHead splits its line in two, and each half is missing one marker.
TEST(RuleFileParseTest, FieldWithLineBreakShiftsLaterFields) {
  NovelRule rule = SampleRule();
  rule.CatalogHead = "<div>\r\n<dl>";
  NovelRule loaded;
  ASSERT_TRUE(ParseRuleFile(FormatRuleFile(rule), &loaded));
  // Each half still takes a field slot and reads as empty, so every later field moves down by one.
  EXPECT_EQ(loaded.CatalogAddress, rule.CatalogAddress);
  EXPECT_EQ(loaded.CatalogHead, "");  // "<div>" has no tail marker
  EXPECT_EQ(loaded.CatalogTail, "");  // "<dl>" line has no head marker
  EXPECT_EQ(loaded.LinkPattern, rule.CatalogTail);
  EXPECT_EQ(loaded.ContentTail, rule.ContentHead);
}

// Every case must return false and leave the rule exactly as SampleRule().
TEST(RuleFileParseTest, NotARuleFileLeavesTheRuleAlone) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"plain text", "hello\r\nworld\r\n"},
      {"head marker only", GbkFrom("规则头|abc")},
      {"tail before head", GbkFrom("|规则尾abc规则头|")},
      {"zero byte before the rules", std::string("\0", 1) + FormatRuleFile(SampleRule())},
      // UTF-8 markers in a file that is not valid UTF-8 stay bytes, so they do not match.
      {"broken utf-8", std::string("规则头|a|规则尾") + "\xFF"},
  };
  for (const Case& c : cases) {
    NovelRule rule = SampleRule();
    // With a zero byte first, the parse stops before any marker, so the rules after it are never
    // read.
    EXPECT_FALSE(ParseRuleFile(c.bytes, &rule)) << c.name;
    EXPECT_EQ(rule, SampleRule()) << c.name;
  }
}

TEST(RuleFileWriteTest, WritesNewNumberedFilesAndNeverReplacesOne) {
  ScopedTempDir dir;
  // The name must be the prefix, then five digits with no leading zero, then .txt.
  const std::regex name_form("规则文本_[1-9][0-9]{4}\\.txt");
  std::set<std::filesystem::path> written;
  // Saves in quick succession (same clock tick) must still give new files.
  for (int i = 0; i < 40; ++i) {
    std::string error;
    std::filesystem::path path = WriteRuleFile(SampleRule(), dir.path(), &error);
    ASSERT_FALSE(path.empty()) << error;
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(path.filename().string(), name_form)) << path;
    // insert returns false for a path already seen, which would mean a file was replaced.
    EXPECT_TRUE(written.insert(path).second) << "replaced " << path;
  }
  for (const auto& path : written) EXPECT_EQ(ReadBytes(path), FormatRuleFile(SampleRule()));
  // Exactly 40 entries, so no write left a second file or replaced an earlier one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            40);
}

TEST(RuleFileWriteTest, UnwritableFolderGivesEmptyPathAndReason) {
  ScopedTempDir dir;
  // A plain file standing where a folder is expected, used to make the next path impossible.
  WriteBytes(dir / "file", "x");
  std::string error;
  EXPECT_TRUE(WriteRuleFile(SampleRule(), dir / "file" / "sub", &error).empty());
  // The error must say a part of the path is not a folder.
  EXPECT_NE(error.find("路径中有一段不是文件夹"), std::string::npos) << error;
  EXPECT_TRUE(WriteRuleFile(SampleRule(), dir / "missing", &error).empty());
  // A missing folder gives a different reason, that the file or folder does not exist.
  EXPECT_NE(error.find("文件或文件夹不存在"), std::string::npos) << error;
}

// A field that would not load back as it was is refused before any file is
// created, naming the field by the form's label.
TEST(RuleFileWriteTest, FieldThatWouldNotLoadBackIsRefused) {
  // Each case puts a bad value in one field and names that field and the exact message expected.
  struct Case {
    const char* name;
    RuleField field;
    std::string value;
    std::string error;
  } cases[] = {
      {"CR LF in an attribute", RuleField::LinkPattern, "href\r\n=\r\n\"/b/\\d+\"",
       "正则式含有换行，规则文件的一项只能占一行"},
      {"lone LF", RuleField::CatalogHead, "<dl>\n<dt>", "目录头含有换行，规则文件的一项只能占一行"},
      {"lone CR", RuleField::ContentTail, "</div>\r", "内容尾含有换行，规则文件的一项只能占一行"},
      {"rule tail in the address", RuleField::CatalogAddress,
       "http://h/b/?q=" + GbkFrom("|规则尾"), "目录地址含有“|规则尾”，读入时会在此截断"},
      {"zero byte", RuleField::TitleTail, std::string("</h1>\0x", 7),
       "标题尾含有零字节，读入时会在此截断"},
  };
  for (const Case& c : cases) {
    ScopedTempDir dir;
    NovelRule rule = SampleRule();
    rule.Field(c.field) = c.value;
    std::string error;
    RuleField field{};
    // The check reports the offending field through the out parameter and the message through
    // error.
    EXPECT_FALSE(CheckFieldsForRuleFile(rule, &error, &field)) << c.name;
    EXPECT_EQ(field, c.field) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    error.clear();
    // WriteRuleFile gives the same message, and the folder stays empty, so nothing is created
    // before the check.
    EXPECT_TRUE(WriteRuleFile(rule, dir.path(), &error).empty()) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.name;
  }
  // What looks like the format but cannot end a field is fine, and loads back.
  NovelRule rule = SampleRule();
  // This holds a head marker and "||规则" but never the full "|规则尾", so no field ends early.
  rule.CatalogHead = GbkFrom("规则头|<div>|") + "|" + GbkFrom("规则");
  // The tab splits the tail marker, so this value is also allowed and must load back unchanged.
  rule.ContentTail = GbkFrom("|规则") + "\t" + GbkFrom("尾");
  EXPECT_TRUE(CheckFieldsForRuleFile(rule));
  NovelRule loaded;
  ASSERT_TRUE(ParseRuleFile(FormatRuleFile(rule), &loaded));
  EXPECT_EQ(loaded, rule);
}

TEST(RuleFileLoadTest, LoadsFileAndReportsWhyItCannot) {
  ScopedTempDir dir;
  std::filesystem::path saved = WriteRuleFile(SampleRule(), dir.path());
  ASSERT_FALSE(saved.empty());
  NovelRule rule;
  std::string error;
  // A file written by WriteRuleFile must load back as the same rule.
  ASSERT_TRUE(LoadRuleFile(saved, &rule, &error)) << error;
  EXPECT_EQ(rule, SampleRule());

  WriteBytes(dir / "notes.txt", "just some notes\n");
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::string reason;
    RuleFileFailure failure;
  } cases[] = {
      {"missing", dir / "nope.txt", "文件或文件夹不存在", RuleFileFailure::kUnreadable},
      {"folder", dir.path(), "这是一个文件夹", RuleFileFailure::kUnreadable},
      {"not a rule file", dir / "notes.txt", "不是规则文件", RuleFileFailure::kNotRuleFile},
  };
  for (const Case& c : cases) {
    NovelRule untouched = SampleRule();
    error.clear();
    // Reset for each case, so each expected kind comes from this call and not from an earlier
    // case.
    RuleFileFailure failure{};
    EXPECT_FALSE(LoadRuleFile(c.file, &untouched, &error, &failure)) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(failure, c.failure) << c.name;
    // A failed load must not touch the rule, whatever the reason.
    EXPECT_EQ(untouched, SampleRule()) << c.name;
  }
}

// Settings follow the eight lines in the same form; an eight-line file stays
// eight lines; unknown keys and repeated keys come back as they went.
TEST(RuleFileSettingsTest, SettingsFollowTheEightLinesAndComeBack) {
  NovelRule rule = SampleRule();
  std::string eight = FormatRuleFile(rule);
  // Two entries share a key and one key is unknown. Both must come back in order, and "a=b|c"
  // shows a value may hold '=' and '|'.
  rule.settings = {{GbkFrom("章节下页"), GbkFrom("<a id=\"next\" href=[^>]+>下一页")},
                   {GbkFrom("净化"), GbkFrom("一秒记住【[^】]*】")},
                   {GbkFrom("净化"), GbkFrom("\\(本章完\\)")},
                   {GbkFrom("将来的键"), GbkFrom("a=b|c")}};
  std::string bytes = FormatRuleFile(rule);
  // rfind at position 0 is a prefix test: the eight field lines come first, unchanged.
  ASSERT_EQ(bytes.rfind(eight, 0), 0u);
  EXPECT_EQ(bytes.substr(eight.size()),
            GbkFrom("\r\n规则头|章节下页=<a id=\"next\" href=[^>]+>下一页|规则尾"
                    "\r\n规则头|净化=一秒记住【[^】]*】|规则尾"
                    "\r\n规则头|净化=\\(本章完\\)|规则尾"
                    "\r\n规则头|将来的键=a=b|c|规则尾"));
  NovelRule read;
  ASSERT_TRUE(ParseRuleFile(bytes, &read));
  EXPECT_EQ(read, rule);
  // An old file has no settings; reading one clears those a rule had.
  ASSERT_TRUE(ParseRuleFile(eight, &read));
  EXPECT_TRUE(read.settings.empty());
  EXPECT_EQ(FormatRuleFile(read), eight);
  // A UTF-8 copy with LF line ends reads the same.
  std::string utf8 = GbkToUtf8(bytes);
  // Erasing one byte at each CRLF removes only the CR and leaves the LF.
  for (size_t at; (at = utf8.find("\r\n")) != std::string::npos;) utf8.erase(at, 1);
  ASSERT_TRUE(ParseRuleFile(utf8, &read));
  EXPECT_EQ(read, rule);
}

TEST(RuleFileSettingsTest, TheWriterRefusesValuesThatCannotBeLines) {
  ScopedTempDir dir;
  // Each value would split into more than one line or end early at the tail marker; the error must
  // name the key.
  for (const char* value : {"a\r\nb", "a\nb", "x|规则尾y"}) {
    NovelRule rule = SampleRule();
    rule.settings = {{GbkFrom("净化"), GbkFrom(value)}};
    std::string error;
    EXPECT_TRUE(WriteRuleFile(rule, dir.path(), &error).empty()) << value;
    EXPECT_NE(error.find("净化"), std::string::npos) << error;
  }
  NovelRule bad_key = SampleRule();
  // A key holding '=' is refused as well. Since a value with '=' reads back intact, the split
  // happens at the first '=', and this key would come back as another key.
  bad_key.settings = {{"a=b", "c"}};
  std::string error;
  EXPECT_TRUE(WriteRuleFile(bad_key, dir.path(), &error).empty());
  // Every refusal came before any file was made, so the folder is still empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace marrowleaf
