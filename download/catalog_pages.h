// Catalogs over several pages: the chapter links of every page of a catalog,
// found by following the rule's next-page link (or taking all its page links
// at once), in page order, each chapter once.
#ifndef MARROWLEAF_DOWNLOAD_CATALOG_PAGES_H_
#define MARROWLEAF_DOWNLOAD_CATALOG_PAGES_H_

#include <string>

#include "download/page_fetcher.h"
#include "download/worker.h"

namespace marrowleaf {

// The chapter links of the catalog whose first page is `first_page` (GBK),
// cut with the rule's catalog markers and link expression. A rule without
// catalog paging gives exactly ChapterLinks of the first page. With paging,
// the links are the resolved chapter addresses of all pages, the first
// occurrence of each kept, the catalog's own pages left out (a pager link
// is never a chapter); a later page that fails fails the whole catalog
// (kPageFailed, error naming the page), so no chapter list is ever short.
// Pages past the cap (目录页上限) are not fetched. *pages (may be null)
// receives the number of catalog pages read.
ChapterLinksResult CatalogLinks(PageFetcher& fetcher, const std::string& catalog_address,
                                const std::string& first_page, RuleFieldSource& fields,
                                const WorkerOptions& options, StatusSink* status,
                                int* pages = nullptr);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CATALOG_PAGES_H_
