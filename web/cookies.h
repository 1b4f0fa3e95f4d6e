// Cookie merging: the caller's cookie text updated by the cookies a response
// sets. Texts are GBK.
#ifndef MARROWLEAF_WEB_COOKIES_H_
#define MARROWLEAF_WEB_COOKIES_H_

#include <string>
#include <string_view>

#include "text/text_array.h"

namespace marrowleaf {

// Response entries first (in header order), then the request's entries the
// response does not name; entries ending in "=deleted" dropped; identical
// entries kept once; all spaces removed; joined with "; ".
std::string MergeCookies(std::string_view requestCookies,
                         std::string_view responseCookies);

// The part of an entry before its first "=" (the whole entry without one),
// with spaces trimmed at both ends.
std::string CookieName(std::string_view entry);

bool HasCookieNamed(const TextArray& entries, std::string_view name);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_COOKIES_H_
