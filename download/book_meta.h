// The book's own name and author as a catalog page states them for sharing
// (<meta property="og:novel:book_name" content="...">, og:novel:author),
// rather than the page's <title>, which sites fill with search words.
#ifndef MARROWLEAF_DOWNLOAD_BOOK_META_H_
#define MARROWLEAF_DOWNLOAD_BOOK_META_H_

#include <string>
#include <string_view>

namespace marrowleaf {

struct BookMeta {
  std::string title;   // GBK; empty when the page names none
  std::string author;  // GBK; empty when the page names none
};

// The name from og:novel:book_name, else the text of the page's first <h1>;
// the author from og:novel:author. Tags found regardless of letter case and
// attribute order; the common character references decoded; spaces trimmed.
BookMeta ReadBookMeta(std::string_view page);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_BOOK_META_H_
