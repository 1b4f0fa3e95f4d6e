// Micro-benchmarks of the work a download does for every page, apart from
// the network: making the chapter address from its link, decoding a UTF-8
// page to GBK, cutting out title and text, building and cleaning the
// chapter entry, appending it to the novel's file, and (once per download)
// running the link expression over the catalog's chapter list.
//
// Inputs are made here, deterministically: a chapter page of about 50 KB
// shaped like the pages of common novel sites, and a 1 MB chapter-list
// region. A benchmark whose result is wrong (empty text, missing matches)
// stops with an error instead of timing a no-op.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "download/chapter_link.h"
#include "download/output_file.h"
#include "regex/regex_engine.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "web/charset.h"

namespace marrowleaf {
namespace {

constexpr size_t kPageBytes = 50 * 1024;
constexpr size_t kRegionBytes = 1024 * 1024;

constexpr std::string_view kTitleHead = "<h1>";
constexpr std::string_view kTitleTail = "</h1>";
constexpr std::string_view kContentHead = "<div id=\"content\">";
constexpr std::string_view kContentTail = "</div>";
constexpr std::string_view kLinkPattern = R"(/book/1/\d+\.html)";
constexpr std::string_view kCatalogAddress = "http://127.0.0.1:8080/book/1/index.html";
constexpr std::string_view kLinkMatch = "/book/1/1024.html";

constexpr std::string_view kHeaderBlock =
    "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: text/html\r\n"
    "Content-Length: 51200\r\nConnection: keep-alive\r\n\r\n";

// Common characters, three UTF-8 bytes each, all inside GBK.
constexpr std::string_view kHanzi =
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可"
    "主发年动同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家"
    "电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性好应开它合"
    "还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明"
    "看原又么利比或但质气第向道命此变条只没结解问意建月公无系军很情者最立代想"
    "夜行舟记寒霜灯梦歌剑星河云风雪月";
constexpr std::string_view kPunct = "，。！？；：“”";

// A small fixed-seed generator, so every run times the same bytes.
class Lcg {
 public:
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_ = 20240601;
};

void AppendHanzi(Lcg& rng, std::string_view pool, std::string& out) {
  out.append(pool.substr(3 * rng.Below(static_cast<uint32_t>(pool.size() / 3)), 3));
}

std::string ChapterTitle(Lcg& rng, int n) {
  std::string title = "第" + std::to_string(n) + "章 ";
  for (uint32_t i = 2 + rng.Below(5); i > 0; --i) AppendHanzi(rng, kHanzi, title);
  return title;
}

// A UTF-8 chapter page declaring charset=utf-8, `bytes` long or a little
// more: navigation and scripts around a text of &nbsp;-indented paragraphs
// separated by <br /><br />.
std::string MakeChapterPage(size_t bytes) {
  Lcg rng;
  const std::string title = ChapterTitle(rng, 1024);
  std::string head =
      "<!DOCTYPE html>\n<html>\n<head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
      "<title>" + title + "_长夜行舟记_书海阁</title>\n"
      "<meta name=\"keywords\" content=\"长夜行舟记," + title + "\" />\n"
      "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css/style.css\" />\n"
      "<script type=\"text/javascript\" src=\"/js/common.js\"></script>\n"
      "</head>\n<body>\n"
      "<div class=\"header\"><div class=\"logo\"><a href=\"/\">书海阁</a></div>\n"
      "<div class=\"nav\"><ul><li><a href=\"/\">首页</a></li>"
      "<li><a href=\"/sort/1/\">玄幻小说</a></li><li><a href=\"/sort/2/\">修真小说</a></li>"
      "<li><a href=\"/top/\">排行榜单</a></li></ul></div></div>\n"
      "<div class=\"box_con\">\n<div class=\"bookname\"><h1>" + title + "</h1>\n"
      "<div class=\"bottem1\"><a href=\"/book/1/1023.html\">上一章</a> &larr; "
      "<a href=\"/book/1/index.html\">章节目录</a> &rarr; "
      "<a href=\"/book/1/1025.html\">下一章</a></div></div>\n"
      "<div id=\"content\">";
  const std::string tail =
      "</div>\n<div class=\"bottem2\"><a href=\"/book/1/1023.html\">上一章</a> "
      "&larr; <a href=\"/book/1/index.html\">章节目录</a> &rarr; "
      "<a href=\"/book/1/1025.html\">下一章</a></div>\n</div>\n"
      "<div class=\"footer\"><p>本站所有小说均来自网友上传，仅供试读。</p></div>\n"
      "<script type=\"text/javascript\">window.bookId = 1; window.chapterId = 1024;"
      "</script>\n</body>\n</html>\n";
  std::string page = std::move(head);
  while (page.size() + tail.size() < bytes) {
    page += "&nbsp;&nbsp;&nbsp;&nbsp;";
    for (uint32_t i = 40 + rng.Below(120); i > 0; --i) {
      AppendHanzi(rng, kHanzi, page);
      if (rng.Below(100) < 8) AppendHanzi(rng, kPunct, page);
    }
    page += "。<br /><br />\n";
  }
  return page + tail;
}

// A GBK chapter-list region of at least `bytes` bytes, one root-path link
// per line; `*links` receives the number of links.
std::string MakeCatalogRegion(size_t bytes, int* links) {
  Lcg rng;
  std::string region = "\n<dl>\n<dt>《长夜行舟记》正文</dt>\n";
  int n = 0;
  while (region.size() < bytes) {
    ++n;
    region += "<dd><a href=\"/book/1/" + std::to_string(n) + ".html\">" +
              ChapterTitle(rng, n) + "</a></dd>\n";
  }
  *links = n;
  return Utf8ToGbk(region);
}

// The inputs, made once.
struct Inputs {
  std::string pageUtf8 = MakeChapterPage(kPageBytes);
  std::string pageGbk = Utf8ToGbk(pageUtf8);
  int regionLinks = 0;
  std::string region = MakeCatalogRegion(kRegionBytes, &regionLinks);
};

const Inputs& GetInputs() {
  static const Inputs inputs;
  return inputs;
}

// The worker's clean-up: five replacements over the whole entry, in order.
std::string CleanEntry(std::string entry) {
  entry = ReplaceAll(entry, "&nbsp;", " ");
  entry = ReplaceAll(entry, "<br />", "");
  entry = ReplaceAll(entry, "<br/>", "");
  entry = ReplaceAll(entry, "<p>", "");
  return ReplaceAll(entry, "</p>", "");
}

std::string BuildEntry(int n, std::string_view title, std::string_view text) {
  std::string entry = "\xB5\xDA";  // 第
  entry += std::to_string(n);
  entry += "\xD5\xC2 ";  // 章 and a space
  entry += title;
  entry += "\r\n\r\n";
  entry += text;
  entry += "\r\n\r\n";
  return entry;
}

// Making the chapter's address from its match, decoding, cutting, building
// and cleaning one fetched page; returns the entry's size, 0 when a piece
// came out empty.
size_t PerPageWork(std::string_view body, std::string_view headerBlock,
                   std::string_view titleHead, std::string_view titleTail,
                   std::string_view contentHead, std::string_view contentTail) {
  std::string address = ChapterAddress(kCatalogAddress, kLinkMatch);
  if (address.empty()) return 0;
  benchmark::DoNotOptimize(address.data());
  std::string_view page_text = body.substr(0, body.find('\0'));
  std::string page = DecodePageText(body, page_text, headerBlock);
  std::string title = ExtractBetween(page, titleHead, titleTail);
  std::string text = ExtractBetween(page, contentHead, contentTail);
  if (title.empty() || text.empty()) return 0;
  std::string entry = CleanEntry(BuildEntry(1024, title, text));
  benchmark::DoNotOptimize(entry.data());
  return entry.size();
}

void BM_DecodeUtf8PageToGbk(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::string page = DecodePageText(in.pageUtf8, in.pageUtf8, kHeaderBlock);
  if (page != in.pageGbk) {
    state.SkipWithError("DecodePageText did not give the page's GBK text");
    return;
  }
  for (auto _ : state) {
    std::string text = DecodePageText(in.pageUtf8, in.pageUtf8, kHeaderBlock);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * in.pageUtf8.size());
}
BENCHMARK(BM_DecodeUtf8PageToGbk);

void BM_ChapterAddress(benchmark::State& state) {
  if (ChapterAddress(kCatalogAddress, kLinkMatch) !=
      "http://127.0.0.1:8080/book/1/1024.html") {
    state.SkipWithError("ChapterAddress did not resolve the root path");
    return;
  }
  for (auto _ : state) {
    std::string address = ChapterAddress(kCatalogAddress, kLinkMatch);
    benchmark::DoNotOptimize(address.data());
  }
}
BENCHMARK(BM_ChapterAddress);

// The two halves of the decoding: finding the declared set in the first
// 1024 bytes, and the conversion alone.
void BM_DeclaredCharset(benchmark::State& state) {
  const Inputs& in = GetInputs();
  if (DeclaredCharset(in.pageUtf8) != "utf-8") {
    state.SkipWithError("the page's declaration was not found");
    return;
  }
  for (auto _ : state) {
    std::string name = DeclaredCharset(in.pageUtf8);
    benchmark::DoNotOptimize(name.data());
  }
}
BENCHMARK(BM_DeclaredCharset);

void BM_Utf8ToGbk(benchmark::State& state) {
  const Inputs& in = GetInputs();
  for (auto _ : state) {
    std::string text = Utf8ToGbk(in.pageUtf8);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * in.pageUtf8.size());
}
BENCHMARK(BM_Utf8ToGbk);

void BM_ExtractTitleAndContent(benchmark::State& state) {
  const Inputs& in = GetInputs();
  if (ExtractBetween(in.pageGbk, kTitleHead, kTitleTail).empty() ||
      ExtractBetween(in.pageGbk, kContentHead, kContentTail).size() <
          kPageBytes / 2) {
    state.SkipWithError("title or text not found in the page");
    return;
  }
  for (auto _ : state) {
    std::string title = ExtractBetween(in.pageGbk, kTitleHead, kTitleTail);
    std::string text = ExtractBetween(in.pageGbk, kContentHead, kContentTail);
    benchmark::DoNotOptimize(title.data());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * in.pageGbk.size());
}
BENCHMARK(BM_ExtractTitleAndContent);

void BM_BuildAndCleanEntry(benchmark::State& state) {
  const Inputs& in = GetInputs();
  const std::string title = ExtractBetween(in.pageGbk, kTitleHead, kTitleTail);
  const std::string text = ExtractBetween(in.pageGbk, kContentHead, kContentTail);
  const std::string cleaned = CleanEntry(BuildEntry(1024, title, text));
  if (cleaned.find("&nbsp;") != std::string::npos ||
      cleaned.find("<br />") != std::string::npos ||
      cleaned.size() >= BuildEntry(1024, title, text).size()) {
    state.SkipWithError("clean-up left fragments in the entry");
    return;
  }
  for (auto _ : state) {
    std::string entry = CleanEntry(BuildEntry(1024, title, text));
    benchmark::DoNotOptimize(entry.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_BuildAndCleanEntry);

// Everything a chapter costs between its page arriving and its entry being
// ready to append.
void BM_PerPageWork(benchmark::State& state) {
  const Inputs& in = GetInputs();
  if (PerPageWork(in.pageUtf8, kHeaderBlock, kTitleHead, kTitleTail,
                  kContentHead, kContentTail) == 0) {
    state.SkipWithError("title or text not found in the decoded page");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(PerPageWork(in.pageUtf8, kHeaderBlock, kTitleHead,
                                         kTitleTail, kContentHead,
                                         kContentTail));
  }
  state.SetBytesProcessed(state.iterations() * in.pageUtf8.size());
}
BENCHMARK(BM_PerPageWork);

// Appending one cleaned entry of a 10 KB page (about 5 KB of GBK) to the
// novel's file: open, lock, write, close, as every chapter does. The file
// is emptied every 1000 appends so that the run does not fill the disk.
void BM_AppendEntry(benchmark::State& state) {
  const Inputs& in = GetInputs();
  const std::string title = ExtractBetween(in.pageGbk, kTitleHead, kTitleTail);
  const std::string text = ExtractBetween(in.pageGbk, kContentHead, kContentTail);
  const std::string entry =
      CleanEntry(BuildEntry(1024, title, text.substr(0, 5000)));
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / "marrowleaf-bench-append.txt";
  std::string error;
  int64_t appended = 0;
  for (auto _ : state) {
    if (!AppendToFile(file, entry, &error)) {
      state.SkipWithError(("append failed: " + error).c_str());
      break;
    }
    if (++appended % 1000 == 0) {
      state.PauseTiming();
      std::filesystem::resize_file(file, 0);
      state.ResumeTiming();
    }
  }
  std::filesystem::remove(file);
  state.SetBytesProcessed(appended * static_cast<int64_t>(entry.size()));
}
BENCHMARK(BM_AppendEntry);

#ifdef MARROWLEAF_REALWORLD_DIR
// The same work over a real saved chapter page (UTF-8, about 19 KB).
void BM_PerPageWorkRealPage(benchmark::State& state) {
  std::ifstream file(std::string(MARROWLEAF_REALWORLD_DIR) +
                         "/chapter/beqege-utf8-chapter.html",
                     std::ios::binary);
  const std::string body{std::istreambuf_iterator<char>(file), {}};
  if (body.empty() || PerPageWork(body, kHeaderBlock, kTitleHead, kTitleTail,
                                  kContentHead, kContentTail) == 0) {
    state.SkipWithError("no saved real chapter page under " MARROWLEAF_REALWORLD_DIR
                        " (set MARROWLEAF_REALWORLD_DIR), or its pieces not found");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(PerPageWork(body, kHeaderBlock, kTitleHead,
                                         kTitleTail, kContentHead,
                                         kContentTail));
  }
  state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_PerPageWorkRealPage);
#endif

// Once per download: every chapter link in a 1 MB chapter list.
void BM_LinkExpressionOverCatalogRegion(benchmark::State& state) {
  const Inputs& in = GetInputs();
  std::string error;
  std::unique_ptr<CompiledRegex> regex =
      CompiledRegex::Compile(kLinkPattern, RegexOptions{}, &error);
  if (!regex) {
    state.SkipWithError(("link expression did not compile: " + error).c_str());
    return;
  }
  if (static_cast<int>(regex->FindAll(in.region).size()) != in.regionLinks) {
    state.SkipWithError("the expression did not find every link");
    return;
  }
  for (auto _ : state) {
    std::vector<RegexMatch> matches = regex->FindAll(in.region);
    benchmark::DoNotOptimize(matches.data());
  }
  state.SetBytesProcessed(state.iterations() * in.region.size());
  state.counters["links"] = in.regionLinks;
}
BENCHMARK(BM_LinkExpressionOverCatalogRegion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marrowleaf

BENCHMARK_MAIN();
