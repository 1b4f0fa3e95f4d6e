// Rule inference over generated sites of varied layouts, and the pages it
// must refuse.
#include "rules/rule_infer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "download/chapter_link.h"
#include "rules/html_tokens.h"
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
       "no links on the page"},
      {"JSON", R"({"chapters":[{"id":1,"url":"/1.html"},{"id":2,"url":"/2.html"}]})",
       "not HTML"},
      {"image bytes", image, ""},
      {"empty page", "", "empty"},
      {"no links", "<html><body><p>" + GbkFrom("只有文字") + "</p></body></html>", "no links"},
      {"a 5 MB page", BigPage(), ""},
      {"several link groups of similar size", LinkGroups(3, 20), "several link lists"},
      {"one link", "<html><body><a href=\"/1.html\">1</a></body></html>", "no list"},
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
  EXPECT_NE(result.failure.find("chapter 1 could not be fetched"), std::string::npos)
      << result.failure;
  InferResult bad_address = InferRule("ftp://site.test/", fetcher, options);
  EXPECT_NE(bad_address.failure.find("not an http(s) address"), std::string::npos);
}

}  // namespace
}  // namespace marrowleaf
