// Turning a match of the link expression into a chapter address. Texts are
// GBK; addresses come back as absolute http or https URLs.
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_LINK_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_LINK_H_

#include <string>
#include <string_view>

namespace marrowleaf {

// The catalog address as it is used: surrounding white space (ASCII white
// space and the full-width space) removed.
std::string TrimAddress(std::string_view address);

// The link a match stands for. When the match holds an href attribute
// ("href" in any letter case, optional white space around "="), its value:
// double-quoted, single-quoted, or unquoted up to white space or ">".
// Otherwise the match with surrounding white space and quotes removed, cut
// at the first double quote, single quote, "<", ">" or white space. Then
// "&amp;" becomes "&". Surrounding white space, and tabs and line breaks
// inside, are dropped as a browser drops them. Empty when there is no link.
std::string LinkFromMatch(std::string_view matchText);

// `link` resolved against `catalogAddress` (trimmed) as a browser resolves a
// link (RFC 3986), without its fragment. Empty when the link is empty, when
// either cannot be parsed, or when the result is not an http or https URL.
std::string ResolveLink(std::string_view catalogAddress, std::string_view link);

// ResolveLink(catalogAddress, LinkFromMatch(matchText)).
std::string ChapterAddress(std::string_view catalogAddress,
                           std::string_view matchText);

// Host (without port) and path of an http or https address; false when the
// address cannot be parsed as one.
bool AddressHostAndPath(std::string_view address, std::string* host,
                        std::string* path);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_LINK_H_
