/*
 * Tests the address code with GoogleTest. The split test passes each address through SplitAddress
 * and, when it is accepted, through WireAddress, then compares the result with the expected wire
 * text; an empty expectation means the split must fail. The LinkResolver test requires its
 * shortcut to agree with ResolveLink for every pair of catalog and link. The other two tests pin
 * single results of ResolveLink, AddressHostAndPath and TrimAddress.
 */
#include "web/url.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowleaf {
namespace {

// The request's split keeps what it sends exactly as written, and turns
// away what it cannot send.
TEST(SplitAddressTest, KeepsThePathAsWrittenAndDropsUserAndFragment) {
  // The name is printed with each failed expectation, so the failing entry can be found in the
  // table.
  struct Case {
    const char* name;
    std::string url;
    std::string wire;  // empty: the address is refused
  };
  const Case cases[] = {
      {"plain", "http://h.com/a/b.html?x=1", "http://h.com/a/b.html?x=1"},
      {"scheme in any case", "HTTPS://h.com/", "https://h.com/"},
      {"empty path becomes /", "http://h.com", "http://h.com/"},
      {"query without a path", "http://h.com?q", "http://h.com/?q"},
      {"port kept", "http://h.com:8080/x", "http://h.com:8080/x"},
      {"user info dropped", "http://u:p@h.com/x", "http://h.com/x"},
      {"fragment dropped", "http://h.com/x#top", "http://h.com/x"},
      {"dot segments kept", "http://h.com/a/../b", "http://h.com/a/../b"},
      {"IPv6 host", "http://[::1]:81/x", "http://[::1]:81/x"},
      {"space and GBK bytes percent-encoded", "http://h.com/a b\xD6\xD0",
       "http://h.com/a%20b%D6%D0"},
      {"other scheme", "ftp://h.com/x", ""},
      {"no scheme", "h.com/x", ""},
      {"empty host", "http:///x", ""},
      {"port 0", "http://h.com:0/", ""},
      {"port too large", "http://h.com:65536/", ""},
      {"port not a number", "http://h.com:8o/", ""},
      {"space in the host", "http://h .com/", ""},
  };
  for (const Case& c : cases) {
    Target target;
    bool split = SplitAddress(c.url, &target);
    // The split must succeed exactly when a wire text is expected, so the refused cases are
    // checked too.
    EXPECT_EQ(split, !c.wire.empty()) << c.name;
    if (split) {
      EXPECT_EQ(WireAddress(target), c.wire) << c.name;
    }
  }
}

TEST(ResolveLinkTest, ResolvesAgainstTheTrimmedCatalogAddress) {
  EXPECT_EQ(ResolveLink(" http://h.com/b/\r\n", "1.html"), "http://h.com/b/1.html");
  // A fragment-only link keeps the catalog's query and loses both fragments.
  EXPECT_EQ(ResolveLink("http://h.com/b/i.php?p=1#x", "#top"), "http://h.com/b/i.php?p=1");
  EXPECT_EQ(ResolveLink("http://h.com/b/", "javascript:void(0)"), "");
  EXPECT_EQ(ResolveLink("http://h.com/b/", ""), "");
  // Without a scheme, ParseAddress refuses the catalog address, so the link is not resolved.
  EXPECT_EQ(ResolveLink("h.com/b/", "1.html"), "");
}

// The shortcut for plain paths gives what libcurl gives, for catalog
// addresses of every form and for links plain and not.
TEST(LinkResolverTest, ResolvesEveryLinkAsResolveLinkDoes) {
  // Some catalogs cannot be used by the shortcut at all, such as the ftp address and the text that
  // is no address; there both sides must give the same empty result. Others carry a query,
  // fragment, user info, escapes or dot steps.
  const std::string catalogs[] = {
      "http://h.com/book/123/",          "https://H.com:8443/book/123/index.html?page=2#top",
      "  http://h.com/book/123  ",       "http://u:p@h.com/a/b/c.html",
      "http://h.com",                    "http://h.com/%7Ebook/a%20b/",
      "http://[::1]:8080/book/",         "http://127.0.0.1:8765/b/",
      "ftp://h.com/book/",               "not an address",
      "http://h.com/book/12345.html",    "http://h.com/a/./b/../c/",
  };
  // Plain paths that take the shortcut are mixed with links that must go to ResolveLink: dot
  // steps, "//", schemes, queries, fragments, escapes, backslashes and non-ASCII bytes. Entries
  // such as "/", "~", "-" and "/.." sit on the edge of what counts as plain.
  const std::string links[] = {
      "1.html", "12345.html", "/book/1.html", "sub/2.htm", "a-b_c~d.e", "9", "./1.html",
      "../1.html", "a/../1.html", "a/./1.html", "//other.com/1.html", "a//b.html", "/", "..",
      ".", "1.html?x=1", "1.html#p2", "#top", "a b.html", "%41.html", "http://x.com/1.html",
      "HTTP://x.com/", "javascript:void(0)", "mailto:a@b", "1.html\\2", "\xb5\xda" "1.html",
      "?page=3", "C:/x", "1:2", "a~", "~", "-", "_/", "/a/", "/.", "/..",
  };
  for (const std::string& catalog : catalogs) {
    const LinkResolver resolver(catalog);
    for (const std::string& link : links) {
      // Both the catalog and the link are printed, since a failure depends on the pair.
      EXPECT_EQ(resolver.Resolve(link), ResolveLink(catalog, link)) << catalog << " | " << link;
    }
  }
}

TEST(AddressHostAndPathTest, GivesHostWithoutPortAndThePath) {
  // The outputs are seeded with text that the successful call below must overwrite.
  std::string host = "untouched", path = "untouched";
  ASSERT_TRUE(AddressHostAndPath("https://www.h.com:8443/book/12/", &host, &path));
  EXPECT_EQ(host, "www.h.com");
  EXPECT_EQ(path, "/book/12/");
  // A mailto address has no http or https scheme, so ParseAddress refuses it.
  EXPECT_FALSE(AddressHostAndPath("mailto:a@h.com", &host, &path));
  // The two leading bytes, the space and the trailing tab are all removed, leaving the address
  // alone.
  EXPECT_EQ(TrimAddress("\xA1\xA1 http://h.com/\t"), "http://h.com/");
}

}  // namespace
}  // namespace marrowleaf
