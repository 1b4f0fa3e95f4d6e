// Chapters and catalogs over several pages, downloaded over loopback: each
// shape real sites use, the guards against loops, and a failing page.
#include "download/catalog_pages.h"
#include "download/chapter_merge.h"
#include "download/chapter_paging.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "download/worker.h"
#include "tests/support/memory_site.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::Response;
using test::ScopedTempDir;
using test::TestServer;
using Outcome = WorkerResult::Outcome;

TEST(ChapterPagingTest, FurtherPagesShareTheFirstPagesStem) {
  struct Case {
    const char* first;
    const char* candidate;
    bool further;
  };
  const Case cases[] = {
      {"http://s.test/b/12.html", "http://s.test/b/12_2.html", true},
      {"http://s.test/b/12.html", "http://s.test/b/12-3.html", true},
      {"http://s.test/b/12.html", "http://s.test/b/12/2.html", true},
      {"http://s.test/b/12.html", "http://s.test/b/12.html?page=2", true},
      {"http://s.test/b/12.html?page=1", "http://s.test/b/12.html?page=2", true},
      {"http://s.test/b/12_1.html", "http://s.test/b/12_2.html", true},
      {"http://s.test/b/12/", "http://s.test/b/12/2.html", true},
      {"http://s.test/read?id=7", "http://s.test/read?id=7&page=2", true},
      // The next chapter, another book, another site, another extension.
      {"http://s.test/b/12.html", "http://s.test/b/13.html", false},
      {"http://s.test/novel/4519/262081.html", "http://s.test/novel/4519/262083.html", false},
      {"http://s.test/b/12.html", "http://s.test/b/122.html", false},
      {"http://s.test/b/12.html", "http://s.test/c/12_2.html", false},
      {"http://s.test/b/12.html", "http://t.test/b/12_2.html", false},
      {"http://s.test/b/12.html", "http://s.test/b/12_2.php", false},
      {"http://s.test/read?id=7", "http://s.test/read?id=8&page=2", false},
      {"http://s.test/b/12.html", "http://s.test/b/12.html", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFurtherPage(c.first, c.candidate), c.further) << c.first << " -> " << c.candidate;
  }
}

TEST(ChapterMergeTest, PageIndicatorsLeaveTheTitle) {
  const std::pair<const char*, const char*> cases[] = {
      {"第一章 开端(第1/3页)", "第一章 开端"},  {"第一章 开端（1/2）", "第一章 开端"},
      {"第一章 开端 第2页", "第一章 开端"},     {"第一章 开端[1/3]", "第一章 开端"},
      {"第17章 演习（4）", "第17章 演习（4）"}, {"第一章 开端", "第一章 开端"},
      {"第3页", "第3页"},
  };
  for (const auto& [title, expected] : cases) {
    EXPECT_EQ(GbkToUtf8(WithoutPageIndicator(GbkFrom(title))), expected) << title;
    EXPECT_EQ(WithoutUtf8PageIndicator(title), expected) << title;
  }
}

// A later page's copy of the title and the prompts to read on go; the
// story's own lines stay, also those that look a little like them.
TEST(ChapterMergeTest, LaterPagesLoseTitleCopiesAndPrompts) {
  std::vector<std::string> pieces = {
      "<p>甲。</p><p>本章未完，点击下一页继续阅读</p>",
      "  第一章 开端（2）<br><br>  乙。<br>(本小章还未完，请点击下一页继续阅读后面精彩内容！)",
      "<p>第一章 开端是他写的书。</p><p>他继续阅读。</p>"};
  std::string merged = MergeUtf8PageTexts(pieces, "第一章 开端(第1/3页)");
  EXPECT_EQ(merged,
            "<p>甲。</p><p></p>\r\n  <br><br>  乙。<br>\r\n"
            "<p>第一章 开端是他写的书。</p><p>他继续阅读。</p>");
  std::vector<std::string> gbk_pieces;
  for (const std::string& piece : pieces) gbk_pieces.push_back(GbkFrom(piece));
  EXPECT_EQ(GbkToUtf8(MergePageTexts(gbk_pieces, GbkFrom("第一章 开端(第1/3页)"))), merged);
}

// A generated site whose chapters go over several pages.
enum class Shape { kUnderscore, kQuery, kFolder };

std::string PagePath(Shape shape, int chapter, int page) {
  std::string id = "/b/" + std::to_string(100 + chapter);
  if (page == 1) return id + ".html";
  switch (shape) {
    case Shape::kUnderscore:
      return id + "_" + std::to_string(page) + ".html";
    case Shape::kQuery:
      return id + ".html?page=" + std::to_string(page);
    case Shape::kFolder:
      return id + "/" + std::to_string(page) + ".html";
  }
  return id;
}

std::string Paragraph(int chapter, int page, int k) {
  return "第" + std::to_string(chapter) + "章第" + std::to_string(page) + "页第" +
         std::to_string(k) + "段。";
}

Response Utf8Page(std::string body) {
  return {.headers = "Content-Type: text/html; charset=utf-8\r\n", .body = std::move(body)};
}

// Chapter n has pages[n-1] pages. Each page says (第p/P页) in its title, all
// but the last prompt to read on, and every page's 下一页 link goes on, from
// the last page to the next chapter (as real sites do).
std::map<std::string, Response> PagedSite(Shape shape, const std::vector<int>& pages) {
  std::map<std::string, Response> site;
  std::string catalog = "<html><head><meta charset=\"utf-8\"><title>分页之书</title></head><ul>";
  const int chapters = static_cast<int>(pages.size());
  for (int n = 1; n <= chapters; ++n) {
    catalog += "<li><a href=\"" + PagePath(shape, n, 1) + "\">第" + std::to_string(n) + "章</a></li>";
    const int total = pages[static_cast<size_t>(n - 1)];
    for (int p = 1; p <= total; ++p) {
      std::string title = "第" + std::to_string(n) + "章 标题(第" + std::to_string(p) + "/" +
                          std::to_string(total) + "页)";
      std::string next = p < total ? PagePath(shape, n, p + 1)
                                   : n < chapters ? PagePath(shape, n + 1, 1) : "/b/";
      std::string prev = p > 1 ? PagePath(shape, n, p - 1) : "/b/";
      std::string body = "<html><head><meta charset=\"utf-8\"><title>" + title +
                         "</title></head><body><h1><span class=\"t\">" + title +
                         "</span></h1><div id=\"content\">";
      for (int k = 1; k <= 2; ++k) body += "<p>" + Paragraph(n, p, k) + "</p>";
      if (p < total) body += "<p>本章未完，点击下一页继续阅读</p>";
      body += "</div><div class=\"pager\"><a href=\"" + prev + "\">上一页</a><a href=\"/b/\">目录</a>"
              "<a id=\"next\" href=\"" + next + "\">下一页</a></div></body></html>";
      site[PagePath(shape, n, p)] = Utf8Page(body);
    }
  }
  site["/b/"] = Utf8Page(catalog + "</ul></html>");
  return site;
}

NovelRule PagedRule(const std::string& catalog) {
  NovelRule rule = test::ListRule(catalog, "<a href=\"[^\"]+\">");
  rule.settings = {{GbkFrom("章节下页"), "<a id=\"next\" href=\"[^\"]+\">"},
                   {GbkFrom("同章地址"), "auto"},
                   {GbkFrom("净化文本"), GbkFrom("开")}};
  return rule;
}

struct SiteRun {
  WorkerResult result;
  std::string text;  // the output file in UTF-8
  test::RecordingStatus status;
};

// Downloads the novel of `rule` from `site` into `dir` as text.
SiteRun Download(const NovelRule& rule, PageFetcher& site, const ScopedTempDir& dir,
                 int parallel = 1) {
  SiteRun run;
  FixedRuleSource fields(rule);
  WorkerOptions options = test::QuickOptions(dir.path(), 0, 5);
  options.parallel = parallel;
  TextNovelFile file;
  run.result = DownloadWorker(fields, run.status, options, site, file);
  if (!run.result.outputFile.empty()) run.text = GbkToUtf8(test::ReadBytes(run.result.outputFile));
  return run;
}

// The same over the network.
SiteRun Download(const NovelRule& rule, int parallel, const ScopedTempDir& dir) {
  WebPageFetcher fetcher({.timeout_seconds = 5});
  return Download(rule, fetcher, dir, parallel);
}

int Count(std::string_view text, std::string_view word) {
  int count = 0;
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

// Every shape, one thread and several: each chapter is one entry holding
// every page's paragraphs in order, as clean text, without prompts or page
// indicators, its title out of its markup.
TEST(PagedChapterTest, EveryShapeGivesOneEntryPerChapter) {
  const std::vector<int> pages = {3, 1, 2};
  for (Shape shape : {Shape::kUnderscore, Shape::kQuery, Shape::kFolder}) {
    for (int parallel : {1, 3}) {
      SCOPED_TRACE(testing::Message() << "shape " << static_cast<int>(shape) << ", parallel "
                                      << parallel);
      TestServer server(test::StaticSite(PagedSite(shape, pages)));
      ScopedTempDir dir;
      SiteRun run = Download(PagedRule(server.Url("/b/")), parallel, dir);
      EXPECT_EQ(run.result.outcome, Outcome::kDone) << GbkToUtf8(run.result.status);
      EXPECT_EQ(run.result.chapters, 3);
      EXPECT_EQ(Count(run.text, "章 第"), 3) << run.text;
      EXPECT_EQ(Count(run.text, "本章未完"), 0);
      EXPECT_EQ(Count(run.text, "页)"), 0);
      EXPECT_EQ(run.text.rfind("第1章 第1章 标题\r\n\r\n　　" + Paragraph(1, 1, 1) + "\r\n", 0), 0u)
          << run.text;
      EXPECT_EQ(Count(run.text, "<"), 0);
      size_t last = 0;
      for (int n = 1; n <= 3; ++n) {
        for (int p = 1; p <= pages[static_cast<size_t>(n - 1)]; ++p) {
          for (int k = 1; k <= 2; ++k) {
            size_t at = run.text.find(Paragraph(n, p, k));
            ASSERT_NE(at, std::string::npos) << Paragraph(n, p, k);
            EXPECT_GT(at, last);
            last = at;
          }
        }
      }
    }
  }
}

// The same rule without the settings fetches page 1 only, as before.
TEST(PagedChapterTest, WithoutSettingsOnlyTheFirstPageIsFetched) {
  TestServer server(test::StaticSite(PagedSite(Shape::kUnderscore, {2, 2})));
  ScopedTempDir dir;
  SiteRun run = Download(test::ListRule(server.Url("/b/"), "<a href=\"[^\"]+\">"), 1, dir);
  EXPECT_EQ(run.result.outcome, Outcome::kDone);
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(Count(run.text, "本章未完"), 2);
}

// A page 2 that fails fails the chapter: its entry is empty and listed as
// failed, and the run does not end in a plain 完毕.
TEST(PagedChapterTest, AFailingLaterPageFailsTheChapter) {
  std::map<std::string, Response> site = PagedSite(Shape::kUnderscore, {3, 2});
  site["/b/101_2.html"] = {.status = 500, .reason = "Oops"};
  TestServer server(test::StaticSite(site));
  ScopedTempDir dir;
  SiteRun run = Download(PagedRule(server.Url("/b/")), 1, dir);
  EXPECT_EQ(run.result.outcome, Outcome::kSomeFailed);
  EXPECT_EQ(GbkToUtf8(run.result.status), "完毕，1章失败");
  ASSERT_EQ(run.status.chapters.size(), 2u);
  EXPECT_TRUE(run.status.chapters[0].failed());
  EXPECT_NE(GbkToUtf8(FailureText(run.status.chapters[0].failure)).find("第2页"), std::string::npos);
  EXPECT_FALSE(run.status.chapters[1].failed());
  EXPECT_EQ(Count(run.text, Paragraph(1, 1, 1)), 0) << "no short chapter";
  EXPECT_EQ(Count(run.text, Paragraph(2, 2, 2)), 1);
}

// Loops and strays: a page that links back to an earlier page, to itself,
// to the catalog or to the next chapter ends the chapter there; a chain past
// the cap fails the chapter rather than storing it short.
TEST(PagedChapterTest, GuardsEndLoopsAndTheCapFailsTheChapter) {
  test::MemorySite site;
  const std::string base = "http://s.test/b/";
  auto page = [](std::string text, std::string next) {
    return "<h1>T</h1><div id=\"content\">" + text + "</div><a id=\"next\" href=\"" + next +
           "\">n</a>";
  };
  site.Add(base, "<ul><a href=\"1.html\"><a href=\"2.html\"><a href=\"3.html\"></ul>");
  site.Add(base + "1.html", page("a1", "1_2.html"));
  site.Add(base + "1_2.html", page("a2", "1.html"));  // back to page 1
  site.Add(base + "2.html", page("b1", "2.html"));    // itself
  site.Add(base + "3.html", page("c1", "3_2.html"));
  for (int p = 2; p <= 30; ++p) {
    site.Add(base + "3_" + std::to_string(p) + ".html",
             page("c" + std::to_string(p), "3_" + std::to_string(p + 1) + ".html"));
  }
  NovelRule rule = test::ListRule(base, "<a href=\"[^\"]+\">");
  rule.settings = {{GbkFrom("章节下页"), "<a id=\"next\" href=\"[^\"]+\">"},
                   {GbkFrom("章节页上限"), "5"}};
  ScopedTempDir dir;
  SiteRun run = Download(rule, site, dir);
  EXPECT_EQ(run.result.outcome, Outcome::kSomeFailed);
  ASSERT_EQ(run.status.chapters.size(), 3u);
  EXPECT_FALSE(run.status.chapters[0].failed());
  EXPECT_FALSE(run.status.chapters[1].failed());
  EXPECT_EQ(run.status.chapters[2].failure.kind, PageFailure::Kind::kPageCap);
  EXPECT_NE(run.text.find("a1\r\na2"), std::string::npos) << run.text;
  EXPECT_EQ(Count(run.text, "b1"), 1);
  // 1, 1_2, 2, 3, 3_2 .. 3_5: nothing fetched twice, nothing past the cap.
  std::vector<std::string> requests = site.Requests();
  EXPECT_EQ(requests.size(), 1u + 2 + 1 + 5);
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(std::adjacent_find(requests.begin(), requests.end()), requests.end());
}

// Catalogs over pages: a 下一页 chain (index_2.html ...), and a <select> of all
// pages at once; each chapter once (first occurrence), pager links never
// chapters even when the chapter expression matches them.
TEST(PagedCatalogTest, NextLinksAndPageListsReadEveryPage) {
  auto catalog_page = [](int page, int pages, bool select) {
    std::string html = "<html><head><meta charset=\"utf-8\"><title>多页目录</title></head><body>";
    if (select) {
      html += "<select>";
      for (int p = 1; p <= pages; ++p) {
        html += "<option value=\"/b/index_" + std::to_string(p) + ".html\">" + std::to_string(p) +
                "</option>";
      }
      html += "</select>";
    }
    html += "<ul>";
    // Page p lists chapters 3p-2 .. 3p, and repeats the previous page's last.
    if (page > 1) html += "<li><a href=\"/b/" + std::to_string(3 * page - 3) + ".html\">x</a></li>";
    for (int n = 3 * page - 2; n <= 3 * page; ++n) {
      html += "<li><a href=\"/b/" + std::to_string(n) + ".html\">x</a></li>";
    }
    if (page < pages) {
      html += "<li><a href=\"/b/index_" + std::to_string(page + 1) + ".html\">下一页</a></li>";
    }
    return html + "</ul></body></html>";
  };
  for (bool select : {false, true}) {
    SCOPED_TRACE(select ? "select" : "next link");
    std::map<std::string, Response> site;
    site["/b/index_1.html"] = Utf8Page(catalog_page(1, 3, select));
    site["/b/index_2.html"] = Utf8Page(catalog_page(2, 3, select));
    site["/b/index_3.html"] = Utf8Page(catalog_page(3, 3, select));
    for (int n = 1; n <= 9; ++n) {
      site["/b/" + std::to_string(n) + ".html"] =
          Utf8Page("<h1>章" + std::to_string(n) + "</h1><div id=\"content\">文" +
                   std::to_string(n) + "</div>");
    }
    TestServer server(test::StaticSite(site));
    NovelRule rule = test::ListRule(server.Url("/b/index_1.html"), "<a href=\"[^\"]+\">");
    if (select) {
      rule.settings = {{GbkFrom("目录分页"), "/b/index_\\d+\\.html"}};
    } else {
      rule.settings = {{GbkFrom("目录下页"), GbkFrom("<a href=\"([^\"]+)\">下一页")}};
    }
    ScopedTempDir dir;
    SiteRun run = Download(rule, 2, dir);
    EXPECT_EQ(run.result.outcome, Outcome::kDone) << GbkToUtf8(run.result.status);
    EXPECT_EQ(run.result.chapters, 9);
    for (int n = 1; n <= 9; ++n) {
      EXPECT_NE(run.text.find("第" + std::to_string(n) + "章 章" + std::to_string(n) + "\r\n"),
                std::string::npos)
          << n << "\n" << run.text;
    }
  }
}

TEST(PagedCatalogTest, AFailingCatalogPageFailsTheDownload) {
  test::MemorySite site;
  site.Add("http://s.test/b/", "<ul><a href=\"1.html\"></ul><a href=\"index_2.html\">next</a>");
  site.Add("http://s.test/b/index_2.html", test::MemorySite::Answer{.status = 503});
  NovelRule rule = test::ListRule("http://s.test/b/", "<a href=\"[^\"]+\">");
  rule.settings = {{GbkFrom("目录下页"), "<a href=\"index_\\d+\\.html\">"}};
  ScopedTempDir dir;
  SiteRun run = Download(rule, site, dir);
  EXPECT_EQ(run.result.outcome, Outcome::kCatalogFailed);
  EXPECT_EQ(GbkToUtf8(run.result.status).rfind("目录第2页获取失败：", 0), 0u)
      << GbkToUtf8(run.result.status);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Settings whose expressions do not compile stop the download before it
// writes anything, naming the setting.
TEST(PagedChapterTest, ABrokenSettingExpressionIsNamed) {
  test::MemorySite site;
  site.Add("http://s.test/b/", "<ul><a href=\"1.html\"></ul>");
  for (const char* key : {"章节下页", "净化"}) {
    NovelRule rule = test::ListRule("http://s.test/b/", "<a href=\"[^\"]+\">");
    rule.settings = {{GbkFrom(key), "(unclosed"}};
    ScopedTempDir dir;
    SiteRun run = Download(rule, site, dir);
    EXPECT_EQ(run.result.outcome, Outcome::kNoLinks);
    EXPECT_EQ(GbkToUtf8(run.result.status).rfind(std::string(key) + "无效：", 0), 0u)
        << GbkToUtf8(run.result.status);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

}  // namespace
}  // namespace marrowleaf
