// Cookie merging: the caller's cookie text updated by the cookies a response
// sets. Texts are GBK; text arrays are vectors whose element positions are
// reported 1-based.
#ifndef MARROWLEAF_WEB_COOKIES_H_
#define MARROWLEAF_WEB_COOKIES_H_

#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

using TextArray = std::vector<std::string>;

// Response entries first (in header order), then the request's entries the
// response does not name; entries ending in "=deleted" dropped; identical
// entries kept once; all spaces removed; joined with "; ".
std::string MergeCookies(std::string_view requestCookies,
                         std::string_view responseCookies);

// The part of an entry before its first "=" (the whole entry without one),
// with spaces trimmed at both ends.
std::string CookieName(std::string_view entry);

bool HasCookieNamed(const TextArray& entries, std::string_view name);

// 1-based position of the first element equal to `text`, or -1.
int FindItem(const TextArray& items, std::string_view text);

// The list with repeated items removed, joined with `delimiter`. With
// `byDelimiter` the items are the pieces between delimiters; otherwise the
// characters of the list as SplitCharacters cuts them.
std::string RemoveDuplicateItems(std::string_view list,
                                 std::string_view delimiter, bool byDelimiter);

// Fills `out` (emptied first) with the characters of `text`: a byte above 128
// starts a two-byte character, CR LF is one character, a lone last byte is
// one. Returns the number of characters.
int SplitCharacters(std::string_view text, TextArray* out);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_COOKIES_H_
