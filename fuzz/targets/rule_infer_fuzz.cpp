// The HTML tokenizer and rule inference. Input: a catalog page, then two
// chapter pages, separated by FF FF.
#include <string>

#include "text/byte_text.h"
#include "text/extract_between.h"
#include "fuzz/fuzz_input.h"
#include "text/html_text.h"
#include "rules/rule_infer.h"

using namespace marrowleaf;

namespace {

// Checks the tokenizer's structural rules on one page: tokens tile the page with no gap or
// overlap, each attribute lies inside its token, and elements come after their parents.
void CheckDocument(std::string_view page) {
  HtmlDocument doc = ParseHtml(page);
  // The tokens cover every byte, in order.
  size_t at = 0;
  for (const HtmlToken& token : doc.tokens) {
    // Each token must begin exactly where the one before it ended, starting from 0.
    FUZZ_CHECK(token.begin == at);
    // A token of zero length would let the cover stall at one byte.
    FUZZ_CHECK(doc.End(token) > token.begin);
    for (const HtmlAttribute& a : doc.Attributes(token)) {
      // Attribute parts nest in order (begin, value begin, value end, end), all after the token's
      // first byte and within its end.
      FUZZ_CHECK(token.begin < a.begin && a.begin <= a.value_begin && a.value_begin <= a.value_end &&
                 a.value_end <= a.end && a.end <= doc.End(token));
    }
    at = doc.End(token);
  }
  // The last token must reach the page's end, so no trailing bytes are left uncovered.
  FUZZ_CHECK(at == page.size());
  for (size_t e = 0; e < doc.elements.size(); ++e) {
    const HtmlElement& element = doc.elements[e];
    // A parent's index is always smaller than its child's, so the element list runs parents first.
    FUZZ_CHECK(element.parent < static_cast<int>(e));
    FUZZ_CHECK(doc.InnerBegin(static_cast<int>(e)) <= doc.InnerEnd(static_cast<int>(e)));
    FUZZ_CHECK(doc.InnerEnd(static_cast<int>(e)) <= doc.OuterEnd(static_cast<int>(e)));
    FUZZ_CHECK(doc.OuterEnd(static_cast<int>(e)) <= page.size());
  }
  FUZZ_CHECK(VisibleText(page).size() <= page.size() * 2);
}

// A marker counts as literal when it is non-empty, occurs verbatim in the page and holds no CR or
// LF.
bool Literal(std::string_view marker, std::string_view page) {
  return !marker.empty() && page.find(marker) != std::string_view::npos &&
         marker.find('\r') == std::string_view::npos && marker.find('\n') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 3);
  for (std::string_view part : parts) CheckDocument(part);

  // The catalog address is fixed, so only the page bytes vary between runs.
  CatalogInference catalog = InferCatalog(parts[0], "http://site.test/book/12345/");
  if (catalog.ok) {
    // Markers are literals of the page; the worker's own step gives the list.
    FUZZ_CHECK(Literal(catalog.head, parts[0]) && Literal(catalog.tail, parts[0]));
    ChapterLinksResult links = ChapterLinks(parts[0], catalog.head, catalog.tail, catalog.pattern);
    // The links found with the inferred head, tail and pattern must number exactly as many as the
    // addresses inference reported.
    FUZZ_CHECK(links.links.size() == catalog.addresses.size());
    // The small margin above 1 allows for floating-point rounding in the confidence.
    FUZZ_CHECK(catalog.confidence >= 0 && catalog.confidence <= 1.0001);
  } else {
    // A failed inference must always carry a reason.
    FUZZ_CHECK(!catalog.failure.empty());
  }

  // The first chapter page is paired with a title; the second has an empty one.
  ChapterInference chapter = InferChapter({{parts[1], "第1章"}, {parts[2], ""}});
  if (chapter.ok) {
    for (std::string_view marker : {chapter.title_head, chapter.title_tail, chapter.content_head,
                                    chapter.content_tail}) {
      FUZZ_CHECK(Literal(marker, parts[1]));
    }
    // The inferred content markers must cut a non-empty piece from the first chapter page.
    FUZZ_CHECK(!ExtractBetween(parts[1], chapter.content_head, chapter.content_tail).empty());
  } else {
    FUZZ_CHECK(!chapter.failure.empty());
  }
  return 0;
}
