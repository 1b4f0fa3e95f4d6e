// Placeholder until cookie merging lands.
#include "web/cookies.h"

namespace marrowleaf {
std::string MergeCookies(std::string_view, std::string_view) { return ""; }
std::string CookieName(std::string_view) { return ""; }
bool HasCookieNamed(const TextArray&, std::string_view) { return false; }
int FindItem(const TextArray&, std::string_view) { return -1; }
std::string RemoveDuplicateItems(std::string_view, std::string_view, bool) { return ""; }
int SplitCharacters(std::string_view, TextArray* out) { out->clear(); return 0; }
}  // namespace marrowleaf
