// Links taken from matches and resolved against the catalog address, and the
// output file's name. Input: the catalog address and the match (also used as
// a page for the title) separated by FF FF.
#include <string>

#include "download/chapter_link.h"
#include "download/output_file.h"
#include "fuzz/fuzz_input.h"
#include "web/url.h"

using namespace marrowleaf;

namespace {

// An address goes on the wire in a request line: nothing in it may end or
// split that line.
void CheckAddress(const std::string& address) {
  if (address.empty()) return;
  FUZZ_CHECK(address.starts_with("http://") || address.starts_with("https://"));
  for (char c : address) {
    unsigned char byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(byte > 0x20 && byte != 0x7F);
  }
  FUZZ_CHECK(address.find('#') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 2);
  std::string_view catalog = parts[0], match = parts[1];

  std::string link = LinkFromMatch(match);
  FUZZ_CHECK(link.size() <= match.size());
  FUZZ_CHECK(link.find_first_of("\r\n\t") == std::string::npos);

  std::string resolved = ResolveLink(catalog, link);
  CheckAddress(resolved);
  FUZZ_CHECK(ChapterAddress(catalog, match) == resolved);
  CheckAddress(ResolveLink(catalog, match));

  std::string trimmed = TrimAddress(catalog);
  FUZZ_CHECK(TrimAddress(trimmed) == trimmed);
  std::string host, path;
  if (AddressHostAndPath(catalog, &host, &path)) {
    FUZZ_CHECK(path.starts_with("/"));
  }

  std::string title = CatalogTitle(match);
  FUZZ_CHECK(match.find(title) != std::string_view::npos || title.empty());
  std::string name = OutputFileName(title, catalog);
  FUZZ_CHECK(name.size() <= 255);
  FUZZ_CHECK(name.ends_with(".txt"));
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(c != '/' && byte >= 0x20 && byte != 0x7F);
  }
  return 0;
}
