// Placeholder until rule files land.
#include "rules/rule_files.h"

namespace marrowleaf {
std::string FormatRuleFile(const NovelRule&) { return ""; }
bool ParseRuleFile(std::string_view, NovelRule*) { return false; }
bool LoadRuleFile(const std::filesystem::path&, NovelRule*, std::string*) { return false; }
std::filesystem::path RuleFolder() { return {}; }
std::filesystem::path WriteRuleFile(const NovelRule&, const std::filesystem::path&,
                                    std::string*) {
  return {};
}
}  // namespace marrowleaf
