/*
 * Turns a rule's key=value settings into RuleSettings, edits and checks such lists, and converts
 * them to and from LF-joined text. Keys are stored in GBK, and each lookup converts the UTF-8
 * constant to GBK before comparing bytes. Values pass through as GBK bytes, apart from trimming
 * where a cap, the same-chapter expression or a switch is read.
 */
#include "download/rule_settings.h"

#include <algorithm>
#include <charconv>

#include "text/byte_text.h"
#include "text/gbk.h"

namespace marrowleaf {

namespace {

// Only a whole decimal number after trimming counts; trailing characters, a failed or overflowing
// parse, zero and negatives give `fallback`. For example " 30 " gives 30, "0" or "3x" gives the
// fallback, and "5000" is clamped to kMaxPageCap, 1000.
int CapValue(std::string_view gbk_value, int fallback) {
  std::string trimmed = TrimSpaces(gbk_value);
  int cap = 0;
  auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), cap);
  if (error != std::errc() || end != trimmed.data() + trimmed.size() || cap < 1) return fallback;
  return std::min(cap, kMaxPageCap);
}

// An exact byte comparison: case and surrounding spaces in the stored key matter.
bool KeyIs(const RuleSetting& setting, std::string_view utf8_key) {
  return setting.key == Utf8ToGbk(utf8_key);
}

}  // namespace

// Settings are read in order, so a later duplicate of a single-valued key overrides an earlier
// one. Purges instead pile up in order.
RuleSettings ReadRuleSettings(const std::vector<RuleSetting>& settings) {
  RuleSettings read;
  for (const RuleSetting& setting : settings) {
    if (KeyIs(setting, kChapterNextKey)) {
      read.chapter_next = setting.value;
    } else if (KeyIs(setting, kSameChapterKey)) {
      std::string value = TrimSpaces(setting.value);
      // A blank value falls back to the built-in test rather than to an empty expression.
      read.same_chapter = value.empty() ? std::string(kSameChapterAuto) : value;
    } else if (KeyIs(setting, kChapterPageCapKey)) {
      read.chapter_page_cap = CapValue(setting.value, kDefaultChapterPageCap);
    } else if (KeyIs(setting, kCatalogNextKey)) {
      read.catalog_next = setting.value;
    } else if (KeyIs(setting, kCatalogPagesKey)) {
      read.catalog_pages = setting.value;
    } else if (KeyIs(setting, kCatalogPageCapKey)) {
      read.catalog_page_cap = CapValue(setting.value, kDefaultCatalogPageCap);
    } else if (KeyIs(setting, kPurgeKey)) {
      // An empty purge expression is skipped.
      if (!setting.value.empty()) read.purges.push_back(setting.value);
    } else if (KeyIs(setting, kCleanTextKey)) {
      read.clean_text = SwitchIsOn(setting.value);
    }
  }
  return read;
}

const std::string* FindSetting(const std::vector<RuleSetting>& settings,
                               std::string_view utf8_key) {
  for (const RuleSetting& setting : settings) {
    if (KeyIs(setting, utf8_key)) return &setting.value;
  }
  return nullptr;
}

// With the key present and a value given, the first match is overwritten and every later match is
// erased. With an empty value, the erase starts at the first match and removes them all. With the
// key absent and a value given, a new setting is appended. With the key absent and no value, the
// erase range is empty and nothing changes.
void PutSetting(std::vector<RuleSetting>* settings, std::string_view utf8_key,
                std::string gbk_value) {
  auto first = std::find_if(settings->begin(), settings->end(),
                            [&](const RuleSetting& s) { return KeyIs(s, utf8_key); });
  if (first != settings->end() && !gbk_value.empty()) {
    first->value = std::move(gbk_value);
    ++first;
  } else if (!gbk_value.empty()) {
    settings->push_back({Utf8ToGbk(utf8_key), std::move(gbk_value)});
    return;
  }
  settings->erase(std::remove_if(first, settings->end(),
                                 [&](const RuleSetting& s) { return KeyIs(s, utf8_key); }),
                  settings->end());
}

// Only the first offending setting is reported. The message is UTF-8, with the key converted from
// GBK so it can be shown.
std::string RuleSettingsProblem(const std::vector<RuleSetting>& settings) {
  const std::string tail = Utf8ToGbk("|规则尾");
  auto bad = [&](const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos || text.find(tail) != std::string::npos;
  };
  for (const RuleSetting& setting : settings) {
    std::string key = GbkToUtf8(setting.key);
    if (setting.key.empty() || setting.key.find('=') != std::string::npos || bad(setting.key)) {
      return "规则设置的名称无效：“" + key + "”（名称不能为空，不能含等号、换行或“|规则尾”）";
    }
    if (bad(setting.value)) {
      return "规则设置“" + key + "”的值含有换行或“|规则尾”，无法写入规则文件";
    }
  }
  return std::string();
}

// No trailing LF is added, and an empty list gives an empty text.
std::string FormatSettingLines(const std::vector<RuleSetting>& settings) {
  std::string text;
  for (const RuleSetting& setting : settings) {
    if (!text.empty()) text += '\n';
    text += setting.key + "=" + setting.value;
  }
  return text;
}

// The key ends at the first "=", so values may hold "=". Lines with no "=" or with an empty key
// are dropped, and a final LF adds no entry.
std::vector<RuleSetting> ParseSettingLines(std::string_view text) {
  std::vector<RuleSetting> settings;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    size_t equals = line.find('=');
    if (equals != 0 && equals != std::string_view::npos) {
      settings.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
    }
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return settings;
}

std::string SwitchValue(bool on) { return Utf8ToGbk(on ? "开" : "关"); }

bool SwitchIsOn(std::string_view gbk_value) {
  // AsciiLower touches only ASCII letters, so "ON" and "Yes" count as on. Any other value, empty
  // included, is off.
  std::string value = AsciiLower(TrimSpaces(gbk_value));
  return value == Utf8ToGbk("开") || value == Utf8ToGbk("是") || value == "1" || value == "on" ||
         value == "true" || value == "yes";
}

}  // namespace marrowleaf
