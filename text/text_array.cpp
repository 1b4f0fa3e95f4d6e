/*
 * Text-array helpers: splitting at a delimiter or into one- or two-byte characters, 1-based
 * lookup, and duplicate removal, which picks one of the two splitters and uses FindItem as its
 * seen test.
 */
#include "text/text_array.h"

namespace marrowleaf {

TextArray SplitAll(std::string_view text, std::string_view delimiter) {
  TextArray pieces;
  for (size_t pos = 0;;) {
    size_t hit = text.find(delimiter, pos);
    // On the last piece hit is npos, so hit - pos wraps and substr clamps it to the rest: "a;;b"
    // at ";" gives "a", "", "b".
    pieces.emplace_back(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) break;
    pos = hit + delimiter.size();
  }
  return pieces;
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
  // Each kept item was followed by the delimiter, so one trailing copy is cut: "abcabc" with ","
  // builds "a,b,c," and returns "a,b,c"; no items gives an empty result.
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
