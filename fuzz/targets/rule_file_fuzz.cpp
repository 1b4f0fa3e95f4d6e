// Reading rule files. Input: the file's bytes.
#include <string>

#include "fuzz/fuzz_input.h"
#include "rules/rule_files.h"

using namespace marrowleaf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  NovelRule sentinel;
  sentinel.CatalogAddress = "untouched";
  NovelRule rule = sentinel;
  if (!ParseRuleFile(bytes, &rule)) {
    FUZZ_CHECK(rule == sentinel);  // a file that is no rule file changes nothing
    return 0;
  }
  for (int k = 0; k < kRuleFieldCount; ++k) {
    const std::string& field = rule.Field(static_cast<RuleField>(k));
    FUZZ_CHECK(field.find('\n') == std::string::npos);
    FUZZ_CHECK(field.find('\0') == std::string::npos);
  }
  // What was read is written back and read again unchanged.
  NovelRule again;
  FUZZ_CHECK(ParseRuleFile(FormatRuleFile(rule), &again));
  FUZZ_CHECK(again == rule);
  return 0;
}
