// Page addresses, read by the program's two address parsers side by side:
// libcurl's URL API, which resolves links as a browser does, and the
// request's own split, which keeps the path exactly as written. Texts are
// GBK; addresses come back as absolute http or https URLs.
#ifndef MARROWLEAF_WEB_URL_H_
#define MARROWLEAF_WEB_URL_H_

#include <string>
#include <string_view>

namespace marrowleaf {

// The catalog address as it is used: surrounding white space (ASCII white
// space and the full-width space) removed.
std::string TrimAddress(std::string_view address);

// `link` resolved against `catalogAddress` (trimmed) as a browser resolves a
// link (RFC 3986), without its fragment. Empty when the link is empty, when
// either cannot be parsed, or when the result is not an http or https URL.
std::string ResolveLink(std::string_view catalogAddress, std::string_view link);

// ResolveLink against one catalog address, for the many links of its page:
// a plain path (letters, digits and "-._~/", no "." or ".." step, no "//")
// is joined to the catalog's folder or origin as libcurl joins it, without
// asking libcurl each time; any other link goes to ResolveLink.
class LinkResolver {
 public:
  explicit LinkResolver(std::string_view catalogAddress);
  std::string Resolve(std::string_view link) const;

 private:
  std::string catalog_;
  std::string folder_;  // the catalog's folder, ending in "/" (empty: no shortcut)
  std::string origin_;  // scheme, host and port, without the path's "/"
};

// Host (without port) and path of an http or https address; false when the
// address cannot be parsed as one.
bool AddressHostAndPath(std::string_view address, std::string* host,
                        std::string* path);

// The parts of a page address that the request needs.
struct Target {
  bool secure = false;
  std::string host;      // as written (brackets kept for IPv6)
  std::string port;      // digits as written, or empty for the default
  std::string object;    // path and query as written; "/" for an empty path
};

// Splits an absolute http or https address. The user-info part is dropped
// (credentials travel only in serverUser/serverPassword) and so is the
// fragment, which never goes on the wire. False for any other scheme, an
// empty host, or a port that is not a number from 1 to 65535.
bool SplitAddress(std::string_view url, Target* target);

// The address handed to libcurl: bytes that cannot stand in a request line
// (controls, space, bytes of 0x7F and above) are percent-encoded, which the
// server decodes back into the same bytes; everything else goes as written.
std::string WireAddress(const Target& target);

}  // namespace marrowleaf

#endif  // MARROWLEAF_WEB_URL_H_
