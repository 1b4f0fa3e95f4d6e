// The rule set that drives a download: eight GBK texts in a fixed order,
// and the settings beyond them (rule-file lines after the eighth).
#ifndef MARROWLEAF_DOWNLOAD_NOVEL_RULE_H_
#define MARROWLEAF_DOWNLOAD_NOVEL_RULE_H_

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// The fields in their fixed order (the order of the window and rule files).
enum class RuleField {
  CatalogAddress = 0,
  CatalogHead,
  CatalogTail,
  LinkPattern,
  TitleHead,
  TitleTail,
  ContentHead,
  ContentTail,
};
inline constexpr int kRuleFieldCount = 8;

// The field's label as the window shows it (UTF-8): 目录地址, 目录头, 目录尾,
// 正则式, 标题头, 标题尾, 内容头, 内容尾. Messages name a field by it.
constexpr std::string_view RuleFieldLabel(RuleField f) {
  constexpr std::string_view kLabels[kRuleFieldCount] = {
      "目录地址", "目录头", "目录尾", "正则式", "标题头", "标题尾", "内容头", "内容尾"};
  return kLabels[static_cast<int>(f)];
}

// One setting after the eight fields: a "key=value" line of a rule file
// (GBK). Keys this program does not know are kept as they came.
struct RuleSetting {
  std::string key;
  std::string value;
  bool operator==(const RuleSetting&) const = default;
};

struct NovelRule {
  std::string CatalogAddress;
  std::string CatalogHead;
  std::string CatalogTail;
  std::string LinkPattern;
  std::string TitleHead;
  std::string TitleTail;
  std::string ContentHead;
  std::string ContentTail;
  std::vector<RuleSetting> settings;  // in file order; a key may repeat

  std::string& Field(RuleField f);
  const std::string& Field(RuleField f) const;
  bool operator==(const NovelRule&) const = default;
};

inline std::string& NovelRule::Field(RuleField f) {
  std::array<std::string*, kRuleFieldCount> fields = {
      &CatalogAddress, &CatalogHead, &CatalogTail, &LinkPattern,
      &TitleHead,      &TitleTail,   &ContentHead, &ContentTail};
  return *fields[static_cast<int>(f)];
}

inline const std::string& NovelRule::Field(RuleField f) const {
  return const_cast<NovelRule*>(this)->Field(f);
}

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_NOVEL_RULE_H_
