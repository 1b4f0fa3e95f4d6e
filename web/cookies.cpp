#include "web/cookies.h"

#include "download/extract_between.h"

namespace marrowleaf {

namespace {

constexpr std::string_view kEntrySeparator = ";";
constexpr std::string_view kJoin = "; ";
constexpr std::string_view kDeletedMark = "=deleted";

// The pieces of `text` between occurrences of `delimiter` (non-empty), empty
// pieces included; the empty text is one empty piece.
TextArray SplitAll(std::string_view text, std::string_view delimiter) {
  TextArray pieces;
  for (size_t pos = 0;;) {
    size_t hit = text.find(delimiter, pos);
    pieces.emplace_back(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) break;
    pos = hit + delimiter.size();
  }
  return pieces;
}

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
    // The test sees the list as it grows: of several request entries with one
    // name, only the first can be taken.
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

int FindItem(const TextArray& items, std::string_view text) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == text) return static_cast<int>(i + 1);
  }
  return -1;
}

std::string RemoveDuplicateItems(std::string_view list,
                                 std::string_view delimiter, bool byDelimiter) {
  TextArray items;
  if (!byDelimiter) {
    SplitCharacters(list, &items);
  } else if (delimiter.empty()) {
    // Nothing to split at: the list is a single item.
    items.emplace_back(list);
  } else {
    items = SplitAll(list, delimiter);
  }
  TextArray seen;
  std::string result;
  for (std::string& item : items) {
    if (FindItem(seen, item) != -1) continue;
    result.append(item);
    result.append(delimiter);
    seen.push_back(std::move(item));
  }
  result.resize(result.size() >= delimiter.size() ? result.size() - delimiter.size() : 0);
  return result;
}

int SplitCharacters(std::string_view text, TextArray* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    size_t length = 1;
    if (i + 1 < text.size()) {
      unsigned char byte = static_cast<unsigned char>(text[i]);
      if (byte > 128 || (byte == '\r' && text[i + 1] == '\n')) length = 2;
    }
    out->emplace_back(text.substr(i, length));
    i += length;
  }
  return static_cast<int>(out->size());
}

}  // namespace marrowleaf
