// Chapters and catalogs over several pages, as inference finds them: a link
// on the page whose address is the page's own address plus a page suffix
// ("123_2.html", "123-2.html", "/123/2.html", "?page=2", "index_2.html"),
// never its text alone, confirmed by fetching that page and cutting it with
// the rule found so far.
#ifndef MARROWLEAF_RULES_INFER_PAGES_H_
#define MARROWLEAF_RULES_INFER_PAGES_H_

#include <string>
#include <string_view>
#include <vector>

#include "download/page_fetcher.h"
#include "download/worker.h"

namespace marrowleaf {

struct PagingFound {
  std::string expression;  // GBK; empty: the page is the only one
  std::string second_page;  // the address of page 2, fetched to confirm
};

// The next-page expression of a chapter whose first page is `page` (GBK,
// at `address`): a link to the same address plus a page suffix that is no
// chapter of the list (`chapters`), whose page cuts (with the content
// markers) a text of its own.
PagingFound FindChapterPaging(PageFetcher& fetcher, const WorkerOptions& options,
                              const std::string& address, std::string_view page,
                              const std::vector<std::string>& chapters,
                              std::string_view content_head, std::string_view content_tail);

// The next-page expression of a catalog (page 1 `page`, GBK, at `address`):
// a link or <option> to the catalog's own address plus a page number, whose
// page gives chapters (with the catalog markers and link expression) that
// page 1 does not list.
PagingFound FindCatalogPaging(PageFetcher& fetcher, const WorkerOptions& options,
                              const std::string& address, std::string_view page,
                              const std::vector<std::string>& chapters, std::string_view head,
                              std::string_view tail, std::string_view pattern);

// True when `candidate` is a page of the catalog at `catalog` numbered 2
// or more: the same address up to a page part ("index_2.html", "2.html",
// "_2", "/2/", "?page=2"); *number receives that number.
bool IsCatalogPage(std::string_view catalog, std::string_view candidate, long* number);

}  // namespace marrowleaf

#endif  // MARROWLEAF_RULES_INFER_PAGES_H_
