// The rule tester: each failing field named, with near misses.
#include "rules/rule_check.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/test_novel.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;

// A site in memory: address -> GBK page text.
class MemorySite : public PageFetcher {
 public:
  // Keeps GBK page texts keyed by full address; Fetch matches the exact string, so relative links
  // only reach a page after the checker resolves them.
  explicit MemorySite(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  FetchedPage Fetch(const std::string& url) override {
    FetchedPage page;
    auto it = pages_.find(url);
    // Any address missing from the map answers 404 with a status line and leaves the page text
    // unset.
    page.http_status = it == pages_.end() ? 404 : 200;
    page.status_text = it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK";
    if (it != pages_.end()) page.text = it->second;
    return page;
  }

 private:
  std::map<std::string, std::string> pages_;
};

constexpr const char* kCatalog = "http://books.test/b/1/";

std::string ChapterHtml(int n) {
  // The page <title> "第n章" differs from the heading "第n章 风起", so a title cut between <h1> tags can
  // be told apart from the page title. The leading &nbsp;&nbsp; and the <br /> come out as two
  // spaces and a line break in the entry preview.
  return GbkFrom("<html><head><title>第" + std::to_string(n) + "章</title></head><body>\n<h1>第" +
           std::to_string(n) + "章 风起</h1>\n<div id=\"content\">&nbsp;&nbsp;正文" +
           std::to_string(n) + "<br />\n第二行</div>\n</body></html>");
}

MemorySite Site() {
  std::string list;
  for (int n = 1; n <= 5; ++n) {
    list += "<li><a href=\"/b/1/" + std::to_string(n) + ".html\">" + GbkFrom("第") + std::to_string(n) +
            GbkFrom("章") + "</a></li>\n";
  }
  // The "latest" link to 9.html sits before the list div, outside the region the good rule cuts,
  // and no page exists for it. Inside the region are five links, 1 to 5.
  std::map<std::string, std::string> pages = {
      {kCatalog, GbkFrom("<html><head><title>书名</title></head><body>\n<a href=\"/b/1/9.html\">最新</a>\n"
                   "<div id=\"list\"><ul>\n") +
                     list + "</ul></div>\n<div class=\"foot\"></div></body></html>"}};
  for (int n = 1; n <= 5; ++n) {
    pages["http://books.test/b/1/" + std::to_string(n) + ".html"] = ChapterHtml(n);
  }
  return MemorySite(pages);
}

NovelRule GoodRule() {
  // Field order by position: catalog address, catalog head and tail, link pattern, title head and
  // tail, content head and tail. The content head writes its quotes as #引号, which must be expanded
  // to match the page.
  return NovelRule{kCatalog,  "<div id=\"list\">", "</ul>", R"(/b/1/\d+\.html)",
                   "<h1>",    "</h1>",             GbkFrom("<div id=#引号content#引号>"), "</div>"};
}

RuleReport Check(const NovelRule& rule, int chapter = 0) {
  MemorySite site = Site();
  CheckOptions options;
  options.chapter = chapter;
  // With no retries, a missing page such as 9.html fails on the first fetch.
  options.fetch.retries = 0;
  return CheckRule(rule, site, options);
}

// The problems naming `field`.
std::vector<RuleProblem> ProblemsOf(const RuleReport& report, RuleField field) {
  std::vector<RuleProblem> found;
  for (const RuleProblem& p : report.problems) {
    // A problem without a field (a fetch failure) never equals a field, so it is never returned
    // here.
    if (p.field == field) found.push_back(p);
  }
  return found;
}

TEST(RuleCheck, AGoodRuleReportsEveryStage) {
  // K is 2 with five links, so the chapters checked are 1, 2 and 5. The page holds 6 matches
  // because the 9.html link lies outside the region.
  RuleReport report = Check(GoodRule(), 2);
  EXPECT_TRUE(report.WouldDownload());
  EXPECT_TRUE(report.problems.empty()) << FormatReport(report);
  EXPECT_EQ(report.catalog_title, GbkFrom("书名"));
  EXPECT_EQ(report.output_file_name, "书名.txt");
  EXPECT_EQ(report.matches, 5);
  EXPECT_EQ(report.matches_in_page, 6);  // the "latest" link outside the region
  EXPECT_EQ(report.matches_outside, 1);
  ASSERT_EQ(report.first_addresses.size(), 3u);
  EXPECT_EQ(report.first_addresses.front(), "http://books.test/b/1/1.html");
  EXPECT_EQ(report.last_addresses.back(), "http://books.test/b/1/5.html");
  ASSERT_EQ(report.chapters.size(), 3u);  // 1, K and the last
  EXPECT_EQ(report.chapters[1].number, 2);
  EXPECT_EQ(report.chapters[2].number, 5);
  EXPECT_EQ(report.chapters[0].title, GbkFrom("第1章 风起"));
  // The cleaned entry, as the download writes it.
  EXPECT_EQ(report.chapters[0].entry_preview, GbkFrom("第1章 第1章 风起\r\n\r\n  正文1\n第二行\r\n\r\n"));
  std::string text = FormatReport(report);
  EXPECT_TRUE(text.ends_with("\n没有发现问题。\n规则可以下载。\n")) << text;
  // Every line about a field is tied to it, for the window's report.
  std::vector<ReportLine> lines = ReportLines(report);
  // Returns the first line starting with `start`; the pointer is valid only while `lines` lives.
  auto line_of = [&](std::string_view start) -> const ReportLine* {
    for (const ReportLine& line : lines) {
      if (line.text.starts_with(start)) return &line;
    }
    return nullptr;
  };
  // Lines about a marker are indented two spaces under their stage's heading.
  const ReportLine* head = line_of("  目录头 <div id=\"list\">：位于第 ");
  ASSERT_NE(head, nullptr) << text;
  EXPECT_EQ(head->field, RuleField::CatalogHead);
  const ReportLine* pattern = line_of("正则式 /b/1/\\d+\\.html");
  ASSERT_NE(pattern, nullptr) << text;
  EXPECT_EQ(pattern->field, RuleField::LinkPattern);
  const ReportLine* count = line_of("  目录区域里有 5 个匹配，区域外另有 1 个");
  ASSERT_NE(count, nullptr) << text;
  EXPECT_EQ(count->field, RuleField::LinkPattern);
}

// Each broken field is named, with what the page holds instead.
TEST(RuleCheck, NamesTheFailingField) {
  // `field` is the field changed and `blamed` the field expected in the problem, since a bad head
  // can show up as a narrow region and be blamed on the tail.
  struct Case {
    const char* name;
    RuleField field;
    std::string value;
    RuleField blamed;
    bool fatal;
    std::string words;      // the problem's message (its start, with a near miss)
    std::string near_miss;  // kind of near miss expected ("" for none)
  } cases[] = {
      {"head in other case", RuleField::CatalogHead, "<DIV id=\"list\">", RuleField::CatalogHead,
       true, "目录页：找不到目录头", "大小写"},
      {"head with other quote", RuleField::CatalogHead, "<div id='list'>",
       RuleField::CatalogHead, true, "目录页：找不到目录头", "引号"},
      {"head with extra blanks", RuleField::CatalogHead, "<div  id=\"list\">",
       RuleField::CatalogHead, true, "目录页：找不到目录头", "空白"},
      {"misspelt placeholder", RuleField::CatalogHead, GbkFrom("<div id=＃引号list＃引号>"),
       RuleField::CatalogHead, true, "目录页：找不到目录头", "#引号 的写法"},
      {"tail missing", RuleField::CatalogTail, "</dl>", RuleField::CatalogTail, true,
       "目录页：目录尾在目录头之后找不到", ""},
      {"tail only before the head", RuleField::CatalogTail, "<title>", RuleField::CatalogTail,
       true, "目录页：目录尾只出现在目录头之前", ""},
      {"bad expression", RuleField::LinkPattern, R"(/b/1/(\d+\.html)", RuleField::LinkPattern,
       true, "正则式无法编译（missing closing parenthesis at character 15）", ""},
      {"no match", RuleField::LinkPattern, R"(/c/\d+\.html)", RuleField::LinkPattern, true,
       "目录区域里没有匹配（整个网页里有 0 个）", ""},
      {"region too narrow", RuleField::CatalogHead, "4.html\">", RuleField::CatalogTail, false,
       "目录区域太窄：区域外有 5 个匹配，区域内只有 1 个（区域止于第 ", ""},
      {"title head missing", RuleField::TitleHead, "<h2>", RuleField::TitleHead, true,
       "第 1 章：找不到标题头", ""},
      {"title tail missing", RuleField::TitleTail, "</H1>", RuleField::TitleTail, true,
       "第 1 章：标题尾在标题头之后找不到", "大小写"},
      {"content head missing", RuleField::ContentHead, "<div id=\"text\">", RuleField::ContentHead,
       true, "第 1 章：找不到内容头", ""},
      {"content too wide", RuleField::ContentHead, "<html>", RuleField::ContentHead, false,
       "第 1 章：正文里有网页的 <title>；内容头和内容尾截出的不只是章节正文", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NovelRule rule = GoodRule();
    // In "region too narrow" the head "4.html\">" starts the region after link 4. Link 5 falls
    // inside, while links 1 to 4 and 9.html make the five outside, and the case is not fatal. In
    // "bad expression" the offset 15 is the pattern's length, where it ends with a parenthesis
    // still open.
    rule.Field(c.field) = c.value;
    RuleReport report = Check(rule);
    std::vector<RuleProblem> problems = ProblemsOf(report, c.blamed);
    ASSERT_FALSE(problems.empty()) << FormatReport(report);
    const std::string& message = problems.front().message;
    // Messages without a near miss, and not ending in a place, are compared whole; the others only
    // by their start, since a place or a near miss follows.
    if (c.near_miss.empty() && !c.words.ends_with("第 ")) {
      EXPECT_EQ(message, c.words);
    } else {
      EXPECT_TRUE(message.starts_with(c.words)) << message;
    }
    EXPECT_EQ(problems.front().fatal, c.fatal);
    EXPECT_EQ(report.WouldDownload(), !c.fatal) << FormatReport(report);
    if (!c.near_miss.empty()) {
      EXPECT_NE(message.find("；相近的写法：" + c.near_miss + "不同，在第 "), std::string::npos)
          << message;
    }
  }
}

TEST(RuleCheck, BadExpressionReportsTheEnginesMessageAndOffset) {
  NovelRule rule = GoodRule();
  rule.LinkPattern = R"(/b/1/(\d+\.html)";
  RuleReport report = Check(rule);
  EXPECT_FALSE(report.pattern_compiles);
  EXPECT_NE(report.pattern_error.find("at character 15"), std::string::npos)
      << report.pattern_error;
}

TEST(RuleCheck, FetchFailuresAndRepeatsAreReported) {
  NovelRule rule = GoodRule();
  // The catalog address has no page, so the fetch gets 404 and the first problem names the address
  // field.
  rule.CatalogAddress = "http://books.test/nowhere/";
  RuleReport gone = Check(rule);
  ASSERT_FALSE(gone.problems.empty());
  EXPECT_EQ(gone.problems.front().field, RuleField::CatalogAddress);
  EXPECT_FALSE(gone.WouldDownload());

  // A region that also holds the "latest" link and every link twice.
  rule = GoodRule();
  // The head "<body>" pulls the 9.html link into the region. The href pattern matches it and the
  // five chapter links once each, so there are 6 matches and none repeats.
  rule.CatalogHead = "<body>";
  rule.LinkPattern = R"(href="[^"]+")";
  RuleReport wide = Check(rule);
  EXPECT_EQ(wide.matches, 6);
  EXPECT_EQ(wide.repeated_count, 0);
  EXPECT_EQ(wide.first_addresses.front(), "http://books.test/b/1/9.html");
  // Chapter 1 is the "latest" link: its page is missing.
  EXPECT_FALSE(wide.chapters.front().fetch.fetched);
  EXPECT_FALSE(wide.WouldDownload());
}

TEST(RuleCheck, NearMissesFindLineBreaksAndPlaces) {
  std::string page = "<p>one</p>\n<div\nclass=\"x\">";
  std::vector<NearMiss> misses = FindNearMisses(page, "<div\r\nclass=\"x\">");
  ASSERT_FALSE(misses.empty());
  EXPECT_EQ(misses.front().kind, "换行");
  EXPECT_EQ(misses.front().place.line, 2);
  EXPECT_EQ(misses.front().place.column, 1);
  EXPECT_TRUE(FindNearMisses(page, "<table>").empty());
  PagePlace place = PlaceOf("a\r\nb\rc\nd", 7);
  EXPECT_EQ(place.line, 4);
  EXPECT_EQ(place.column, 1);
}

}  // namespace
}  // namespace marrowleaf
