#include "web/cookies.h"

#include "text/byte_text.h"

namespace marrowleaf {

namespace {

constexpr std::string_view kEntrySeparator = ";";
constexpr std::string_view kJoin = "; ";
constexpr std::string_view kDeletedMark = "=deleted";

// The entries of a cookie text whose spaces are already removed. An empty
// piece (from ";;", a leading or a trailing ";") is no cookie and is
// skipped, so the merged text never holds an empty entry.
TextArray SplitEntries(std::string_view cookies) {
  TextArray entries;
  for (std::string& piece : SplitAll(cookies, kEntrySeparator)) {
    if (!piece.empty()) entries.push_back(std::move(piece));
  }
  return entries;
}

}  // namespace

std::string MergeCookies(std::string_view requestCookies,
                         std::string_view responseCookies) {
  TextArray merged = SplitEntries(RemoveSpaces(responseCookies));
  for (std::string& entry : SplitEntries(RemoveSpaces(requestCookies))) {
    // HasCookieNamed checks the merged list as it grows: of several request
    // entries with one name, only the first can be taken.
    if (!HasCookieNamed(merged, CookieName(entry))) merged.push_back(std::move(entry));
  }
  std::string text;
  for (const std::string& entry : merged) {
    if (entry.ends_with(kDeletedMark)) continue;
    text.append(entry);
    text.append(kJoin);
  }
  if (!text.empty()) text.resize(text.size() - kJoin.size());
  return RemoveDuplicateItems(text, kJoin, true);
}

std::string CookieName(std::string_view entry) {
  return TrimSpaces(entry.substr(0, entry.find('=')));
}

bool HasCookieNamed(const TextArray& entries, std::string_view name) {
  for (const std::string& entry : entries) {
    if (CookieName(entry) == name) return true;
  }
  return false;
}

}  // namespace marrowleaf
