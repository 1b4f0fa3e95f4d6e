// The byte-text helpers every layer shares. Texts are GBK bytes; positions
// are 1-based byte positions, and a search that finds nothing returns -1.
// Spaces are the ASCII space and the full-width space (GBK A1 A1).
#ifndef MARROWLEAF_TEXT_BYTE_TEXT_H_
#define MARROWLEAF_TEXT_BYTE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace marrowleaf {

// 0-based position of the first occurrence of `needle` in `text` at or after
// the 0-based position `from`, or npos. With `ignoreCase`, ASCII letters
// match regardless of case (every byte is folded, as in FindText). An empty
// needle is found at `from` when `from` lies within the text or just past it.
// Time linear in text and needle, whatever they hold.
size_t FindBytes(std::string_view text, std::string_view needle, size_t from = 0,
                 bool ignoreCase = false);

// The same search with 1-based positions: the first occurrence at or after
// the 1-based position `start` (values below 1 mean 1), or -1.
int FindText(std::string_view text, std::string_view needle, int start = 1,
             bool ignoreCase = false);

// 0-based position of the first occurrence of `needle` in the GBK `text`
// that starts on a character boundary (never on the trail byte of a
// double-byte character), or npos. Linear time.
size_t FindWholeCharacters(std::string_view text, std::string_view needle);

// Does `text` hold `needle`, ASCII letters compared regardless of case?
bool ContainsIgnoreCase(std::string_view text, std::string_view needle);

// The part of `text` before the first occurrence of `delimiter` at or after
// the 1-based `start` (values below 1 mean 1), or the empty text when the
// delimiter does not occur there.
std::string TextBefore(std::string_view text, std::string_view delimiter,
                       int start = 1, bool ignoreCase = false);

// Every occurrence of `from` (non-empty) replaced by `to`, scanning from the
// first byte; inserted bytes are not searched again.
std::string ReplaceAll(std::string_view text, std::string_view from,
                       std::string_view to);

// Replaces every "#引号" in a marker by a double quote.
std::string ExpandQuotePlaceholder(std::string_view marker);

// Spaces removed at both ends.
std::string TrimSpaces(std::string_view text);

// Trims spaces and, as well, any of the ASCII bytes in `alsoTrim` (for
// example "\t\r\n") at both ends.
std::string TrimSpacesAndBytes(std::string_view text, std::string_view alsoTrim);

// Every space removed.
std::string RemoveSpaces(std::string_view text);

// ASCII classes. Blank: space, tab, CR, LF, form feed, vertical tab.
inline bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
inline bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters lower-cased; every other byte kept.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);

// True when `text` starts with `prefix`, ASCII letters compared regardless
// of case.
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

// Length of the GBK character at byte `i` of `text`: 2 for a lead byte above
// 0x80 followed by a trail byte (0x40-0xFE but 0x7F), else 1, so that a lone
// lead byte never swallows the space or line break after it.
size_t GbkCharLength(std::string_view text, size_t i);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_BYTE_TEXT_H_
