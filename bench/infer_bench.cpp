// Micro-benchmark of rule inference apart from the network: the chapter list
// of a 1 MB catalog page (head, tail and link expression found and checked
// with the worker's catalog step), then the title and text markers of two
// 50 KB chapter pages. Pages are generated here, deterministically, as GBK
// text the way the download sees them. A run whose inference fails stops
// with an error instead of timing a refusal.
#include <benchmark/benchmark.h>

#include <string>

#include "rules/rule_infer.h"
#include "tests/support/site_generator.h"

namespace marrowleaf {
namespace {

struct Pages {
  std::string catalog_address;
  std::string catalog;  // GBK
  std::string chapter1, chapter2;
  std::string hint1, hint2;
};

std::string Decoded(const std::string& body) {
  return DecodePageText(body, body, "HTTP/1.1 200 OK\r\n\r\n");
}

const Pages& MakePages() {
  static const Pages pages = [] {
    Pages p;
    test::SiteLayout list_layout;
    list_layout.list = test::SiteLayout::List::kDl;
    list_layout.latest = true;
    list_layout.chapters = 12000;
    list_layout.paragraphs_per_chapter = 1;
    test::GeneratedSite big = test::GenerateSite(11, &list_layout);
    p.catalog_address = big.catalog_address;
    p.catalog = Decoded(big.bodies.at(big.catalog_address));

    test::SiteLayout page_layout;
    page_layout.ad = true;
    page_layout.chapters = 3;
    page_layout.paragraphs_per_chapter = 320;
    page_layout.gbk = true;
    test::GeneratedSite site = test::GenerateSite(12, &page_layout);
    p.chapter1 = Decoded(site.bodies.at(site.chapters[0].address));
    p.chapter2 = Decoded(site.bodies.at(site.chapters[1].address));
    p.hint1 = site.chapters[0].title;
    p.hint2 = site.chapters[1].title;
    return p;
  }();
  return pages;
}

void BM_InferCatalogAndChapters(benchmark::State& state) {
  const Pages& pages = MakePages();
  if (pages.catalog.size() < 1024 * 1024 || pages.chapter1.size() < 50 * 1024) {
    state.SkipWithError("the generated pages are smaller than 1 MB / 50 KB");
    return;
  }
  for (auto _ : state) {
    CatalogInference catalog = InferCatalog(pages.catalog, pages.catalog_address);
    ChapterInference chapter =
        InferChapter({{pages.chapter1, pages.hint1}, {pages.chapter2, pages.hint2}});
    if (!catalog.ok || !chapter.ok) {
      state.SkipWithError((catalog.failure + chapter.failure).c_str());
      break;
    }
    benchmark::DoNotOptimize(catalog.addresses.data());
  }
  state.counters["catalog_bytes"] = static_cast<double>(pages.catalog.size());
  state.counters["chapter_bytes"] = static_cast<double>(pages.chapter1.size());
}
BENCHMARK(BM_InferCatalogAndChapters)->Unit(benchmark::kMillisecond);

void BM_InferCatalogOnly(benchmark::State& state) {
  const Pages& pages = MakePages();
  for (auto _ : state) {
    CatalogInference catalog = InferCatalog(pages.catalog, pages.catalog_address);
    if (!catalog.ok) {
      state.SkipWithError(catalog.failure.c_str());
      break;
    }
  }
}
BENCHMARK(BM_InferCatalogOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace marrowleaf

BENCHMARK_MAIN();
