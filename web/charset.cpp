// Placeholder until page decoding lands.
#include "web/charset.h"

namespace marrowleaf {
std::string DecodePageText(std::string_view, std::string_view pageText, std::string_view) {
  return std::string(pageText);
}
std::string DeclaredCharset(std::string_view) { return ""; }
}  // namespace marrowleaf
