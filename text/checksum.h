// A plain 64-bit hash of a byte text, to notice that stored bytes changed.
#ifndef MARROWLEAF_TEXT_CHECKSUM_H_
#define MARROWLEAF_TEXT_CHECKSUM_H_

#include <cstdint>
#include <string_view>

namespace marrowleaf {

// A 64-bit hash of `bytes` (to notice a changed entry or name; not a
// cryptographic digest). Bookshelves store its values: never change it.
std::uint64_t EntryChecksum(std::string_view bytes);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_CHECKSUM_H_
