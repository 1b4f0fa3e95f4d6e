// Rule files: eight CR LF-separated GBK lines "规则头|" + field + "|规则尾" in
// rule order, then one line "规则头|" + key + "=" + value + "|规则尾" for each
// further setting, no line break after the last. Readers that know only the
// eight fields ignore the lines after them.
#ifndef MARROWLEAF_RULES_RULE_FILES_H_
#define MARROWLEAF_RULES_RULE_FILES_H_

#include <filesystem>
#include <string>
#include <string_view>

#include "download/novel_rule.h"

namespace marrowleaf {

// The bytes of a rule file for `rule` (126 bytes for an empty set). Only a
// rule that passes CheckFieldsForRuleFile loads back as it was.
std::string FormatRuleFile(const NovelRule& rule);

// Does every field of `rule` fit on its line of a rule file, so that the
// file loads back to exactly `rule`? A field may not hold a line break (CR
// or LF), a zero byte or "|规则尾" (GBK); nor may a setting of the lines after
// the eighth (RuleSettingsProblem). When one does, returns false and sets
// *field (may be null) to the first such field (left alone for a setting) and
// *error (may be null) to a sentence naming it and saying why, in UTF-8 Chinese.
bool CheckFieldsForRuleFile(const NovelRule& rule, std::string* error = nullptr,
                     RuleField* field = nullptr);

// Reads a rule file's bytes. Returns false, leaving *rule alone, when no line
// holds a rule line; otherwise sets all eight fields (missing lines give
// empty fields) and the settings of the rule lines after the eighth (lines
// without a key are skipped). Lines end in CR LF or a lone LF; a UTF-8 file is converted
// to GBK first.
bool ParseRuleFile(std::string_view bytes, NovelRule* rule);

// Why a rule file could not be loaded.
enum class RuleFileFailure {
  kUnreadable,   // the file cannot be opened or read
  kNotRuleFile,  // it holds no rule line, or is far too large for one
};

// Reads and parses a file. False when it cannot be read or is no rule file;
// *error (may be null) then says which, in UTF-8, and *failure (may be null)
// names the case.
bool LoadRuleFile(const std::filesystem::path& file, NovelRule* rule,
                  std::string* error = nullptr, RuleFileFailure* failure = nullptr);

// The folder rule files are written to: the program's own folder when it is
// writable, otherwise $XDG_DATA_HOME/marrowleaf/rules (created on demand).
std::filesystem::path RuleFolder();

// Writes `rule` to `path`, which must not exist: a file there is never
// replaced. False on failure, with *error (may be null) saying why in UTF-8
// and *exists (may be null) whether the name was taken.
bool WriteNewRuleFile(const NovelRule& rule, const std::filesystem::path& path,
                      std::string* error, bool* exists = nullptr);

// Writes `rule` to a new file "规则文本_N.txt" (N from 10000 to 99999, drawn
// again while the name exists) in `folder`. Returns the path written, or an
// empty path on failure with *error (may be null) saying why, in UTF-8. A
// rule that fails CheckFieldsForRuleFile is refused before any file is created,
// with that function's sentence as the error.
std::filesystem::path WriteRuleFile(const NovelRule& rule,
                                    const std::filesystem::path& folder,
                                    std::string* error = nullptr);

}  // namespace marrowleaf

#endif  // MARROWLEAF_RULES_RULE_FILES_H_
