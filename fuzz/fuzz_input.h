// Helpers the fuzz targets share: cutting one fuzzer input into several
// texts, and a check that stops the run loudly. The targets build both as
// libFuzzer programs (clang) and as replay programs (any compiler).
#ifndef MARROWLEAF_FUZZ_FUZZ_INPUT_H_
#define MARROWLEAF_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace marrowleaf::fuzz {

// Parts of an input are separated by the two bytes FF FF, which occur in no
// GBK, UTF-8 or ASCII text; a lone FF still reaches the code under test.
inline constexpr std::string_view kSeparator = "\xFF\xFF";

// The input cut into exactly `count` parts: the first count-1 separators cut,
// the last part keeps the rest (separators included); missing parts are
// empty.
inline std::vector<std::string_view> SplitInput(const uint8_t* data, size_t size,
                                                size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    size_t cut = rest.find(kSeparator);
    if (cut == std::string_view::npos) break;
    parts.push_back(rest.substr(0, cut));
    rest.remove_prefix(cut + kSeparator.size());
  }
  parts.push_back(rest);
  parts.resize(count);
  return parts;
}

// The first byte of an input as a set of switches, and the rest.
inline uint8_t TakeFlags(const uint8_t** data, size_t* size) {
  if (*size == 0) return 0;
  uint8_t flags = **data;
  ++*data;
  --*size;
  return flags;
}

}  // namespace marrowleaf::fuzz

// Aborts with the failed condition when an invariant does not hold; the
// fuzzer then keeps the input as a crash.
#define FUZZ_CHECK(condition)                                              \
  do {                                                                     \
    if (!(condition)) {                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                            \
      std::abort();                                                        \
    }                                                                      \
  } while (false)

#endif  // MARROWLEAF_FUZZ_FUZZ_INPUT_H_
