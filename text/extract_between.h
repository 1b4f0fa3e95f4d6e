// Cutting a piece out of a text between two markers. Texts are GBK bytes;
// positions are 1-based byte positions.
#ifndef MARROWLEAF_TEXT_EXTRACT_BETWEEN_H_
#define MARROWLEAF_TEXT_EXTRACT_BETWEEN_H_

#include <string>
#include <string_view>

namespace marrowleaf {

// The text between the first occurrence of `head` (searched from the 1-based
// position `start`; 0 means the first byte) and the next occurrence of `tail`
// after it, or the empty text when either is missing. "#引号" in a marker
// stands for one double quote. An empty head (after expansion) is found at
// the search start; an empty tail means "up to the end of the text".
// With `ignoreCase`, ASCII letters match regardless of case.
std::string ExtractBetween(std::string_view text, std::string_view head,
                           std::string_view tail, int start = 0,
                           bool ignoreCase = false);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_EXTRACT_BETWEEN_H_
