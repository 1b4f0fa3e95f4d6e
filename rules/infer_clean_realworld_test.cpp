// Inference on the saved pages of real sites, served over loopback, measured
// as a reader meets the result: does inference give a rule, does the rule
// list the chapters, does a chapter come out whole, and how much of its
// text is markup or site notices. The eight fields alone (as inference
// wrote them before it knew of pages and clean text) are measured beside
// the whole rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "download/catalog_pages.h"
#include "download/chapter_link.h"
#include "download/chapter_paging.h"
#include "download/rule_settings.h"
#include "rules/rule_infer.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "text/byte_text.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {
namespace {

using test::Response;

// Pages by path: `route` names the saved file for a path (empty: 404).
class SavedSite : public PageFetcher {
 public:
  // The server's handler captures `this` and reads `route_` and `folder_` only when a request
  // arrives. Members are initialized in declaration order, so both are set before `server_`
  // starts. `charset` is captured by value and written into the Content-Type header of every 200
  // response, so the fetcher is told the declared charset whatever the file's bytes hold.
  SavedSite(std::string folder, std::function<std::string(const std::string&)> route,
            std::string charset)
      : folder_(std::move(folder)),
        route_(std::move(route)),
        server_(test::SiteHandler([this, charset](const test::HttpRequest& request) {
          // The route receives the request target exactly as sent. An empty answer means there is
          // no saved page for it.
          std::string file = route_(request.target);
          if (file.empty()) return Response{404, "Not Found", "", ""};
          return Response{200, "OK", "Content-Type: text/html; charset=" + charset + "\r\n",
                          test::ReadBytes(folder_ + "/" + file)};
        })),
        web_(FetchSettings{}) {}

  // The requested address's host is dropped and only its path is replayed against the loopback
  // server. This lets absolute links to the real host still reach the saved files. An address that
  // does not split into host and path gives a default FetchedPage and sends no request.
  FetchedPage Fetch(const std::string& url) override {
    std::string host, path;
    if (!AddressHostAndPath(url, &host, &path)) return FetchedPage();
    return web_.Fetch(server_.Url(path));
  }

 private:
  std::string folder_;
  std::function<std::string(const std::string&)> route_;
  test::TestServer server_;
  WebPageFetcher web_;
};

// One saved site: the folder its files lie in, the real catalog address inference starts from, how
// request paths map to saved files, and what its measured chapter must hold.
struct RealSite {
  const char* name;
  std::string folder;
  std::string catalog_address;
  std::string catalog_file;
  // Maps every requested path, the catalog's own included, to a saved file name relative to
  // `folder`; an empty name is served as 404.
  std::function<std::string(const std::string&)> chapter_file;  // by path
  std::string charset;
  std::string title_hint;  // UTF-8; empty: none
  // Empty means Measure uses the first chapter address of the list built from the inferred rule.
  std::string measured_chapter;  // the chapter whose text is measured
  std::vector<std::string> expected_text;  // UTF-8 pieces the chapter must hold
  // Whether inference sees the measured chapter's own pages: the saved
  // pages hold one paged chapter only, served for every chapter address.
  bool samples_measured = true;
};

// The first group of sites is added only when its folder holds a `catalog` subfolder, and the
// second only when test::Realworld3Dir returns a non-empty path. With neither, the list is empty
// and the test skips.
std::vector<RealSite> Sites() {
  std::vector<RealSite> sites;
  const std::string one = std::filesystem::exists(std::filesystem::path(MARROWLEAF_REALWORLD_DIR) / "catalog")
                              ? std::string(MARROWLEAF_REALWORLD_DIR)
                              : "";
  const std::string three = test::Realworld3Dir();
  if (!one.empty()) {
    struct Saved {
      const char* name;
      const char* address;
      const char* catalog;
      const char* chapter;
      const char* charset;
    } saved[] = {
        {"biquge.com.tw", "http://www.biquge.com.tw/17_17275/", "catalog/biquge-com-tw-gbk-catalog.html",
         "chapter/biquge-com-tw-gbk-chapter-7633258.html", "gbk"},
        {"siluke.tw", "http://www.siluke.tw/ny10354/", "catalog/siluke-nodecl-utf8bom-catalog.html",
         "chapter/siluke-utf8-chapter.html", "utf-8"},
        {"beqege.com", "http://www.beqege.com/61467/", "catalog/beqege-utf8-catalog.html",
         "chapter/beqege-utf8-chapter.html", "utf-8"},
        {"biquge.info", "http://www.biquge.info/74_74132/", "catalog/biquge-info-utf8-catalog.html",
         "chapter/biquge-info-utf8-chapter.html", "utf-8"},
        {"999wx.com", "http://www.999wx.com/book/29041/", "catalog/999wx-gb2312-catalog.shtml",
         "chapter/999wx-gb2312-chapter.shtml", "gb2312"},
        {"qidian.com", "https://book.qidian.com/info/1009704712", "catalog/qidian-utf8-catalog.html",
         "chapter/qidian-utf8-chapter-8yNI9L7ye4tMs5iq0oQwLQ2.html", "utf-8"},
    };
    // Each of these sites has one saved catalog and one saved chapter. The catalog's own path gets
    // the catalog file and any other path gets the chapter, so every chapter address serves the
    // same page. They have no title hint and no measured chapter, and they expect no particular
    // pieces of text.
    for (const Saved& s : saved) {
      std::string catalog_path;
      std::string host;
      // Only the path is kept; the route compares it against each request's target.
      AddressHostAndPath(s.address, &host, &catalog_path);
      std::string catalog = s.catalog, chapter = s.chapter;
      sites.push_back({s.name, one, s.address, catalog,
                       [catalog_path, catalog, chapter](const std::string& path) {
                         return path == catalog_path ? catalog : chapter;
                       },
                       s.charset, "", "", {}});
    }
  }
  if (!three.empty()) {
    const std::string pages = "chapter/linovelib-utf8-chapter-262081-page";
    // Pages 2 and 3 of chapter 262081 are served at their underscore addresses. Any other .html
    // under the book's folder gets page 1, so every chapter of the list looks like the first page
    // of a three-page chapter. Other paths give 404.
    auto linovelib = [pages](const std::string& path) -> std::string {
      if (path == "/novel/4519/catalog") return "catalog/linovelib-utf8-catalog-4519-hidden-links.html";
      if (path == "/novel/4519/262081_2.html") return pages + "2-of-3.html";
      if (path == "/novel/4519/262081_3.html") return pages + "3-of-3.html";
      if (path.starts_with("/novel/4519/") && path.ends_with(".html")) return pages + "1-of-3.html";
      return "";
    };
    // The title hint and the three expected pieces, taken from different pages, check that the
    // measured chapter was joined across all three of its pages.
    sites.push_back({"linovelib (3 pages)", three, "https://www.linovelib.com/novel/4519/catalog", "",
                     linovelib, "utf-8", "第17章 联合战斗演习（4）",
                     "https://www.linovelib.com/novel/4519/262081.html",
                     {"护卫队长克莱尔花了老大力气才追上了", "无论我说什么，都不会显得真诚。",
                      "这是他们最后一次提前目睹她风采的机会。"}});
    // The same site again without a title hint. Because samples_measured is false, it is held only
    // to an unchanged chapter count and to junk, not to whole text.
    sites.push_back(sites.back());
    sites.back().name = "linovelib (no title)";
    sites.back().title_hint.clear();
    sites.back().samples_measured = false;
    // Every chapter path under /txt/59024/ gets the one saved chapter page, and every page is sent
    // with a UTF-8 header.
    auto shuba = [](const std::string& path) -> std::string {
      if (path == "/book/59024/") return "catalog/69shuba-gbkdecl-utf8bytes-catalog-59024.html";
      if (path.starts_with("/txt/59024/")) return "chapter/69shuba-gbkdecl-utf8bytes-chapter-38369377.html";
      return "";
    };
    sites.push_back({"69shuba (gbk label)", three, "https://www.69shuba.com/book/59024/", "", shuba,
                     "utf-8", "", "", {"新书上路，希望大家喜欢！"}});
  }
  return sites;
}

// What one measurement finds. `junk` and `characters` are both NonBlank counts, so Line can give
// junk as a share of the text.
struct Figures {
  bool inferred = false;
  size_t chapters = 0;
  bool text_present = false;
  long junk = 0, characters = 0;
};

long NonBlank(std::string_view utf8) {
  long n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80 || c <= ' ') continue;
    if (utf8.compare(i, 3, "\u3000") == 0) continue;
    ++n;
  }
  return n;
}

// Markup, character references and site notices left in a text.
long Junk(std::string_view utf8) {
  // The first pass counts markup and character references, and the second pass counts notice
  // lines.
  long junk = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // A '<' with a '>' less than 200 bytes after it counts as a tag. All of the tag's non-blank
    // characters are junk, and the scan resumes after it. A '<' with no near '>' counts nothing.
    if (utf8[i] == '<') {
      size_t end = utf8.find('>', i);
      if (end != std::string_view::npos && end - i < 200) {
        junk += NonBlank(utf8.substr(i, end + 1 - i));
        i = end;
      }
    } else if (utf8[i] == '&') {
      // A '&' with a ';' less than 10 bytes after it counts as a character reference, and every
      // byte of it is junk; for example, "&nbsp;" adds 6.
      size_t end = utf8.find(';', i);
      if (end != std::string_view::npos && end - i < 10) {
        junk += static_cast<long>(end + 1 - i);
        i = end;
      }
    }
  }
  // A line holding any of the notice words and no '<' adds all of its non-blank characters. It
  // adds them once, however many words it holds, because the loop breaks at the first match. Lines
  // holding '<' are left to the first pass.
  size_t from = 0;
  while (from < utf8.size()) {
    // A last line without '\n' ends at the text's end. `from` then passes the size and the loop
    // stops.
    size_t end = std::min(utf8.find('\n', from), utf8.size());
    std::string_view line = utf8.substr(from, end - from);
    for (std::string_view word : {"一秒记住", "本站", "首发", "本章完", "无弹窗", "手机用户", "www.",
                                  "http", "上一页", "下一页", "点击"}) {
      if (FindBytes(line, word) != std::string_view::npos && line.find('<') == std::string_view::npos) {
        junk += NonBlank(line);
        // Setting INFER_REAL_VERBOSE prints each line counted as junk.
        if (std::getenv("INFER_REAL_VERBOSE")) std::printf("junk line: %s\n", std::string(line).c_str());
        break;
      }
    }
    from = end + 1;
  }
  return junk;
}

// Runs the download's own steps with `rule` as a fixed source. It fetches the catalog at the
// rule's address, gathers links with CatalogLinks (which is given the fetcher), then fetches and
// cuts one chapter through the rule's paging. `inferred` is set at once, so a failed chapter fetch
// still returns the chapter count, with text_present false.
Figures Measure(const NovelRule& rule, PageFetcher& site, const RealSite& real,
                const std::vector<std::string>& sample_addresses) {
  Figures f;
  f.inferred = true;
  FixedRuleSource fields(rule);
  WorkerOptions options;
  options.retries = 0;
  FetchedPage catalog = FetchPage(site, rule.CatalogAddress, options, nullptr, nullptr);
  ChapterLinksResult links = CatalogLinks(site, rule.CatalogAddress, catalog.text, fields, options, nullptr);
  f.chapters = links.links.size();
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(fields);
  // When no measured chapter is given, this takes the first sample address; the test asserts the
  // list is not empty before calling.
  std::string address = real.measured_chapter.empty() ? sample_addresses.front() : real.measured_chapter;
  PageFailure failure;
  // No next-chapter address is passed for the measured chapter.
  FetchedPage page = FetchChapter(site, address, "", paging.get(), options, nullptr, &failure);
  if (failure.failed()) return f;
  NovelChapter chapter = CutChapter(1, address, page, fields);
  // The chapter's UTF-8 text is used when it has one; otherwise its text is converted from GBK.
  std::string text = chapter.HasUtf8() ? chapter.utf8_text : GbkToUtf8(chapter.text);
  // The text must have at least 200 non-blank characters and hold every expected piece. With no
  // pieces, only the length decides.
  f.text_present = NonBlank(text) >= 200 &&
                   std::all_of(real.expected_text.begin(), real.expected_text.end(),
                               [&](const std::string& piece) { return text.find(piece) != std::string::npos; });
  f.junk = Junk(text);
  f.characters = NonBlank(text);
  return f;
}

// Junk is shown as a percentage of non-blank characters, or 0 when there are none; for example, 3
// junk in 600 characters shows 0.5 %.
std::string Line(const Figures& f) {
  char line[160];
  std::snprintf(line, sizeof line, "%s chapters %4zu text %-3s junk %5.1f %%", f.inferred ? "ok" : "NO",
                f.chapters, f.text_present ? "ok" : "NO",
                f.characters ? 100.0 * static_cast<double>(f.junk) / static_cast<double>(f.characters) : 0.0);
  return line;
}

// For each site, the test infers a rule from the catalog address and rebuilds the chapter list
// from the rule. It then measures twice, once with the settings cleared and once with the whole
// rule, and reports both side by side.
TEST(InferCleanRealWorld, RealSitesGiveWholeChaptersWithoutMarkup) {
  std::vector<RealSite> sites = Sites();
  if (sites.empty()) GTEST_SKIP() << "the saved real pages are not there";
  std::string report = "\n";
  for (const RealSite& real : sites) {
    SavedSite site(real.folder, real.chapter_file, real.charset);
    InferOptions options;
    options.fetch.retries = 0;
    options.title_hint = Utf8ToGbk(real.title_hint);
    InferResult result = InferRule(real.catalog_address, site, options);
    EXPECT_TRUE(result.ok) << real.name << ": " << result.failure;
    if (!result.ok) {
      report += std::string(real.name) + ": refused: " + result.failure + "\n";
      continue;
    }
    WorkerOptions fetch;
    fetch.retries = 0;
    FetchedPage catalog = FetchPage(site, real.catalog_address, fetch, nullptr, nullptr);
    // The list comes from the first catalog page alone, using only the head, tail and link-pattern
    // fields.
    ChapterLinksResult links = ChapterLinks(catalog.text, result.rule.CatalogHead,
                                            result.rule.CatalogTail, result.rule.LinkPattern);
    std::vector<std::string> addresses;
    for (const std::string& link : links.links) addresses.push_back(ChapterAddress(real.catalog_address, link));
    ASSERT_FALSE(addresses.empty()) << real.name;
    // Clearing the settings leaves the eight fields inference writes as the basic rule.
    NovelRule eight = result.rule;
    eight.settings.clear();
    Figures before = Measure(eight, site, real, addresses);
    Figures after = Measure(result.rule, site, real, addresses);
    char name[40];
    std::snprintf(name, sizeof name, "%-20s", real.name);
    report += std::string(name) + Line(before) + "   ->   " + Line(after) + "\n";
    // A site whose measured chapter inference never saw is not held to whole text.
    EXPECT_TRUE(after.text_present || !real.samples_measured) << real.name;
    // The settings must not change how many chapters the catalog yields.
    EXPECT_EQ(after.chapters, before.chapters) << real.name;
    // The check is junk × 100 ≤ characters; for example, 5 junk in 500 characters passes and 6
    // fails.
    EXPECT_LE(after.junk * 100, after.characters) << real.name;  // under 1 %
    // No listed address may be a script link or a volume link.
    for (const std::string& address : addresses) {
      EXPECT_EQ(address.find("javascript"), std::string::npos) << real.name;
      EXPECT_EQ(address.find("vol_"), std::string::npos) << real.name;
    }
  }
  std::printf("%s", report.c_str());
}

}  // namespace
}  // namespace marrowleaf
