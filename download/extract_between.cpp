#include "download/extract_between.h"

#include <algorithm>

namespace marrowleaf {

namespace {

// "#引号" in GBK; a literal in this UTF-8 file would hold its UTF-8 bytes.
constexpr std::string_view kQuotePlaceholder = "#\xD2\xFD\xBA\xC5";
constexpr std::string_view kFullWidthSpace = "\xA1\xA1";

unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Length of the space at the front of `text`: 1 (ASCII), 2 (full-width) or 0.
size_t SpaceAt(std::string_view text) {
  if (!text.empty() && text.front() == ' ') return 1;
  if (text.starts_with(kFullWidthSpace)) return 2;
  return 0;
}

// Length of the GBK character at byte i: 2 for a lead byte above 0x80
// followed by a trail byte (0x40-0xFE but 0x7F), else 1, so that a lone lead
// byte never swallows the space or line break after it.
size_t CharLength(std::string_view text, size_t i) {
  if (static_cast<unsigned char>(text[i]) <= 0x80 || i + 1 >= text.size()) return 1;
  unsigned char trail = static_cast<unsigned char>(text[i + 1]);
  return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
}

}  // namespace

std::string ExpandQuotePlaceholder(std::string_view marker) {
  return ReplaceAll(marker, kQuotePlaceholder, "\"");
}

int FindText(std::string_view text, std::string_view needle, int start,
             bool ignoreCase) {
  size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  if (from > text.size() || needle.size() > text.size() - from) return -1;
  size_t hit;
  if (!ignoreCase) {
    hit = text.find(needle, from);
  } else {
    auto same = [](char x, char y) {
      return LowerAscii(static_cast<unsigned char>(x)) ==
             LowerAscii(static_cast<unsigned char>(y));
    };
    auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                          needle.begin(), needle.end(), same);
    hit = it == text.end() && !needle.empty() ? std::string_view::npos
                                              : static_cast<size_t>(it - text.begin());
  }
  return hit == std::string_view::npos ? -1 : static_cast<int>(hit + 1);
}

std::string ReplaceAll(std::string_view text, std::string_view from,
                       std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  for (size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    result.append(text.substr(pos, hit - pos));
    result.append(to);
  }
  result.append(text.substr(pos));
  return result;
}

std::string TrimSpaces(std::string_view text) { return TrimSpacesAnd(text, ""); }

std::string TrimSpacesAnd(std::string_view text, std::string_view alsoTrim) {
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
    i += CharLength(text, i);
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
    size_t length = CharLength(text, i);
    result.append(text.substr(i, length));
    i += length;
  }
  return result;
}

std::string ExtractBetween(std::string_view text, std::string_view head,
                           std::string_view tail, int start, bool ignoreCase) {
  std::string expanded_head = ExpandQuotePlaceholder(head);
  std::string expanded_tail = ExpandQuotePlaceholder(tail);
  int search_from = start < 1 ? 1 : start;
  int head_pos = FindText(text, expanded_head, search_from, ignoreCase);
  if (head_pos < 0) return "";
  size_t region_start = static_cast<size_t>(head_pos - 1) + expanded_head.size();
  if (expanded_tail.empty()) return std::string(text.substr(region_start));
  int tail_pos = FindText(text, expanded_tail, static_cast<int>(region_start + 1),
                          ignoreCase);
  if (tail_pos < 0) return "";
  return std::string(
      text.substr(region_start, static_cast<size_t>(tail_pos - 1) - region_start));
}

}  // namespace marrowleaf
