// Turning a match of the link expression into a chapter address. Texts are
// GBK; addresses come back as absolute http or https URLs (see web/url.h).
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_LINK_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_LINK_H_

#include <string>
#include <string_view>

#include "web/url.h"

namespace marrowleaf {

// The link a match stands for. When the match holds an href attribute
// ("href" in any letter case, optional white space around "="), its value:
// double-quoted, single-quoted, or unquoted up to white space or ">".
// Otherwise the match with surrounding white space and quotes removed, cut
// at the first double quote, single quote, "<", ">" or white space. Then
// "&amp;" becomes "&". Surrounding white space, and tabs and line breaks
// inside, are dropped as a browser drops them. Empty when there is no link.
std::string LinkFromMatch(std::string_view matchText);

// ResolveLink(catalogAddress, LinkFromMatch(matchText)).
std::string ChapterAddress(std::string_view catalogAddress,
                           std::string_view matchText);
// The same against the resolver's catalog address.
std::string ChapterAddress(const LinkResolver& resolver, std::string_view matchText);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_LINK_H_
