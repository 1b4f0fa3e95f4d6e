// Hostile page shapes for rule inference, the rule tester and the download's
// cut: pages built so that a step taking more than linear time in the page
// (a naive substring search, a walk up an ever deeper tree, a comparison of
// every list with every link) shows at once. Shared by bench/hostile_bench
// (times and memory at 5 MB) and the tests (results at a moderate size).
#ifndef MARROWLEAF_BENCH_HOSTILE_PAGES_H_
#define MARROWLEAF_BENCH_HOSTILE_PAGES_H_

#include <cstddef>
#include <string>

namespace marrowleaf::bench {

// `<div><a href="/b/N.html">第N章</a>` repeated, the <div>s never closed:
// a tree as deep as the page is long, if nothing bounds it. About `bytes`.
inline std::string UnclosedLinkDivs(size_t bytes) {
  std::string page = "<html><body>";
  for (size_t n = 1; page.size() < bytes; ++n) {
    std::string number = std::to_string(n);
    page += "<div><a href=\"/b/" + number + ".html\">\xB5\xDA" + number + "\xD5\xC2</a>";
  }
  return page;
}

// Pairs of links, each pair of a shape of its own (its own folder and
// parent class): as many candidate lists as there are pairs.
inline std::string DistinctLinkPairs(size_t bytes) {
  std::string page = "<html><body>";
  for (size_t n = 1; page.size() < bytes; ++n) {
    std::string number = std::to_string(n);
    page += "<p class=\"k" + number + "\"><a href=\"/s" + number + "/1.html\">a</a><a href=\"/s" +
            number + "/2.html\">b</a></p>\n";
  }
  return page + "</body></html>";
}

// A chapter page with a `<title>` of `title_bytes` and then short blocks up
// to about `bytes`, the last one the chapter's text.
inline std::string HugeTitleManyBlocks(size_t bytes, size_t title_bytes) {
  std::string page = "<html><head><title>";
  while (page.size() < title_bytes) page += "\xB5\xDA\xD2\xBB\xD5\xC2 ";  // 第一章
  page += "</title></head><body>";
  for (size_t n = 1; page.size() + 4000 < bytes; ++n) {
    page += "<div class=\"b\"><span>\xC3\xFB" + std::to_string(n) + "</span></div>\n";
  }
  page += "<h1>\xB5\xDA\xD2\xBB\xD5\xC2</h1><div id=\"content\">";
  for (int i = 0; i < 100; ++i) page += "\xD5\xFD\xCE\xC4\xD5\xFD\xCE\xC4<br/>";
  return page + "</div></body></html>";
}

// A page of `bytes` bytes that holds almost all of a marker of
// `marker_bytes` over and over, and the whole marker only at its end: the
// worst case of a naive substring search. The marker is *marker.
inline std::string RepeatedNearMisses(size_t bytes, size_t marker_bytes, std::string* marker) {
  *marker = std::string(marker_bytes - 1, 'a') + "b";
  std::string page;
  page.reserve(bytes + marker_bytes);
  while (page.size() + marker_bytes < bytes) page += "a";
  return page + *marker;
}

// A page declared UTF-8 whose Chinese text has a stray byte after every two
// characters: a decoding that starts over for each stretch between bad
// bytes must not cost the rest of the page each time. About `bytes`.
inline std::string StrayBytesInUtf8(size_t bytes) {
  std::string page = "<meta charset=\"utf-8\">";
  while (page.size() < bytes) page += "\xE4\xB8\xAD\xE6\x96\x87\xFF";  // 中文, 0xFF
  return page;
}

}  // namespace marrowleaf::bench

#endif  // MARROWLEAF_BENCH_HOSTILE_PAGES_H_
