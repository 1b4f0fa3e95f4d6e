// Saved real pages served on loopback: a chapter over three pages, a catalog
// with hidden and volume links, a site declaring gbk while sending UTF-8.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "download/book_meta.h"
#include "download/output_file.h"
#include "download/worker.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::Response;

std::string Saved(const std::string& file) {
  std::ifstream in(test::Realworld3Dir() + "/" + file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

Response Page(std::string body, std::string_view charset = "utf-8") {
  return {.headers = "Content-Type: text/html; charset=" + std::string(charset) + "\r\n",
          .body = std::move(body)};
}

// linovelib splits 第17章 over 262081.html, _2 and _3; page 3's 下一页 goes to
// the next chapter. The chapter comes out as one entry with all three pages'
// paragraphs; the catalog's javascript:cid(0) and vol_N links give no entry.
TEST(PagedRealPagesTest, ThreePageChapterIsOneEntry) {
  if (test::Realworld3Dir().empty()) GTEST_SKIP() << "the saved real pages (realworld3) are not there";
  const std::string chapter = "chapter/linovelib-utf8-chapter-262081-page";
  std::map<std::string, Response> site = {
      {"/novel/4519/catalog", Page(Saved("catalog/linovelib-utf8-catalog-4519-hidden-links.html"))},
      {"/novel/4519/262081.html", Page(Saved(chapter + "1-of-3.html"))},
      {"/novel/4519/262081_2.html", Page(Saved(chapter + "2-of-3.html"))},
      {"/novel/4519/262081_3.html", Page(Saved(chapter + "3-of-3.html"))},
  };
  test::TestServer server(test::StaticSite(site));
  NovelRule rule;
  rule.CatalogAddress = server.Url("/novel/4519/catalog");
  rule.CatalogHead = GbkFrom("<div class=#引号volume-list#引号 id=#引号volume-list#引号>");
  rule.LinkPattern = "<a href=\"[^\"]+\\.html\">";
  rule.TitleHead = "<h1>";
  rule.TitleTail = "</h1>";
  rule.ContentHead = GbkFrom("<div id=#引号TextContent#引号 class=#引号TextContent#引号>");
  rule.ContentTail = GbkFrom("<div class=#引号mlfy_page#引号>");
  rule.settings = {{GbkFrom("章节下页"), GbkFrom("<a href=\"[^\"]+\">下一页</a>")}};
  FixedRuleSource fields(rule);
  test::ScopedTempDir dir;
  test::RecordingStatus status;
  WorkerOptions options = test::QuickOptions(dir.path(), 0, 5);
  options.parallel = 4;
  WebPageFetcher fetcher({.timeout_seconds = 5});
  TextNovelFile file;
  WorkerResult result = DownloadWorker(fields, status, options, fetcher, file);
  // Only the chapter above is served: the rest fail (404).
  EXPECT_EQ(result.chapters, 293);
  const ChapterProgress* paged = nullptr;
  for (const ChapterProgress& progress : status.chapters) {
    EXPECT_EQ(progress.address.find("javascript"), std::string::npos);
    EXPECT_EQ(progress.address.find("vol_"), std::string::npos);
    if (progress.address.ends_with("/262081.html")) paged = &progress;
  }
  ASSERT_NE(paged, nullptr);
  EXPECT_FALSE(paged->failed());
  EXPECT_EQ(GbkToUtf8(paged->title), "第17章 联合战斗演习（4）");
  std::string text = GbkToUtf8(test::ReadBytes(result.outputFile));
  size_t entry = text.find("章 第17章 联合战斗演习（4）\r\n");
  ASSERT_NE(entry, std::string::npos);
  size_t next = text.find("\r\n\r\n第", entry);
  std::string body = text.substr(entry, next - entry);
  for (const char* paragraph : {"护卫队长克莱尔花了老大力气才追上了", "无论我说什么，都不会显得真诚。",
                                "这是他们最后一次提前目睹她风采的机会。"}) {
    EXPECT_NE(body.find(paragraph), std::string::npos) << paragraph;
  }
  EXPECT_EQ(body.find("（2/3）"), std::string::npos);
  // The next chapter's page was never asked for as a page of this one.
  int asked_for_next = 0;
  for (const test::HttpRequest& request : server.Requests()) {
    if (request.target == "/novel/4519/262083.html") ++asked_for_next;
  }
  EXPECT_EQ(asked_for_next, 0);
}

// 69shuba declares gbk in a meta tag and sends UTF-8 with a utf-8 header;
// both pages read as the Chinese they are, and the catalog's heading names
// the book.
TEST(PagedRealPagesTest, GbkDeclaredUtf8PagesReadCorrectly) {
  if (test::Realworld3Dir().empty()) GTEST_SKIP() << "the saved real pages (realworld3) are not there";
  std::map<std::string, Response> site = {
      {"/book/59024/", Page(Saved("catalog/69shuba-gbkdecl-utf8bytes-catalog-59024.html"))},
      {"/txt/59024/38369377", Page(Saved("chapter/69shuba-gbkdecl-utf8bytes-chapter-38369377.html"))},
  };
  test::TestServer server(test::StaticSite(site));
  WebPageFetcher fetcher({.timeout_seconds = 5});
  FetchedPage catalog = fetcher.Fetch(server.Url("/book/59024/"));
  ASSERT_TRUE(catalog.Fetched());
  EXPECT_EQ(GbkToUtf8(CatalogTitle(catalog.text)).rfind("穿书反派跟班，开局被女主盯上最新章节列表", 0), 0u);
  EXPECT_EQ(GbkToUtf8(ReadBookMeta(catalog.text).title), "穿书反派跟班，开局被女主盯上最新章节");
  FetchedPage chapter = fetcher.Fetch(server.Url("/txt/59024/38369377"));
  ASSERT_TRUE(chapter.Fetched());
  EXPECT_NE(chapter.text.find(GbkFrom("新书上路，希望大家喜欢！")), std::string::npos);
}

}  // namespace
}  // namespace marrowleaf
