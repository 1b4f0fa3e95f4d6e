// Inference on sites of the shapes real novel sites take: chapters and
// catalogs over several pages, advertising lines and a trailing ad link in
// every chapter, volume and pager links beside the list, titles in markup
// and with page indicators. Each site is inferred, then downloaded with the
// inferred rule through the download's own steps, and the result is
// measured against what the site holds: the chapter list, each chapter's
// title and story text, and what junk is left.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "download/catalog_pages.h"
#include "download/chapter_link.h"
#include "download/chapter_paging.h"
#include "download/chapter_text.h"
#include "download/rule_settings.h"
#include "rules/infer_pages.h"
#include "rules/infer_purge.h"
#include "rules/rule_infer.h"
#include "tests/support/memory_site.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;

// How a chapter's later pages are addressed: not at all, as id_N.html, as id.html?page=N, or as
// id/N.html.
enum class ChapterPages { kOne, kUnderscore, kQuery, kFolder };
// How the catalog is split: not at all, by 上一页/下一页 links over index_N.html pages, by a <select> of
// every page, or by links to ?page=N addresses.
enum class CatalogPages { kOne, kNextLink, kSelect, kQuery };

// One site form. Defaults give a plain one-page site, and each field set adds one feature to every
// page of that kind.
struct Shape {
  const char* name;
  ChapterPages chapter_pages = ChapterPages::kOne;
  CatalogPages catalog_pages = CatalogPages::kOne;
  bool ads = false;            // notices inside the text
  bool trailing_link = false;  // an ad link closing every chapter's text
  bool volumes = false;        // volume links inside the list
  bool title_markup = false;   // <span> inside the heading
  // When false, a chapter's last page links 下一页 to the catalog instead.
  bool next_chapter_says_next_page = false;  // the last page's 下一页 is the next chapter
  bool numeric_titles = false;  // a chapter is called by its number alone
};

// What the site holds for one chapter, which the download is measured against. `address` is the
// chapter's first page, and `paragraphs` covers all of its pages in order.
struct Truth {
  std::string address;
  std::string title;  // UTF-8
  std::vector<std::string> paragraphs;  // UTF-8, the story only
};

// A built site: the address of its first catalog page, the truth for each chapter in order, and
// every page served in memory.
struct Site {
  std::string catalog;
  std::vector<Truth> chapters;
  test::MemorySite pages;
};

// 45 chapters at 20 per page give a paged catalog 3 pages holding 20, 20 and 5 chapters.
constexpr int kChapters = 45;
constexpr int kChaptersPerCatalogPage = 20;
// The host has no trailing slash, so cutting its length off an address leaves a path starting with
// '/'.
constexpr std::string_view kHost = "http://www.shuwu.example";

// Story words: varied sentences with dialogue, the same on no two chapters.
std::string Sentence(unsigned seed) {
  static const char* kSubjects[] = {"林远", "老者", "少女", "掌柜", "守卫", "师兄", "众人"};
  static const char* kVerbs[] = {"望着远处的山", "低声说了一句", "推开木门走了进去",
                                 "把剑放回鞘中", "想起了那一夜的雨", "笑着摇了摇头"};
  static const char* kEnds[] = {"，心里却不平静。", "，半晌没有说话。", "，风从窗外吹进来。",
                                "：“今天就到这里吧。”", "，灯火一点点暗下去。"};
  // The subject is seed % 7, the verb (seed / 7) % 6 and the ending (seed / 42) % 5. For example,
  // seed 50 gives subject 1, verb 7 % 6 = 1 and ending 1 % 5 = 1: "老者低声说了一句，半晌没有说话。".
  return std::string(kSubjects[seed % 7]) + kVerbs[(seed / 7) % 6] + kEnds[(seed / 42) % 5];
}

// Five paragraphs per chapter page, each two sentences followed by the tag 第{chapter}章{page}段{k}.
// The tag makes every paragraph of the site distinct even where sentences repeat, so WithoutStory
// can find each one.
std::vector<std::string> Paragraphs(int chapter, int page) {
  std::vector<std::string> paragraphs;
  for (int k = 0; k < 5; ++k) {
    unsigned seed = static_cast<unsigned>(chapter * 131 + page * 37 + k * 11);
    paragraphs.push_back(Sentence(seed) + Sentence(seed * 7 + 3) + "第" +
                         std::to_string(chapter) + "章" + std::to_string(page) + "段" +
                         std::to_string(k));
  }
  return paragraphs;
}

// Paged shapes give chapter n 1 + n % 3 pages: chapter 1 has 2, chapter 2 has 3 and chapter 3 has
// 1.
int PagesOf(const Shape& shape, int chapter) {
  return shape.chapter_pages == ChapterPages::kOne ? 1 : 1 + chapter % 3;
}

// Page 1 is always id.html. For example, id 5003, page 2 gives /book/7/5003.html?page=2 under
// kQuery, /book/7/5003/2.html under kFolder and /book/7/5003_2.html otherwise.
std::string ChapterPageAddress(const Shape& shape, int id, int page) {
  std::string stem = std::string(kHost) + "/book/7/" + std::to_string(id);
  if (page == 1) return stem + ".html";
  switch (shape.chapter_pages) {
    case ChapterPages::kQuery: return stem + ".html?page=" + std::to_string(page);
    case ChapterPages::kFolder: return stem + "/" + std::to_string(page) + ".html";
    default: return stem + "_" + std::to_string(page) + ".html";
  }
}

// Page 1 is the book's folder itself. Query shapes add ?page=N, and all others use index_N.html;
// for example, page 3 is /book/7/index_3.html.
std::string CatalogPageAddress(const Shape& shape, int page) {
  std::string catalog = std::string(kHost) + "/book/7/";
  if (page == 1) return catalog;
  if (shape.catalog_pages == CatalogPages::kQuery) return catalog + "?page=" + std::to_string(page);
  return catalog + "index_" + std::to_string(page) + ".html";
}

// Expects an address that starts with kHost, and returns the site-relative path that pages link
// with.
std::string Path(std::string_view address) { return std::string(address.substr(kHost.size())); }

// Builds one GBK-bound chapter page: a <title> with book and site suffixes, an <h1> heading, the
// text inside div#content, and a bottom bar linking the catalog and `next` as 下一页.
std::string ChapterPage(const Shape& shape, const Truth& truth, int chapter, int page, int pages,
                        const std::string& next) {
  std::string title = truth.title;
  // A paged chapter's heading carries its page indicator; for example, chapter 2, page 1 of 3 is
  // "第2章 山河之近2（1/3）".
  if (pages > 1) title += "（" + std::to_string(page) + "/" + std::to_string(pages) + "）";
  std::string heading = shape.title_markup ? "<span class=\"chapter-name\">" + title + "</span>" : title;
  std::string body;
  // With ads, a notice line opens every page's text.
  if (shape.ads) body += "一秒记住【书屋小说网 www.shuwu.example】，精彩无弹窗免费阅读！<br/><br/>";
  for (const std::string& paragraph : Paragraphs(chapter, page)) {
    body += "&emsp;&emsp;" + paragraph + "<br/><br/>\n";
    // Each paragraph is led by two &emsp; references. With ads, a notice follows the paragraph
    // whose tag ends in 段2, which is the third on each page.
    if (shape.ads && paragraph.ends_with("段2")) body += "最⊥新⊥小⊥说⊥在⊥书⊥屋⊥首⊥发！<br/><br/>";
  }
  // Every page but the last ends with a continue-on-next-page line, which must not reach the
  // downloaded text.
  if (page < pages) body += "本章未完，点击下一页继续阅读<br/>";
  // With ads, the last page closes with a mobile notice and (本章完).
  if (shape.ads && page == pages) body += "手机用户请浏览m.shuwu.example阅读，更优质的阅读体验。<br/>(本章完)";
  // The ad link sits inside div#content, after all the story.
  if (shape.trailing_link) {
    body += "<p><a href=\"http://app.shuwu.example/\">下载书屋APP，海量小说免费读</a></p>";
  }
  // The same site-wide top and foot bars appear on every chapter page and every catalog page.
  return "<html><head><meta charset=\"gbk\"><title>" + title + "_山河记_书屋小说网</title></head>"
         "<body>\n<div class=\"top\"><a href=\"/\">首页</a> <a href=\"/top/\">排行</a></div>\n"
         "<div class=\"reader\"><h1>" + heading + "</h1>\n<div id=\"content\">" + body +
         "</div>\n<div class=\"bottem\"><a href=\"/book/7/\">目录</a> <a href=\"" + Path(next) +
         "\">下一页</a></div></div>\n<div class=\"foot\">书屋小说网</div></body></html>";
}

// The pager under a catalog page: a 下一页 link, a <select> of every page,
// or ?page=N links.
std::string CatalogPager(const Shape& shape, int page, int pages) {
  // Catalogs of one page have no pager.
  if (shape.catalog_pages == CatalogPages::kOne) return "";
  std::string pager = "<div class=\"pager\">";
  // Every page is listed as an option, with the current one marked selected. Page addresses appear
  // only as option values, because moving between pages is done by script.
  if (shape.catalog_pages == CatalogPages::kSelect) {
    pager += "<select onchange=\"location.href=this.value\">";
    for (int p = 1; p <= pages; ++p) {
      pager += "<option value=\"" + Path(CatalogPageAddress(shape, p)) + "\"" +
               (p == page ? " selected" : "") + ">第" + std::to_string(p) + "页</option>";
    }
    return pager + "</select></div>";
  }
  // Link pagers have 上一页 from page 2 on, 下一页 up to the second-to-last page, and always a 尾页 link
  // to the last page. So page 1 of 3 links pages 2 and 3.
  if (page > 1) pager += "<a href=\"" + Path(CatalogPageAddress(shape, page - 1)) + "\">上一页</a>";
  if (page < pages) pager += "<a href=\"" + Path(CatalogPageAddress(shape, page + 1)) + "\">下一页</a>";
  return pager + "<a href=\"" + Path(CatalogPageAddress(shape, pages)) + "\">尾页</a></div>";
}

// Writes the catalog as GBK. A paged catalog lists chapters by index k 0–19, 20–39 and 40–44 on
// its three pages; an unpaged one lists all 45.
void AddCatalog(const Shape& shape, Site& site) {
  const bool paged = shape.catalog_pages != CatalogPages::kOne;
  const int pages = paged ? (kChapters + kChaptersPerCatalogPage - 1) / kChaptersPerCatalogPage : 1;
  for (int page = 1; page <= pages; ++page) {
    std::string list;
    int first = paged ? (page - 1) * kChaptersPerCatalogPage : 0;
    int last = paged ? std::min(kChapters, first + kChaptersPerCatalogPage) : kChapters;
    for (int k = first; k < last; ++k) {
      // With volumes, a vol_N link in a <dt> precedes chapters at k = 0, 20 and 40. These links
      // are not chapters and must not enter the list. On a paged catalog, each one opens a page.
      if (shape.volumes && k % 20 == 0) {
        list += "<dt><a href=\"/book/7/vol_" + std::to_string(k / 20 + 1) + ".html\">第" +
                std::to_string(k / 20 + 1) + "卷</a></dt>\n";
      }
      // Links are site-relative, so the download has to resolve them against the catalog address
      // to match the truth addresses.
      list += "<dd><a href=\"" + Path(site.chapters[static_cast<size_t>(k)].address) + "\">" +
              site.chapters[static_cast<size_t>(k)].title + "</a></dd>\n";
    }
    std::string html = "<html><head><meta charset=\"gbk\"><title>山河记最新章节_书屋小说网</title></head>"
                       "<body>\n<div class=\"top\"><a href=\"/\">首页</a> <a href=\"/top/\">排行</a></div>\n"
                       "<div class=\"info\"><h1>山河记</h1></div>\n<div id=\"list\"><dl>\n" + list +
                       "</dl></div>\n" + CatalogPager(shape, page, pages) +
                       "\n<div class=\"foot\">书屋小说网</div></body></html>";
    site.pages.Add(CatalogPageAddress(shape, page), GbkFrom(html));
  }
}

// The truths have to exist before AddCatalog, which lists their addresses and titles, and before
// the chapter pages, each of which may link the next chapter's address. Chapter ids step by 3 from
// 5003, so chapter 45 is 5135.
void BuildSite(const Shape& shape, Site& site) {
  site.catalog = CatalogPageAddress(shape, 1);
  for (int chapter = 1; chapter <= kChapters; ++chapter) {
    int id = 5000 + chapter * 3;
    // Numeric titles give, for example, "7". Otherwise the title is like "第7章 山河之远7", with odd
    // chapters getting 远 and even ones 近.
    Truth truth{ChapterPageAddress(shape, id, 1),
                shape.numeric_titles ? std::to_string(chapter)
                                     : "第" + std::to_string(chapter) + "章 山河之" +
                                           std::string(chapter % 2 ? "远" : "近") + std::to_string(chapter),
                {}};
    for (int page = 1; page <= PagesOf(shape, chapter); ++page) {
      for (std::string& p : Paragraphs(chapter, page)) truth.paragraphs.push_back(std::move(p));
    }
    site.chapters.push_back(std::move(truth));
  }
  AddCatalog(shape, site);
  for (int chapter = 1; chapter <= kChapters; ++chapter) {
    const Truth& truth = site.chapters[static_cast<size_t>(chapter - 1)];
    int id = 5000 + chapter * 3;
    int pages = PagesOf(shape, chapter);
    // The last chapter's next chapter is the catalog.
    std::string next_chapter = chapter < kChapters ? site.chapters[static_cast<size_t>(chapter)].address
                                                   : site.catalog;
    for (int page = 1; page <= pages; ++page) {
      // A page before the last links the chapter's next page. The last page links the next chapter
      // when the shape says so, otherwise the catalog.
      std::string next = page < pages ? ChapterPageAddress(shape, id, page + 1)
                         : shape.next_chapter_says_next_page ? next_chapter
                                                             : site.catalog;
      site.pages.Add(ChapterPageAddress(shape, id, page),
                     GbkFrom(ChapterPage(shape, truth, chapter, page, pages, next)));
    }
  }
}

// What one download with a rule gives. `list_right` needs the same addresses in the same order as
// the truths.
struct Measure {
  bool inferred = false;
  std::string failure;
  bool list_right = false;
  int titles_right = 0;
  int texts_whole = 0;          // chapters holding every story paragraph
  long junk = 0, characters = 0;  // characters left that are no story
};

// The characters of a text that are not blanks.
long Characters(std::string_view utf8) {
  long n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != ' ' && c != '\r' && c != '\n';
  return n;
}

// The text of a downloaded chapter without its story: what a reader would
// call junk.
std::string WithoutStory(std::string text, const Truth& truth) {
  for (const std::string& paragraph : truth.paragraphs) {
    size_t at = text.find(paragraph);
    if (at != std::string::npos) text.erase(at, paragraph.size());
  }
  std::string left;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "\u3000") == 0) {
      i += 3;
    } else {
      left += text[i++];
    }
  }
  return left;
}

// Downloads with `rule` through the download's steps, the way a run does.
Measure Download(const NovelRule& rule, Site& site) {
  Measure m;
  FixedRuleSource fields(rule);
  WorkerOptions options;
  options.retries = 0;
  FetchedPage catalog = FetchPage(site.pages, rule.CatalogAddress, options, nullptr, nullptr);
  ChapterLinksResult links = CatalogLinks(site.pages, rule.CatalogAddress, catalog.text, fields, options, nullptr);
  std::vector<std::string> addresses;
  for (const std::string& link : links.links) addresses.push_back(ChapterAddress(rule.CatalogAddress, link));
  std::vector<std::string> truth_addresses;
  for (const Truth& truth : site.chapters) truth_addresses.push_back(truth.address);
  m.list_right = addresses == truth_addresses;
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(fields);
  for (size_t i = 0; i < site.chapters.size() && i < addresses.size(); ++i) {
    const Truth& truth = site.chapters[i];
    PageFailure failure;
    // Each chapter is fetched with the address after it in the list as its next chapter, or an
    // empty one for the last.
    FetchedPage page = FetchChapter(site.pages, addresses[i], i + 1 < addresses.size() ? addresses[i + 1] : std::string(), paging.get(),
                                    options, nullptr, &failure);
    if (failure.failed()) continue;
    NovelChapter chapter = CutChapter(static_cast<int>(i) + 1, addresses[i], page, fields);
    std::string title = GbkToUtf8(chapter.title);
    std::string text = GbkToUtf8(chapter.text);
    // The title must match exactly, so a leftover page indicator or markup counts it wrong.
    m.titles_right += title == truth.title;
    m.texts_whole += std::all_of(truth.paragraphs.begin(), truth.paragraphs.end(),
                                 [&](const std::string& p) { return text.find(p) != std::string::npos; });
    std::string junk = WithoutStory(text, truth);
    m.junk += Characters(junk);
    m.characters += Characters(text);
  }
  return m;
}

// One shape for each feature, plus one combining all but query and folder chapter pages and
// numeric titles.
std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  shapes.push_back({.name = "plain"});
  shapes.push_back({.name = "chapter _N", .chapter_pages = ChapterPages::kUnderscore});
  shapes.push_back({.name = "chapter ?page=N", .chapter_pages = ChapterPages::kQuery});
  shapes.push_back({.name = "chapter /N", .chapter_pages = ChapterPages::kFolder,
                    .next_chapter_says_next_page = true});
  shapes.push_back({.name = "catalog 下一页", .catalog_pages = CatalogPages::kNextLink});
  shapes.push_back({.name = "catalog select", .catalog_pages = CatalogPages::kSelect});
  shapes.push_back({.name = "catalog ?page=N", .catalog_pages = CatalogPages::kQuery});
  shapes.push_back({.name = "ads", .ads = true});
  shapes.push_back({.name = "trailing ad link", .trailing_link = true});
  shapes.push_back({.name = "volume links", .volumes = true});
  shapes.push_back({.name = "title markup", .title_markup = true});
  shapes.push_back({.name = "numeric titles", .numeric_titles = true});
  shapes.push_back({.name = "everything", .chapter_pages = ChapterPages::kUnderscore,
                    .catalog_pages = CatalogPages::kSelect, .ads = true, .trailing_link = true,
                    .volumes = true, .title_markup = true, .next_chapter_says_next_page = true});
  return shapes;
}

// For example, a perfect run shows "titles 45/45 text 45/45 junk   0.0 %".
std::string Figures(const char* name, const Measure& m) {
  char line[256];
  std::snprintf(line, sizeof line, "%-18s %-4s list %-3s titles %2d/%d text %2d/%d junk %5.1f %%", name,
                m.inferred ? "ok" : "NO", m.list_right ? "ok" : "NO", m.titles_right, kChapters,
                m.texts_whole, kChapters,
                m.characters ? 100.0 * static_cast<double>(m.junk) / static_cast<double>(m.characters) : 0.0);
  return line;
}

// For each shape, the test builds the site, infers from catalog page 1, and downloads with the
// whole rule and with its settings cleared. Only the whole rule is held to the expectations; the
// eight-field run is only reported.
TEST(InferCleanShapes, EveryShapeDownloadsWholeChaptersWithoutJunk) {
  std::string report = "\n";
  for (const Shape& shape : Shapes()) {
    Site site;
    BuildSite(shape, site);
    InferOptions options;
    options.fetch.retries = 0;
    InferResult result = InferRule(site.catalog, site.pages, options);
    Measure after;
    // This is set before the refusal check, because a refused shape skips the download.
    after.inferred = result.ok;
    EXPECT_TRUE(result.ok) << shape.name << ": " << result.failure;
    if (!result.ok) {
      report += std::string(shape.name) + " refused: " + result.failure + "\n";
      continue;
    }
    after = Download(result.rule, site);
    if (std::getenv("INFER_SHAPES_VERBOSE")) {
      for (const RuleSetting& setting : result.rule.settings) {
        std::printf("%s  %s=%s\n", shape.name, GbkToUtf8(setting.key).c_str(), GbkToUtf8(setting.value).c_str());
      }
      for (const std::string& note : result.notes) std::printf("%s  note %s\n", shape.name, note.c_str());
    }
    // Download returns a fresh Measure whose `inferred` is false, so it is set again.
    after.inferred = true;
    // The eight fields alone, as inference wrote them before it knew of
    // pages and clean text.
    NovelRule eight = result.rule;
    eight.settings.clear();
    Measure before = Download(eight, site);
    before.inferred = true;
    report += Figures(shape.name, before) + "   ->   " + Figures("", after) + "\n";
    EXPECT_TRUE(after.list_right) << shape.name;
    // Every chapter's title and full text must come out, with not one character of junk.
    EXPECT_EQ(after.titles_right, kChapters) << shape.name;
    EXPECT_EQ(after.texts_whole, kChapters) << shape.name;
    EXPECT_EQ(after.junk, 0) << shape.name;
  }
  std::printf("%s", report.c_str());
}

}  // namespace
}  // namespace marrowleaf

namespace marrowleaf {
namespace {

// A page of the catalog must be on the same host and extend the catalog's address with a page
// number other than 1. That can be an _N on the file, an N/ folder, ?page=N, or a replaced
// trailing number as in /index/7/1/ → /index/7/2/. Another book, another host, index_1, a chapter
// and an unrelated path are not pages.
TEST(InferPages, CatalogPagesAreTheCatalogsAddressPlusAPageNumber) {
  struct Case {
    const char* catalog;
    const char* candidate;
    long number;  // 0: not a page of the catalog
  } cases[] = {
      {"http://a.example/book/7/", "http://a.example/book/7/index_2.html", 2},
      {"http://a.example/book/7/", "http://a.example/book/7/2/", 2},
      {"http://a.example/book/7/", "http://a.example/book/7/?page=3", 3},
      {"http://a.example/book/7/index.html", "http://a.example/book/7/index_12.html", 12},
      {"http://a.example/book/7.html", "http://a.example/book/7_2.html", 2},
      {"http://a.example/index/7/1/", "http://a.example/index/7/2/", 2},
      {"http://a.example/book/7/", "http://a.example/book/8/index_2.html", 0},
      {"http://a.example/book/7/", "http://b.example/book/7/index_2.html", 0},
      {"http://a.example/book/7/", "http://a.example/book/7/index_1.html", 0},
      {"http://a.example/book/7/", "http://a.example/book/7/5003.html", 0},
      {"http://a.example/book/7/", "http://a.example/top/", 0},
  };
  for (const Case& c : cases) {
    long number = 0;
    // The number is checked only for candidates taken as pages.
    bool page = IsCatalogPage(c.catalog, c.candidate, &number);
    EXPECT_EQ(page, c.number > 0) << c.catalog << " " << c.candidate;
    if (page) {
      EXPECT_EQ(number, c.number) << c.candidate;
    }
  }
}

}  // namespace
}  // namespace marrowleaf

namespace marrowleaf {
namespace {

// Joins lines with CRLF, each led by two U+3000 as a cleaned chapter text is. There is no CRLF
// before the first line.
std::string Lines(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* line : lines) text += std::string(text.empty() ? "" : "\r\n") + "\u3000\u3000" + line;
  return text;
}

// What the removal lines take out of a clean text (UTF-8).
std::string Removed(const std::vector<std::string>& patterns, const std::string& text) {
  RuleSettings settings;
  settings.clean_text = true;
  settings.purges = patterns;
  NovelChapter chapter;
  chapter.text = Utf8ToGbk(text);
  ApplyTextSettings(settings, &chapter);
  return GbkToUtf8(chapter.text);
}

TEST(InferPurge, ProposesSharedNoticesAndNeverStory) {
  const std::string a = Lines({"天才一秒记住本站地址：www.shuwu.example。最快更新！无广告！",
                               "林远推开木门走了进去，风从窗外吹进来。",
                               "“走吧。”他说，夜深了。", "◆◆◆◆◆◆", "夜深了。",
                               "他低声说：最⊥新⊥小⊥说⊥在⊥书⊥屋⊥首⊥发！然后走了。",
                               "本书由书屋小说网独家发布", "(本章完)"});
  const std::string b = Lines({"老者望着远处的山，半晌没有说话。", "“走吧。”他说，夜深了。",
                               "◆◆◆◆◆◆", "夜深了。", "天才一秒记住本站地址：www.shuwu.example。最快更新！无广告！",
                               "最⊥新⊥小⊥说⊥在⊥书⊥屋⊥首⊥发！", "本书由书屋小说网独家发布", "（本章完）"});
  const std::string c = Lines({"少女笑着摇了摇头，灯火一点点暗下去。", "手机用户请浏览m.shuwu.example阅读，更优质的阅读体验。"});
  // a and b share notice lines, a notice that stands alone in b but sits inside a story line in a,
  // and some story lines. c has a notice that neither of the others holds.
  std::vector<std::string> proposed = ProposeRemovals({a, b, c});
  // The three notices both a and b hold, and the line they share; the
  // notice c alone holds is not proposed.
  EXPECT_EQ(proposed.size(), 4u);
  // The text of a as it stands after the proposed removals are applied.
  std::string left = Removed(proposed, a);
  // a loses its opening notice, the 本书 line and (本章完), and the inline notice is cut from its story
  // line with the story on both sides kept. The shared story lines and the ◆ separator stay.
  EXPECT_EQ(left, Lines({"林远推开木门走了进去，风从窗外吹进来。", "“走吧。”他说，夜深了。", "◆◆◆◆◆◆",
                         "夜深了。", "他低声说：然后走了。"}));
  // c's own notice is not removed, so c comes back unchanged.
  EXPECT_EQ(Removed(proposed, c), c);
  // One chapter served for every address counts once.
  EXPECT_TRUE(ProposeRemovals({a, a, a}).empty());
  // A line of story repeated word for word is never a notice.
  std::string prose = "林远望着远处的山，心里却不平静，他想起了那一夜的雨，想起了师兄临别时说的话，想起了那盏灯。";
  // Long narrative and quoted dialogue count as story, and a bare notice does not.
  EXPECT_TRUE(LooksLikeStory(prose));
  EXPECT_TRUE(LooksLikeStory("“嗯！徒儿都记住了！”"));
  EXPECT_FALSE(LooksLikeStory("本书由书屋小说网独家发布"));
  // Two chapters that share only story lines get no proposals, even though those lines repeat word
  // for word.
  EXPECT_TRUE(ProposeRemovals({Lines({prose.c_str(), "“嗯！徒儿都记住了！”"}),
                               Lines({prose.c_str(), "“嗯！徒儿都记住了！”"}) + "\r\n\u3000\u3000又一章"})
                  .empty());
}

// A chapter page whose 下一页 leads to the next chapter, or to a page of the
// same address stem that is itself a chapter of the list, has no pages.
TEST(InferPages, NextPageIsNeverTakenFromLinkTextAlone) {
  // A GBK chapter page with its text in div#content and a 下一页 link to `next`.
  auto page = [](const std::string& next, const std::string& text) {
    return GbkFrom("<html><body><h1>第1章</h1><div id=\"content\">" + text +
                   "</div><a href=\"" + next + "\">下一页</a></body></html>");
  };
  // The head is converted to GBK to match the pages. The tail is ASCII, so it is the same bytes
  // either way.
  const std::string head = GbkFrom("<div id=\"content\">"), tail = "</div>";
  test::MemorySite site;
  site.Add("http://a.example/b/1.html", page("/b/2.html", "第一章的正文"));
  site.Add("http://a.example/b/2.html", page("/b/3.html", "第二章的正文"));
  site.Add("http://a.example/b/7.html", page("/b/8.html", "一个章节的正文"));
  site.Add("http://a.example/b/8.html", page("/b/9.html", "另一个章节的正文"));
  site.Add("http://a.example/b/9.html", page("/b/9_2.html", "第九章第一页"));
  site.Add("http://a.example/b/9_2.html", page("/b/10.html", "第九章第二页"));
  WorkerOptions options;
  options.retries = 0;
  // The chapter list a catalog would give: 7.html, 8.html and 9_2.html are not in it, while 2.html
  // and 10.html are.
  const std::vector<std::string> list = {"http://a.example/b/1.html", "http://a.example/b/2.html",
                                         "http://a.example/b/9.html", "http://a.example/b/10.html"};
  // 1.html links to 2.html, the next chapter of the list, so it is not paged. 7.html links to
  // 8.html, which is not in the 7_N form, so it is not paged. 9.html links to 9_2.html, which
  // shares its stem and is not in the list, so it is paged.
  struct Case {
    const char* address;
    bool paged;
  } cases[] = {{"http://a.example/b/1.html", false},  // 2.html is the next chapter of the list
               {"http://a.example/b/7.html", false},  // 8.html is no page of 7.html
               {"http://a.example/b/9.html", true}};
  for (const Case& c : cases) {
    FetchedPage first = site.Fetch(c.address);
    // The search gets the first page's text, the chapter list and the content head and tail. A
    // non-empty expression means paging was found.
    PagingFound found = FindChapterPaging(site, options, c.address, first.text, list, head, tail);
    EXPECT_EQ(!found.expression.empty(), c.paged) << c.address;
  }
}

}  // namespace
}  // namespace marrowleaf
