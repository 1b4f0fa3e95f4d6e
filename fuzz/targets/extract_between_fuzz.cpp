// ExtractBetween and the byte-text helpers beside it. Input: one flag byte
// (bit 0: ignore case; the rest picks the start position), then text, head
// and tail separated by FF FF.
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/byte_text.h"
#include "text/extract_between.h"

using namespace marrowleaf;

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

// The same cut, done the plain way on copies in which letter case no
// longer matters when it should not.
std::string Reference(std::string_view text, std::string_view head, std::string_view tail,
                      int start, bool ignoreCase) {
  std::string h = ExpandQuotePlaceholder(head), t = ExpandQuotePlaceholder(tail);
  std::string searched(text);
  if (ignoreCase) {
    searched = Lower(text);
    h = Lower(h);
    t = Lower(t);
  }
  size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
  if (from > searched.size()) return "";
  size_t at = searched.find(h, from);
  if (at == std::string::npos) return "";
  at += h.size();
  if (t.empty()) return std::string(text.substr(at));
  size_t end = searched.find(t, at);
  if (end == std::string::npos) return "";
  return std::string(text.substr(at, end - at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t flags = fuzz::TakeFlags(&data, &size);
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 3);
  std::string_view text = parts[0], head = parts[1], tail = parts[2];
  bool ignore_case = flags & 1;
  // Start positions from -1 to just past the end, the interesting ones.
  int start = static_cast<int>(flags >> 1) % static_cast<int>(text.size() + 3) - 1;

  std::string piece = ExtractBetween(text, head, tail, start, ignore_case);
  FUZZ_CHECK(piece.size() <= text.size());
  FUZZ_CHECK(piece == Reference(text, head, tail, start, ignore_case));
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
