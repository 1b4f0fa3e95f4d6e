// Text arrays: vectors of GBK texts whose element positions are reported
// 1-based.
#ifndef MARROWLEAF_TEXT_TEXT_ARRAY_H_
#define MARROWLEAF_TEXT_TEXT_ARRAY_H_

#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

using TextArray = std::vector<std::string>;

// The pieces of `text` between occurrences of `delimiter` (non-empty), empty
// pieces included; the empty text is one empty piece.
TextArray SplitAll(std::string_view text, std::string_view delimiter);

// 1-based position of the first element equal to `text`, or -1.
int FindItem(const TextArray& items, std::string_view text);

// The list with repeated items removed, joined with `delimiter`. With
// `byDelimiter` the items are the pieces between delimiters; otherwise the
// characters of the list as SplitCharacters cuts them.
std::string RemoveDuplicateItems(std::string_view list,
                                 std::string_view delimiter, bool byDelimiter);

// Fills `out` (emptied first) with the characters of `text`: a byte above 128
// starts a two-byte character, CR LF is one character, a lone last byte is
// one. Returns the number of characters. (This rule, unlike GbkCharLength,
// does not look at the trail byte.)
int SplitCharacters(std::string_view text, TextArray* out);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_TEXT_ARRAY_H_
