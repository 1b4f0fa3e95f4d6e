#include "text/byte_text.h"

#include <string.h>

#include <algorithm>
#include <vector>

namespace marrowleaf {

namespace {

// "#引号" in GBK; a literal in this UTF-8 file would hold its UTF-8 bytes.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";
constexpr std::string_view kFullWidthSpace = "\xA1\xA1";

// Length of the space at the front of `text`: 1 (ASCII), 2 (full-width) or 0.
size_t SpaceAt(std::string_view text) {
  if (!text.empty() && text.front() == ' ') return 1;
  if (text.starts_with(kFullWidthSpace)) return 2;
  return 0;
}

}  // namespace

namespace {

// Knuth-Morris-Pratt over ASCII-folded bytes: linear in both texts, where a
// naive case-blind scan takes text times needle on repetitive pages.
size_t FindFolded(std::string_view text, std::string_view needle) {
  std::vector<size_t> border(needle.size() + 1, 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && AsciiLower(needle[i]) != AsciiLower(needle[k])) k = border[k];
    if (AsciiLower(needle[i]) == AsciiLower(needle[k])) ++k;
    border[i + 1] = k;
  }
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && AsciiLower(text[i]) != AsciiLower(needle[k])) k = border[k];
    if (AsciiLower(text[i]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i + 1 - k;
  }
  return std::string_view::npos;
}

}  // namespace

// Longest needle searched byte by byte: the work per text byte stays bounded.
constexpr size_t kShortNeedle = 64;

size_t FindBytes(std::string_view text, std::string_view needle, size_t from,
                 bool ignoreCase) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.empty()) return from;
  std::string_view rest = text.substr(from);
  size_t hit;
  if (ignoreCase) {
    hit = FindFolded(rest, needle);
  } else if (needle.size() <= kShortNeedle) {
    // A short needle: memchr for its first byte, then a compare of at most
    // kShortNeedle bytes, so still linear in the text, and several times
    // cheaper than the two-way search on the markers rules hold.
    hit = rest.find(needle);
  } else {
    // glibc's memmem is the two-way search: linear whatever the needle.
    const void* found = memmem(rest.data(), rest.size(), needle.data(), needle.size());
    hit = found == nullptr ? std::string_view::npos
                           : static_cast<size_t>(static_cast<const char*>(found) - rest.data());
  }
  return hit == std::string_view::npos ? hit : from + hit;
}

int FindText(std::string_view text, std::string_view needle, int start,
             bool ignoreCase) {
  size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  size_t hit = FindBytes(text, needle, from, ignoreCase);
  return hit == std::string_view::npos ? -1 : static_cast<int>(hit + 1);
}

size_t FindWholeCharacters(std::string_view text, std::string_view needle) {
  size_t boundary = 0;
  for (size_t hit = FindBytes(text, needle); hit != std::string_view::npos;
       hit = FindBytes(text, needle, hit + 1)) {
    while (boundary < hit) boundary += GbkCharLength(text, boundary);
    if (boundary == hit) return hit;
  }
  return std::string_view::npos;
}

bool ContainsIgnoreCase(std::string_view text, std::string_view needle) {
  return FindBytes(text, needle, 0, true) != std::string_view::npos;
}

std::string TextBefore(std::string_view text, std::string_view delimiter,
                       int start, bool ignoreCase) {
  int found = FindText(text, delimiter, start < 1 ? 1 : start, ignoreCase);
  if (found < 0) return "";
  return std::string(text.substr(0, static_cast<size_t>(found - 1)));
}

std::string ReplaceAll(std::string_view text, std::string_view from,
                       std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = FindBytes(text, from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    result.append(text.substr(pos, hit - pos));
    result.append(to);
  }
  result.append(text.substr(pos));
  return result;
}

std::string ExpandQuotePlaceholder(std::string_view marker) {
  return ReplaceAll(marker, kQuotePlaceholder, "\"");
}

std::string TrimSpaces(std::string_view text) { return TrimSpacesAndBytes(text, ""); }

std::string TrimSpacesAndBytes(std::string_view text, std::string_view alsoTrim) {
  // Length of a trimmable character at the front of `rest`, or 0.
  auto trimmable = [&](std::string_view rest) -> size_t {
    if (size_t n = SpaceAt(rest)) return n;
    return !rest.empty() && alsoTrim.find(rest.front()) != std::string_view::npos ? 1 : 0;
  };
  while (size_t n = trimmable(text)) text.remove_prefix(n);
  // Walk whole characters so that a trail byte is never taken for a space.
  size_t keep = 0;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = trimmable(text.substr(i))) {
      i += n;
      continue;
    }
    i += GbkCharLength(text, i);
    keep = i;
  }
  return std::string(text.substr(0, keep));
}

std::string RemoveSpaces(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (size_t n = SpaceAt(text.substr(i))) {
      i += n;
      continue;
    }
    size_t length = GbkCharLength(text, i);
    result.append(text.substr(i, length));
    i += length;
  }
  return result;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  }
  return true;
}

size_t GbkCharLength(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) <= 0x80 || i + 1 >= text.size()) return 1;
  unsigned char trail = static_cast<unsigned char>(text[i + 1]);
  return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
}

}  // namespace marrowleaf
