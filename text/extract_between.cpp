/*
 * Cuts the piece between two markers by expanding each marker's quote placeholder and then running
 * two forward byte searches, the second starting just past the head.
 */
#include "text/extract_between.h"

#include "text/byte_text.h"

namespace marrowleaf {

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
