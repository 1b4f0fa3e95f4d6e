// Inference on the saved pages of real sites, served over loopback: the
// inferred rule must give the hand rule's chapter list and cut the same
// title and text bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "download/chapter_link.h"
#include "download/worker.h"
#include "text/html_text.h"
#include "rules/rule_infer.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_server.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "web/url.h"

namespace marrowleaf {
namespace {

using test::ReadBytes;
using test::Response;
using test::TestServer;

// The saved pages live beside the project, never inside it.
const std::filesystem::path kRealworld = MARROWLEAF_REALWORLD_DIR;

// A saved site and the hand-written rule known to cut it; the inferred rule is judged against this
// one.
struct Site {
  const char* name;
  const char* catalog_file;
  const char* chapter_file;
  NovelRule hand;
};

std::vector<Site> Sites() {
  // Arguments follow NovelRule's field order: address, catalog head and tail, link pattern, title
  // head and tail, content head and tail.
  auto rule = [](const char* address, const char* head, const char* tail, const char* pattern,
                 const char* title_head, const char* title_tail, const char* content_head,
                 const char* content_tail) {
    return NovelRule{address, head, tail, pattern, title_head, title_tail, content_head,
                     content_tail};
  };
  return {
      {"biquge.com.tw", "catalog/biquge-com-tw-gbk-catalog.html",
       "chapter/biquge-com-tw-gbk-chapter-7633258.html",
       rule("http://www.biquge.com.tw/17_17275/", "<div id=\"list\">", "</dl>",
            R"(/17_17275/\d+\.html)", "<h1>", "</h1>", "<div id=\"content\">", "</div>")},
      {"siluke.tw", "catalog/siluke-nodecl-utf8bom-catalog.html", "chapter/siluke-utf8-chapter.html",
       rule("http://www.siluke.tw/ny10354/", "<div class=\"booklist\">", "</div>",
            R"(/ny10354/\d+\.html)", "<h2>", "</h2>", "<div class=\"cont\">", "<script")},
      {"beqege.com", "catalog/beqege-utf8-catalog.html", "chapter/beqege-utf8-chapter.html",
       rule("http://www.beqege.com/61467/", "<div id=\"list\">", "</dl>", R"(/61467/\d+\.html)",
            "<h1>", "</h1>", "<div id=\"content\">", "</div>")},
      {"biquge.info", "catalog/biquge-info-utf8-catalog.html",
       "chapter/biquge-info-utf8-chapter.html",
       rule("http://www.biquge.info/74_74132/", "<div id=\"list\">", "</dl>", R"(\d+\.html)",
            "<h1>", "</h1>", "<div id=\"content\"><!--go-->", "<!--over-->")},
      {"999wx.com", "catalog/999wx-gb2312-catalog.shtml", "chapter/999wx-gb2312-chapter.shtml",
       rule("http://www.999wx.com/book/29041/", "<div id=\"content\">",
            "<script src=\"/Ads/listend.js\">", R"(\d+\.shtml)", "<p class=\"title\">", "</p>",
            "<script>show_read();</script></div>", "<div class=\"adread\">")},
      {"qidian.com", "catalog/qidian-utf8-catalog.html",
       "chapter/qidian-utf8-chapter-8yNI9L7ye4tMs5iq0oQwLQ2.html",
       rule("https://book.qidian.com/info/1009704712", "<div class=\"volume-wrap\">",
            "<div class=\"fans-zone\"", R"(href="//read\.qidian\.com/chapter/[\w/-]+")",
            "<h3 class=\"j_chapterName\">", "</h3>", "<div class=\"read-content j_readContent\">",
            "</div>")},
  };
}

// Every page of a site comes from the loopback server: the address's path
// picks the saved catalog, any other path the saved chapter.
class LoopbackSite : public PageFetcher {
 public:
  // catalog_path_ is declared before server_, so it is set before the handler can use it. The
  // handler reads catalog_ and chapter_ only when a request arrives, after the body has filled
  // them.
  LoopbackSite(const Site& site)
      : catalog_path_(PathOf(site.hand.CatalogAddress)),
        server_(test::SiteHandler([this](const test::HttpRequest& request) {
          // Only the catalog's exact path gets the catalog page. Every other path, including every
          // chapter address, gets the one saved chapter.
          return Response{200, "OK", "Content-Type: text/html\r\n",
                          request.target == catalog_path_ ? catalog_ : chapter_};
        })),
        web_(FetchSettings{}) {
    catalog_ = ReadBytes(kRealworld / site.catalog_file);
    chapter_ = ReadBytes(kRealworld / site.chapter_file);
  }

  // Only the path is kept; the site's host is replaced by the loopback server. An address that
  // does not parse gives an empty, unfetched page.
  FetchedPage Fetch(const std::string& url) override {
    std::string path = PathOf(url);
    if (path.empty()) return FetchedPage();
    return web_.Fetch(server_.Url(path));
  }

  static std::string PathOf(const std::string& url) {
    std::string host, path;
    if (!AddressHostAndPath(url, &host, &path)) return "";
    return path;
  }

 private:
  std::string catalog_path_;
  std::string catalog_, chapter_;
  TestServer server_;
  WebPageFetcher web_;
};

struct Cut {
  std::vector<std::string> addresses;
  NovelChapter chapter;
  std::string first_link_text;  // what the first chapter's link shows
};

// Runs a rule the way a download would: fetch the catalog, list its links as absolute addresses,
// then cut the first chapter.
Cut RunRule(const NovelRule& rule, PageFetcher& fetcher) {
  Cut cut;
  WorkerOptions options;
  // No retries, so a failed fetch shows at once rather than being tried again.
  options.retries = 0;
  FetchedPage catalog = FetchPage(fetcher, rule.CatalogAddress, options, nullptr, nullptr);
  ChapterLinksResult links =
      ChapterLinks(catalog.text, rule.CatalogHead, rule.CatalogTail, rule.LinkPattern);
  for (const std::string& link : links.links) {
    cut.addresses.push_back(ChapterAddress(rule.CatalogAddress, link));
  }
  // With no links there is no first chapter to cut; the caller checks for this through the empty
  // address list.
  if (cut.addresses.empty()) return cut;
  std::string region = ExtractBetween(catalog.text, rule.CatalogHead, rule.CatalogTail);
  // The first link's visible text is read from after the '>' that follows where the link was
  // found, up to "</a>". It later serves as the title hint.
  int at = FindText(region, links.links.front());
  cut.first_link_text = VisibleText(ExtractBetween(region, ">", "</a>", at));
  FetchedPage page = FetchPage(fetcher, cut.addresses.front(), options, nullptr, nullptr);
  FixedRuleSource fields(rule);
  // The first chapter is cut as number 1 with the same field source the worker uses.
  cut.chapter = CutChapter(1, cut.addresses.front(), page.text, fields);
  return cut;
}

// The "latest update" link the hand rule's region also holds comes twice.
std::vector<std::string> WithoutRepeats(std::vector<std::string> addresses) {
  // Keeps the first of each repeated address and keeps their order, so the first and last
  // addresses can be compared directly.
  std::vector<std::string> kept;
  for (std::string& a : addresses) {
    if (std::find(kept.begin(), kept.end(), a) == kept.end()) kept.push_back(std::move(a));
  }
  return kept;
}

TEST(RuleInferRealWorld, InferredRuleCutsWhatTheHandRuleCuts) {
  // The saved pages are optional, so without them the test is skipped rather than failed.
  if (!std::filesystem::exists(kRealworld / "catalog")) {
    GTEST_SKIP() << "saved real pages not found at " << kRealworld;
  }
  for (const Site& site : Sites()) {
    for (bool with_title : {false, true}) {
      SCOPED_TRACE(std::string(site.name) + (with_title ? " with --title" : ""));
      // A new fetcher for each run, so each inference starts with a fresh server and nothing
      // fetched before.
      LoopbackSite fetcher(site);
      Cut hand = RunRule(site.hand, fetcher);
      ASSERT_FALSE(hand.addresses.empty());
      InferOptions options;
      options.fetch.retries = 0;
      // The second run gives the hand rule's first link text as the example title, as a user would
      // with --title.
      if (with_title) options.title_hint = hand.first_link_text;
      InferResult inferred = InferRule(site.hand.CatalogAddress, fetcher, options);
      ASSERT_TRUE(inferred.ok) << inferred.failure;
      EXPECT_GE(inferred.confidence, kMinimumConfidence);
      Cut got = RunRule(inferred.rule, fetcher);
      std::vector<std::string> want = WithoutRepeats(hand.addresses);
      // Counts must match after repeats are dropped; then the ends of the list and the exact title
      // and text bytes are compared.
      ASSERT_EQ(got.addresses.size(), want.size());
      EXPECT_EQ(got.addresses.front(), want.front());
      EXPECT_EQ(got.addresses.back(), want.back());
      EXPECT_EQ(got.chapter.title, hand.chapter.title);
      EXPECT_EQ(got.chapter.text, hand.chapter.text);
    }
  }
}

}  // namespace
}  // namespace marrowleaf
