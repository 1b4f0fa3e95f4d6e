/*
 * Turns page addresses into absolute http or https URLs in two independent ways. Link resolution
 * goes through a libcurl URL handle: ParseAddress trims and parses the catalog address, and
 * ResolveLink sets the link onto that same handle so libcurl joins the two, then clears the
 * fragment and reads the whole URL back. LinkResolver calls ResolveLink once for its catalog's
 * folder and origin, then joins plain paths to them by concatenation. SplitAddress and WireAddress
 * work on the text alone: the first cuts out scheme, host, port and path with query without
 * normalising them, and the second rebuilds the address with non-printable bytes percent-encoded.
 */
#include "web/url.h"

#include <curl/curl.h>

#include <algorithm>

#include "text/byte_text.h"
#include "web/curl_handles.h"

namespace marrowleaf {

namespace {

// Spaces inside a link are kept and sent percent-encoded, as a browser does.
constexpr unsigned int kUrlFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;

// False both when libcurl cannot give a scheme and when the scheme is anything other than http or
// https.
bool IsWebScheme(const CurlUrlPtr& url) {
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  CurlTextPtr owned(scheme);
  std::string_view s(scheme);
  return s == "http" || s == "https";
}

// The parsed http or https address, or null.
CurlUrlPtr ParseAddress(std::string_view address) {
  // An empty or NUL-holding text is refused before libcurl sees it, because c_str() would end the
  // text at the NUL and libcurl would parse only what comes before it.
  std::string text = TrimAddress(address);
  if (text.empty() || text.find('\0') != std::string::npos) return nullptr;
  CurlUrlPtr url(curl_url());
  // Null for any of three reasons: no handle, a text libcurl cannot parse with kUrlFlags, or a
  // scheme such as ftp.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kUrlFlags) != CURLUE_OK ||
      !IsWebScheme(url)) {
    return nullptr;
  }
  return url;
}

// A part libcurl cannot give comes back as an empty string, so callers cannot tell an absent part
// from an empty one.
std::string GetPart(const CurlUrlPtr& url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url.get(), part, &value, 0) != CURLUE_OK) return "";
  CurlTextPtr owned(value);
  return std::string(value);
}

}  // namespace

// Tab, CR, LF, form feed and vertical tab are passed as the extra bytes to strip from both ends.
std::string TrimAddress(std::string_view address) {
  return TrimSpacesAndBytes(address, "\t\r\n\f\v");
}

std::string ResolveLink(std::string_view catalogAddress, std::string_view link) {
  if (link.empty() || link.find('\0') != std::string_view::npos) return "";
  CurlUrlPtr url = ParseAddress(catalogAddress);
  if (!url) return "";
  // A fragment-only link names the catalog page itself; libcurl would
  // resolve it against the folder instead.
  if (link.front() != '#' &&
      curl_url_set(url.get(), CURLUPART_URL, std::string(link).c_str(), kUrlFlags) !=
          CURLUE_OK) {
    return "";
  }
  // A link that is itself an absolute address brings its own scheme, so the scheme is checked
  // again after joining.
  if (!IsWebScheme(url)) return "";
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return GetPart(url, CURLUPART_URL);
}

namespace {

// A path that any base joins without change: letters, digits and "-._~/",
// neither starting nor holding "//", no "." or ".." step.
bool IsPlainPath(std::string_view link) {
  if (link.empty() || link.find("//") != std::string_view::npos) return false;
  for (char c : link) {
    if (!IsAsciiDigit(c) && !IsAsciiLetter(c) && c != '-' && c != '.' && c != '_' && c != '~' &&
        c != '/') {
      return false;
    }
  }
  // Walks the steps between slashes. Using <= lets the empty step after a trailing slash be
  // checked, and end + 1 then passes the size and ends the loop. For "a/../1.html" the steps are
  // "a", ".." and "1.html", and the ".." makes the link not plain.
  for (size_t begin = 0; begin <= link.size();) {
    size_t end = std::min(link.find('/', begin), link.size());
    std::string_view step = link.substr(begin, end - begin);
    if (step == "." || step == "..") return false;
    begin = end + 1;
  }
  return true;
}

// `resolved` without its last `tail.size()` bytes, which must be `tail`;
// empty otherwise.
std::string WithoutTail(const std::string& resolved, std::string_view tail) {
  if (!resolved.ends_with(tail)) return "";
  return resolved.substr(0, resolved.size() - tail.size());
}

}  // namespace

LinkResolver::LinkResolver(std::string_view catalogAddress)
    : catalog_(catalogAddress),
      folder_(WithoutTail(ResolveLink(catalogAddress, "x"), "x")),
      origin_(WithoutTail(ResolveLink(catalogAddress, "/x"), "/x")) {
  // Resolve tests only folder_ before it may pick origin_, so an empty origin_ must switch the
  // shortcut off as well.
  if (origin_.empty()) folder_.clear();
}

std::string LinkResolver::Resolve(std::string_view link) const {
  if (folder_.empty() || !IsPlainPath(link)) return ResolveLink(catalog_, link);
  return (link.front() == '/' ? origin_ : folder_) + std::string(link);
}

bool AddressHostAndPath(std::string_view address, std::string* host,
                        std::string* path) {
  CurlUrlPtr url = ParseAddress(address);
  // On failure, host and path are left as they were; on success both are overwritten.
  if (!url) return false;
  *host = GetPart(url, CURLUPART_HOST);
  *path = GetPart(url, CURLUPART_PATH);
  return true;
}

bool SplitAddress(std::string_view url, Target* target) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme = AsciiLower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  target->secure = scheme == "https";

  std::string_view rest = url.substr(scheme_end + 3);
  size_t authority_end = rest.find_first_of("/?#");
  if (authority_end == std::string_view::npos) authority_end = rest.size();
  std::string_view authority = rest.substr(0, authority_end);
  // The last '@' is used, so user info that itself holds '@' is dropped whole.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed host keeps its brackets, and only a colon right after ']' starts the port, so the
  // colons inside "[::1]" are not read as a port.
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }
  if (host.empty() || host == "[]") return false;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  if (!port.empty()) {
    // More than five digits is refused before summing. "65536" passes this length check but fails
    // the range check, and so does "0".
    if (port.size() > 5) return false;
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
  }
  target->host = std::string(host);
  target->port = std::string(port);

  std::string_view tail = rest.substr(authority_end);
  tail = tail.substr(0, tail.find('#'));
  size_t query = tail.find('?');
  std::string_view path = tail.substr(0, query);
  std::string_view query_part =
      query == std::string_view::npos ? std::string_view() : tail.substr(query);
  target->object = path.empty() ? "/" : std::string(path);
  target->object += query_part;
  return true;
}

// Only the object is encoded; host and port are copied as split. Each byte at or below 0x20 or at
// or above 0x7F becomes '%' and two upper-case hex digits, so a space gives "%20".
std::string WireAddress(const Target& target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = target.secure ? "https://" : "http://";
  out += target.host;
  if (!target.port.empty()) out += ":" + target.port;
  for (unsigned char c : target.object) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace marrowleaf
