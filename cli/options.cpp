#include "cli/options.h"

#include <charconv>
#include <system_error>

namespace marrowleaf::cli {

bool TakeOptionValue(int argc, char** argv, int* i, std::string_view name,
                     std::string_view* value, bool* has_value) {
  std::string_view arg = argv[*i];
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
      arg[name.size()] == '=') {
    *value = arg.substr(name.size() + 1);
    *has_value = true;
    return true;
  }
  if (arg != name) return false;
  if (*i + 1 < argc) {
    *value = argv[++*i];
    *has_value = true;
  }
  return true;
}

bool ParseCount(std::string_view text, int low, int high, int* value) {
  int parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || parsed < low ||
      parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}

}  // namespace marrowleaf::cli
