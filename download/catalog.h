// The catalog step of a download and of an update: fetch the catalog page,
// take its title and cut out the chapter links.
#ifndef MARROWLEAF_DOWNLOAD_CATALOG_H_
#define MARROWLEAF_DOWNLOAD_CATALOG_H_

#include <string>
#include <vector>

#include "download/novel_file.h"
#include "download/page_fetcher.h"
#include "download/worker.h"

namespace marrowleaf {

struct CatalogResult {
  enum class Outcome {
    kRead,              // at least one link found
    kFetchFailed,       // the catalog page could not be fetched
    kStopped,           // the user stopped while the page waited its turn
    kBadPattern,        // the expression does not compile
    kEngineError,       // the expression engine stopped with an error
    kNoLinks,           // no link matched (or the expression is empty)
  };
  Outcome outcome = Outcome::kRead;
  NovelInfo info;                  // address (trimmed), the page's title, links found
  std::vector<std::string> links;  // the match texts (GBK), in catalog order
  std::string status;              // GBK: what went wrong, for the status line
  bool read() const { return outcome == Outcome::kRead; }
};

// Reads the catalog address and the three catalog fields from `fields`,
// first checks that the settings after the eight fields can be used
// (kBadPattern when an expression among them does not compile), then tells
// `status` the page is being fetched (OnCatalogFetch), fetches it as
// FetchPage does and follows its further pages as CatalogLinks does. Does not call SetStatus or OnCatalog: the caller ends
// with result.status or goes on.
CatalogResult ReadCatalog(PageFetcher& fetcher, RuleFieldSource& fields,
                          const WorkerOptions& options, StatusSink& status);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CATALOG_H_
