// The settings a rule file may carry after its eight fields, read into their
// meanings. Every setting is optional: a rule without any downloads exactly
// as an eight-field rule always did.
#ifndef MARROWLEAF_DOWNLOAD_RULE_SETTINGS_H_
#define MARROWLEAF_DOWNLOAD_RULE_SETTINGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "download/novel_rule.h"

namespace marrowleaf {

// The keys (UTF-8; rule lines hold them in GBK).
inline constexpr std::string_view kChapterNextKey = "章节下页";
inline constexpr std::string_view kSameChapterKey = "同章地址";
inline constexpr std::string_view kChapterPageCapKey = "章节页上限";
inline constexpr std::string_view kCatalogNextKey = "目录下页";
inline constexpr std::string_view kCatalogPagesKey = "目录分页";
inline constexpr std::string_view kCatalogPageCapKey = "目录页上限";
inline constexpr std::string_view kPurgeKey = "净化";
inline constexpr std::string_view kCleanTextKey = "净化文本";

// The value of 同章地址 that asks for the built-in test.
inline constexpr std::string_view kSameChapterAuto = "auto";

inline constexpr int kDefaultChapterPageCap = 20;
inline constexpr int kDefaultCatalogPageCap = 100;
inline constexpr int kMaxPageCap = 1000;

struct RuleSettings {
  // Expression matching the link to a chapter's next page, searched in the
  // whole page (GBK); empty: chapters are one page.
  std::string chapter_next;
  // Expression a next page's address must match to belong to the same
  // chapter; "auto": the first page's address stem plus a page suffix.
  std::string same_chapter{kSameChapterAuto};
  int chapter_page_cap = kDefaultChapterPageCap;
  // Expression matching the link to the catalog's next page, or every link
  // to its other pages at once; both empty: the catalog is one page.
  std::string catalog_next;
  std::string catalog_pages;
  int catalog_page_cap = kDefaultCatalogPageCap;
  // Expressions whose matches are removed from each chapter's text (GBK).
  std::vector<std::string> purges;
  // The chapter text becomes plain text: paragraphs kept, markup dropped,
  // entities decoded.
  bool clean_text = false;

  bool PagedChapters() const { return !chapter_next.empty(); }
  bool PagedCatalog() const { return !catalog_next.empty() || !catalog_pages.empty(); }
};

// The settings of a rule's extra lines (GBK). Unknown keys are left out;
// a cap that is no whole number keeps its default.
RuleSettings ReadRuleSettings(const std::vector<RuleSetting>& settings);

// The value of the first setting named `utf8_key`, or nullptr.
const std::string* FindSetting(const std::vector<RuleSetting>& settings,
                               std::string_view utf8_key);

// Sets the (single) setting `utf8_key` to `gbk_value`, in place of the first
// one of that name (further ones go); an empty value removes it.
void PutSetting(std::vector<RuleSetting>* settings, std::string_view utf8_key,
                std::string gbk_value);

// Why a setting cannot go into a rule file (UTF-8, Chinese): a key that is
// empty or holds "=", or a key or value holding a line break or "|规则尾";
// empty when every setting can.
std::string RuleSettingsProblem(const std::vector<RuleSetting>& settings);

// Settings as one text to keep elsewhere (the bookshelf): "key=value" lines
// joined by LF, and back. Values never hold a line break.
std::string FormatSettingLines(const std::vector<RuleSetting>& settings);
std::vector<RuleSetting> ParseSettingLines(std::string_view text);

// The clean-text switch's words: "开" when on, "关" when off (GBK); and the
// switch a value stands for (开/是/1/on/true, letter case ignored).
std::string SwitchValue(bool on);
bool SwitchIsOn(std::string_view gbk_value);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_RULE_SETTINGS_H_
