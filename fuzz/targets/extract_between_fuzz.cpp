// ExtractBetween and the byte-text helpers beside it. Input: one flag byte
// (bit 0: ignore case; the rest picks the start position), then text, head
// and tail separated by FF FF.
#include <string>

#include "download/extract_between.h"
#include "fuzz/fuzz_input.h"

using namespace marrowleaf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t flags = fuzz::TakeFlags(&data, &size);
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 3);
  std::string_view text = parts[0], head = parts[1], tail = parts[2];
  bool ignore_case = flags & 1;
  // Start positions from -1 to just past the end, the interesting ones.
  int start = static_cast<int>(flags >> 1) % static_cast<int>(text.size() + 3) - 1;

  std::string piece = ExtractBetween(text, head, tail, start, ignore_case);
  FUZZ_CHECK(piece.size() <= text.size());
  if (!ignore_case && !piece.empty()) {
    // The piece lies between the expanded markers in the text itself.
    std::string head_bytes = ExpandQuotePlaceholder(head);
    std::string tail_bytes = ExpandQuotePlaceholder(tail);
    FUZZ_CHECK(text.find(head_bytes + piece + tail_bytes) != std::string_view::npos);
    FUZZ_CHECK(piece.find(tail_bytes) == std::string::npos || tail_bytes.empty());
  }

  int found = FindText(text, head, start, ignore_case);
  FUZZ_CHECK(found == -1 || (found >= 1 && static_cast<size_t>(found) <= text.size() + 1));
  if (found > 0 && !ignore_case) {
    FUZZ_CHECK(text.substr(static_cast<size_t>(found - 1), head.size()) == head);
    FUZZ_CHECK(found >= start);
  }

  if (!head.empty()) {
    std::string replaced = ReplaceAll(text, head, tail);
    if (head == tail) FUZZ_CHECK(replaced == text);
    // Every occurrence goes, so putting them back gives the text again when
    // the replacement cannot be mistaken for anything else.
    if (tail.size() == 1 && text.find(tail) == std::string_view::npos &&
        head.find(tail) == std::string_view::npos) {
      FUZZ_CHECK(ReplaceAll(replaced, tail, head) == text);
    }
  }

  std::string trimmed = TrimSpaces(text);
  FUZZ_CHECK(text.find(trimmed) != std::string_view::npos);
  FUZZ_CHECK(TrimSpaces(trimmed) == trimmed);
  std::string without = RemoveSpaces(text);
  FUZZ_CHECK(without.size() <= text.size());
  FUZZ_CHECK(RemoveSpaces(without) == without);
  return 0;
}
