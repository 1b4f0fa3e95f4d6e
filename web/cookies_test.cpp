/*
 * Pins down the merge rules of MergeCookies, the name rule of CookieName and the exact matching of
 * HasCookieNamed with table cases. Each case is named by the rule it shows, and a failing case
 * reports that name.
 */
#include "web/cookies.h"

#include <gtest/gtest.h>

#include <string>

namespace marrowleaf {
namespace {

TEST(MergeCookiesTest, ResponseFirstThenRequestEntriesItDoesNotName) {
  struct Case {
    const char* name;
    const char* request;
    const char* response;
    const char* expected;
  };
  // In the first case the response entries b=9, c=deleted and d=4 go first. Of the request, only
  // a=1 is appended, because b and c are already named. c=deleted is then dropped when joining,
  // which leaves "b=9; d=4; a=1".
  const Case cases[] = {
      {"replaced, deleted and kept; response first", "a=1; b=2; c=3",
       "b=9; c=deleted; d=4", "b=9; d=4; a=1"},
      {"spaces removed and entries rejoined", "x = 1 ;y=2", "", "x=1; y=2"},
      {"a space inside a value is removed", "q=a b", "", "q=ab"},
      {"full-width spaces are spaces too", "\xA1\xA1q=1\xA1\xA1;r=2", "", "q=1; r=2"},
      {"first request entry of a name wins", "a=1; a=5", "", "a=1"},
      {"names differing in case both stay", "A=1", "a=2", "a=2; A=1"},
      {"two response entries of one name both stay", "z=0", "a=1; a=2",
       "a=1; a=2; z=0"},
      {"identical entries collapse", "z=0", "a=1; a=1", "a=1; z=0"},
      {"deletion test is case-sensitive", "c=DELETED", "", "c=DELETED"},
      {"any entry ending in the marker is dropped", "c=x=deleted", "", ""},
      {"deleted entry from the request is dropped", "c=deleted", "b=1", "b=1"},
      {"valueless entry replaced by same-named response entry", "flag", "flag=1",
       "flag=1"},
      {"everything deleted", "a=1", "a=deleted", ""},
      {"a request name deleted by the response is not resurrected", "a=1; b=2",
       "a=deleted", "b=2"},
      {"a short entry is kept", "del", "", "del"},
      {"both empty", "", "", ""},
      {"request only", "a=1", "", "a=1"},
      {"response only", "", "a=1", "a=1"},
      {"GBK names and values", "\xC3\xFB=\xD6\xB5", "\xC3\xFB=\xD0\xC2",
       "\xC3\xFB=\xD0\xC2"},
      // Empty pieces are no cookies: they are skipped, never joined in.
      {"double semicolon", "a=1;;b=2", "", "a=1; b=2"},
      {"trailing semicolon", "a=1; b=2;", "c=3;", "c=3; a=1; b=2"},
      {"leading semicolon and separators only", ";a=1", "; ;", "a=1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeCookies(c.request, c.response), c.expected) << c.name;
  }
}

TEST(CookieNameTest, IsThePartBeforeTheFirstEqualsTrimmed) {
  // "=v" has an empty name, and an entry without "=" is its own name. Full-width spaces are
  // trimmed like ASCII ones.
  const std::pair<const char*, const char*> cases[] = {
      {"a=1", "a"},     {" a =1", "a"},  {"flag", "flag"}, {"k=v=w", "k"},
      {"=v", ""},       {"", ""},        {"\xA1\xA1n\xA1\xA1=1", "n"},
  };
  for (const auto& [entry, expected] : cases) {
    EXPECT_EQ(CookieName(entry), expected) << entry;
  }
}

TEST(CookieListTest, HasCookieNamedComparesTrimmedNamesExactly) {
  // Names are compared after trimming and in exact case, so "b" misses "B=2". The duplicate "a"
  // entries show that one match is enough, and an empty list holds no name, not even the empty
  // one.
  const TextArray entries = {"a=1", "B=2", "flag", "a=3"};
  EXPECT_TRUE(HasCookieNamed(entries, "a"));
  EXPECT_TRUE(HasCookieNamed(entries, "flag"));
  EXPECT_FALSE(HasCookieNamed(entries, "b"));
  EXPECT_FALSE(HasCookieNamed({}, ""));
}

}  // namespace
}  // namespace marrowleaf
