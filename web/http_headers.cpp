// Placeholder until header building and parsing land.
#include "web/http_headers.h"

namespace marrowleaf {
std::string BuildRequestHeaders(std::string_view, int, std::string_view) { return ""; }
std::string TextBefore(std::string_view, std::string_view, int, bool) { return ""; }
void ParseResponseHeaders(std::string_view, std::string_view, bool, std::string*,
                          std::string*, std::string*) {}
std::string HeaderValue(std::string_view, std::string_view) { return ""; }
}  // namespace marrowleaf
