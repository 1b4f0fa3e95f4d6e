// Rule inference over generated sites of varied layouts, and the pages it
// must refuse.
#include "rules/rule_infer.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "download/chapter_link.h"
#include "download/extract_between.h"
#include "rules/html_tokens.h"
#include "tests/support/site_generator.h"
#include "web/code_page.h"

namespace marrowleaf {
namespace {

using testing::GeneratedSite;
using testing::GeneratedSiteFetcher;
using testing::GenerateSite;
using testing::SiteLayout;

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
    const testing::GeneratedChapter& truth = site.chapters[i];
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
