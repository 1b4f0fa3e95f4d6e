// Cookie merging and its list helpers. Input: one flag byte (bit 0: split by
// delimiter), then the request's cookies, the response's cookies and a
// delimiter separated by FF FF.
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/text_array.h"
#include "web/cookies.h"

using namespace marrowleaf;

namespace {

std::string Join(const TextArray& items) {
  std::string text;
  for (const std::string& item : items) text += item;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t flags = fuzz::TakeFlags(&data, &size);
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 3);
  std::string_view request = parts[0], response = parts[1], delimiter = parts[2];

  std::string merged = MergeCookies(request, response);
  FUZZ_CHECK(!merged.starts_with(";") && !merged.ends_with("; "));
  // A response that sets what came out again changes nothing.
  FUZZ_CHECK(MergeCookies("", merged) == merged);
  FUZZ_CHECK(MergeCookies(merged, merged) == merged);

  TextArray characters;
  int count = SplitCharacters(request, &characters);
  FUZZ_CHECK(count == static_cast<int>(characters.size()));
  FUZZ_CHECK(Join(characters) == request);
  for (const std::string& c : characters) FUZZ_CHECK(c.size() == 1 || c.size() == 2);

  bool by_delimiter = flags & 1;
  std::string unique = RemoveDuplicateItems(response, delimiter, by_delimiter);
  if (by_delimiter) FUZZ_CHECK(unique.size() <= response.size());

  TextArray entries(characters.begin(), characters.end());
  if (!entries.empty()) {
    FUZZ_CHECK(FindItem(entries, entries.back()) >= 1);
    HasCookieNamed(entries, CookieName(response));
  }
  return 0;
}
