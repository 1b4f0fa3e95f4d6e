// Cutting pieces out of texts, and the small byte-text helpers the program
// shares. Texts are GBK bytes; positions are 1-based byte positions, and a
// search that finds nothing returns -1.
#ifndef MARROWLEAF_DOWNLOAD_EXTRACT_BETWEEN_H_
#define MARROWLEAF_DOWNLOAD_EXTRACT_BETWEEN_H_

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

// Replaces every "#引号" in a marker by a double quote.
std::string ExpandQuotePlaceholder(std::string_view marker);

// 1-based position of the first occurrence of `needle` in `text` at or after
// the 1-based position `start` (values below 1 mean 1), or -1. With
// `ignoreCase`, ASCII letters match regardless of case. An empty needle is
// found at `start` when `start` lies within the text or just past it.
int FindText(std::string_view text, std::string_view needle, int start = 1,
             bool ignoreCase = false);

// Every occurrence of `from` (non-empty) replaced by `to`, scanning from the
// first byte; inserted bytes are not searched again.
std::string ReplaceAll(std::string_view text, std::string_view from,
                       std::string_view to);

// Spaces are the ASCII space and the full-width space (GBK A1 A1).
std::string TrimSpaces(std::string_view text);

// Trims spaces and, as well, any of the ASCII bytes in `alsoTrim` (for
// example "\t\r\n") at both ends.
std::string TrimSpacesAnd(std::string_view text, std::string_view alsoTrim);
std::string RemoveSpaces(std::string_view text);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_EXTRACT_BETWEEN_H_
