// Rule inference over generated sites of varied layouts, and the pages it
// must refuse.
#include "rules/rule_infer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "bench/hostile_pages.h"
#include "download/chapter_link.h"
#include "rules/rule_files.h"
#include "text/html_text.h"
#include "tests/support/site_generator.h"
#include "tests/support/test_novel.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "web/charset.h"

namespace marrowleaf {
namespace {

using test::GeneratedSite;
using test::GeneratedSiteFetcher;
using test::GenerateSite;
using test::SiteLayout;
using test::GbkFrom;

// Does `rule` download what the site holds? Empty when it does, else why not.
std::string Mismatch(const NovelRule& rule, const GeneratedSite& site, PageFetcher& fetcher) {
  WorkerOptions options;
  options.retries = 0;
  FetchedPage catalog = FetchPage(fetcher, rule.CatalogAddress, options, nullptr, nullptr);
  ChapterLinksResult links =
      ChapterLinks(catalog.text, rule.CatalogHead, rule.CatalogTail, rule.LinkPattern);
  if (links.links.size() != site.chapters.size()) {
    return "list of " + std::to_string(links.links.size()) + ", not " +
           std::to_string(site.chapters.size());
  }
  for (size_t i = 0; i < links.links.size(); ++i) {
    if (ChapterAddress(rule.CatalogAddress, links.links[i]) != site.chapters[i].address) {
      return "address " + std::to_string(i + 1) + " differs";
    }
  }
  FixedRuleSource fields(rule);
  for (size_t i = 0; i < site.chapters.size(); ++i) {
    const test::GeneratedChapter& truth = site.chapters[i];
    FetchedPage page = FetchPage(fetcher, truth.address, options, nullptr, nullptr);
    NovelChapter chapter = CutChapter(static_cast<int>(i + 1), truth.address, page.text, fields);
    if (VisibleText(chapter.title) != truth.title) {
      return "title of chapter " + std::to_string(i + 1) + ": " + GbkToUtf8(chapter.title);
    }
    std::string text = VisibleText(chapter.text);
    if (text != truth.text && text != truth.text_without_ad) {
      return "text of chapter " + std::to_string(i + 1) + " differs";
    }
  }
  return "";
}

// The measure of the generator: at least 90 % inferred correctly, and no
// wrong rule ever handed out (a miss is always a refusal with a reason).
TEST(RuleInferGenerated, InfersNineInTenAndNeverHandsOutAWrongRule) {
  constexpr int kSites = 160;
  int correct = 0, refused = 0, wrong = 0;
  std::string report;
  for (int seed = 1; seed <= kSites; ++seed) {
    GeneratedSite site = GenerateSite(static_cast<uint64_t>(seed));
    GeneratedSiteFetcher fetcher(site);
    InferOptions options;
    options.fetch.retries = 0;
    InferResult result = InferRule(site.catalog_address, fetcher, options);
    if (!result.ok) {
      ++refused;
      EXPECT_FALSE(result.failure.empty()) << site.description;
      report += "refused  " + site.description + ": " + result.failure + "\n";
      continue;
    }
    std::string why = Mismatch(result.rule, site, fetcher);
    if (why.empty()) {
      ++correct;
    } else {
      ++wrong;
      report += "WRONG    " + site.description + ": " + why + "\n";
    }
  }
  std::printf("generated sites: %d correct, %d refused, %d wrong of %d\n%s", correct, refused,
              wrong, kSites, report.c_str());
  EXPECT_GE(correct * 10, kSites * 9) << report;
  EXPECT_EQ(wrong, 0) << report;
}

}  // namespace
}  // namespace marrowleaf

namespace marrowleaf {
namespace {

// A refused site that asks for the example title is inferred once given it.
TEST(RuleInferGenerated, TheExampleTitleRescuesALowConfidence) {
  int asked = 0, rescued = 0;
  for (int seed = 1; seed <= 160; ++seed) {
    GeneratedSite site = GenerateSite(static_cast<uint64_t>(seed));
    GeneratedSiteFetcher fetcher(site);
    InferOptions options;
    options.fetch.retries = 0;
    InferResult result = InferRule(site.catalog_address, fetcher, options);
    if (result.ok || result.failure.find("--title") == std::string::npos) continue;
    ++asked;
    // The first chapter's title as its link shows it.
    options.title_hint = site.chapters.front().title;
    InferResult again = InferRule(site.catalog_address, fetcher, options);
    if (again.ok) {
      EXPECT_EQ(Mismatch(again.rule, site, fetcher), "") << site.description;
      ++rescued;
    }
  }
  // Given the hint, a site is inferred right or still refused, never wrong.
  EXPECT_GT(asked, 0);
  EXPECT_GT(rescued, 0);
}

// A site in memory whose catalog page is `body` (bytes as served).
struct OnePageSite : PageFetcher {
  std::string body;
  std::string headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
  FetchedPage Fetch(const std::string&) override {
    FetchedPage page;
    page.http_status = 200;
    page.status_text = "HTTP/1.1 200 OK";
    page.headers = headers;
    page.text = DecodePageText(body, std::string_view(body).substr(0, body.find('\0')), headers);
    return page;
  }
};

std::string LinkGroups(int groups, int links) {
  std::string page = "<html><head><title>t</title></head><body>";
  for (int g = 0; g < groups; ++g) {
    page += "<div class=\"g" + std::to_string(g) + "\"><ul>";
    for (int i = 1; i <= links; ++i) {
      page += "<li><a href=\"/s" + std::to_string(g) + "/" + std::to_string(100 + i) +
              ".html\">" + GbkFrom("第") + std::to_string(i) + GbkFrom("章 名") + "</a></li>";
    }
    page += "</ul></div>";
  }
  return page + "</body></html>";
}

std::string BigPage() {
  std::string page = "<html><body>";
  test::SiteRandom random(7);
  while (page.size() < 5 * 1024 * 1024) {
    page += "<div class=\"c" + std::to_string(random.Below(50)) + "\"><p>" +
            GbkFrom(test::SiteWords(random, 40)) + "</p><a href=\"/x" +
            std::to_string(random.Next()) + "/y" + std::to_string(random.Next()) + "\">" +
            GbkFrom(test::SiteWords(random, 3)) + "</a></div>\n";
  }
  return page + "</body></html>";
}

// Pages that hold no chapter list are refused with a reason, never guessed.
TEST(RuleInferRefusals, PagesWithoutAListAreRefusedWithAReason) {
  std::string image = "\x89PNG\r\n\x1a\n";
  test::SiteRandom random(3);
  for (int i = 0; i < 4000; ++i) image.push_back(static_cast<char>(random.Next()));
  struct Case {
    const char* name;
    std::string body;
    std::string reason;
  } cases[] = {
      {"anti-bot page",
       "<html><head><script>var t=1;window.location.href='/74_74132/?'+t;</script></head>"
       "<body></body></html>",
       "目录页上没有链接"},
      {"JSON", R"({"chapters":[{"id":1,"url":"/1.html"},{"id":2,"url":"/2.html"}]})",
       "不是网页"},
      {"image bytes", image, ""},
      {"empty page", "", "目录页是空的"},
      {"no links", "<html><body><p>" + GbkFrom("只有文字") + "</p></body></html>", "没有链接"},
      {"a 5 MB page", BigPage(), ""},
      {"several link groups of similar size", LinkGroups(3, 20), "几组大小相近的链接"},
      {"one link", "<html><body><a href=\"/1.html\">1</a></body></html>", "找不到章节列表"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnePageSite site;
    site.body = c.body;
    InferOptions options;
    options.fetch.retries = 0;
    InferResult result = InferRule("http://site.test/book/", site, options);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.failure.empty());
    EXPECT_NE(result.failure.find(c.reason), std::string::npos) << result.failure;
  }
}

TEST(RuleInferRefusals, ExampleTitleChoosesAmongSimilarLists) {
  OnePageSite site;
  site.body = LinkGroups(3, 20);
  CatalogInference plain = InferCatalog(site.body, "http://site.test/book/");
  EXPECT_FALSE(plain.ok);
  // Links of every group show the same titles; the hint cannot tell them
  // apart either, so the answer stays a refusal rather than a guess.
  CatalogInference hinted = InferCatalog(site.body, "http://site.test/book/", GbkFrom("第1章 名"));
  EXPECT_FALSE(hinted.ok);
}

TEST(RuleInferRefusals, ChapterPagesThatFailAreNamed) {
  GeneratedSite site = GenerateSite(5);
  GeneratedSite broken = site;
  broken.bodies.erase(site.chapters.front().address);
  GeneratedSiteFetcher fetcher(broken);
  InferOptions options;
  options.fetch.retries = 0;
  InferResult result = InferRule(site.catalog_address, fetcher, options);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.failure.find("第1章获取失败"), std::string::npos)
      << result.failure;
  InferResult bad_address = InferRule("ftp://site.test/", fetcher, options);
  EXPECT_NE(bad_address.failure.find("目录地址不是 http(s) 地址"), std::string::npos);
}

// Serves a generated site, its catalog at `catalog_address` and changed by
// `edit`.
class EditedCatalogSite : public GeneratedSiteFetcher {
 public:
  EditedCatalogSite(const GeneratedSite& site, std::string catalog_address, std::string catalog)
      : GeneratedSiteFetcher(site), site_(site), catalog_address_(std::move(catalog_address)),
        catalog_(std::move(catalog)) {}
  FetchedPage Fetch(const std::string& url) override {
    if (url != catalog_address_) return GeneratedSiteFetcher::Fetch(url);
    FetchedPage page = GeneratedSiteFetcher::Fetch(site_.catalog_address);
    page.text = catalog_;
    return page;
  }

 private:
  const GeneratedSite& site_;
  std::string catalog_address_, catalog_;
};

// What infer hands out always fits a rule file: it loads back exactly as
// inferred, or infer refuses and says why.
TEST(RuleInferRuleFile, InferredRuleLoadsBackOrIsRefused) {
  GeneratedSite site = GenerateSite(4);
  GeneratedSiteFetcher plain(site);
  FetchedPage catalog = plain.Fetch(site.catalog_address);
  ASSERT_TRUE(catalog.Fetched());
  struct Case {
    const char* name;
    std::string address;
    std::string catalog;
    bool refused;
  } cases[] = {
      {"links written href CR LF = CR LF", site.catalog_address,
       ReplaceAll(catalog.text, "href=\"", "href\r\n=\r\n\""), false},
      {"catalog address holding the field end", site.catalog_address + "?x=" + GbkFrom("|规则尾"),
       catalog.text, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditedCatalogSite fetcher(site, c.address, c.catalog);
    InferOptions options;
    options.fetch.retries = 0;
    InferResult result = InferRule(c.address, fetcher, options);
    if (c.refused) {
      EXPECT_FALSE(result.ok);
      EXPECT_FALSE(result.failure.empty());
      continue;
    }
    ASSERT_TRUE(result.ok) << result.failure;
    EXPECT_TRUE(CheckFieldsForRuleFile(result.rule));
    NovelRule loaded;
    ASSERT_TRUE(ParseRuleFile(FormatRuleFile(result.rule), &loaded));
    EXPECT_EQ(loaded, result.rule);
    EXPECT_EQ(Mismatch(loaded, site, fetcher), "");
  }
}

// Pages built to make a slow step show (see bench/hostile_bench.cpp for the
// times) still give an answer: a rule whose list is the page's links, or a
// refusal with a reason.
TEST(RuleInferHostilePages, GiveAnAnswer) {
  const std::string address = "http://site.test/b/";
  CatalogInference unclosed = InferCatalog(bench::UnclosedLinkDivs(400 << 10), address);
  if (unclosed.ok) {
    EXPECT_GT(unclosed.addresses.size(), 1000u);
    EXPECT_EQ(unclosed.addresses.front(), "http://site.test/b/1.html");
  } else {
    EXPECT_FALSE(unclosed.failure.empty());
  }
  CatalogInference pairs = InferCatalog(bench::DistinctLinkPairs(400 << 10), address);
  EXPECT_FALSE(pairs.ok);
  EXPECT_FALSE(pairs.failure.empty());
  std::string page = bench::HugeTitleManyBlocks(600 << 10, 200 << 10);
  ChapterInference chapter = InferChapter({{page, ""}, {page, ""}});
  ASSERT_TRUE(chapter.ok) << chapter.failure;
  EXPECT_EQ(chapter.content_head, "<div id=\"content\">");
}

// Of two blocks holding as much text, the text is taken from the one that
// starts first, also when it holds the other one (and so ends after it).
TEST(RuleInferChapterText, EquallyHeavyBlocksGiveTheFirstOne) {
  auto prose = [](const char* word) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += GbkFrom(std::string("这是") + word + "的一段正文。<br/>\n");
    return text;
  };
  const std::string head = "<html><head><title>" + GbkFrom("第1章 风起_小说") +
                           "</title></head><body><h1>" + GbkFrom("第1章 风起") + "</h1>\n";
  struct Case {
    const char* name;
    std::string body;
    std::string content_head;
  } cases[] = {
      {"side by side",
       "<div id=\"one\">" + prose("甲") + "</div><div id=\"two\">" + prose("乙") + "</div>",
       "<div id=\"one\">"},
      {"one inside the other",
       "<div id=\"outer\">" + prose("甲") + "<div id=\"inner\">" + prose("乙") + "</div></div>",
       "<div id=\"outer\">"},
  };
  for (const Case& c : cases) {
    const std::string page = head + c.body + "</body></html>";
    ChapterInference chapter = InferChapter({{page, ""}, {page, ""}});
    ASSERT_TRUE(chapter.ok) << c.name << ": " << chapter.failure;
    EXPECT_EQ(chapter.content_head, c.content_head) << c.name;
    const std::string text = ExtractBetween(page, chapter.content_head, chapter.content_tail);
    EXPECT_NE(text.find(GbkFrom("这是甲")), std::string::npos) << c.name;
    EXPECT_EQ(text.find(GbkFrom("这是乙")), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace marrowleaf
