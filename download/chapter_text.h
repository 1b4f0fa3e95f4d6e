// What a rule's settings do to a chapter's text once it is cut: the clean
// text switch and the removal expressions.
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_TEXT_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "download/novel_file.h"
#include "download/rule_settings.h"

namespace marrowleaf {

// Every match of `gbk_pattern` removed from the GBK `text`; the text as it
// was when the expression does not compile or the engine stops. *removed
// (may be null) receives the texts removed, in order.
std::string RemoveMatches(std::string_view text, std::string_view gbk_pattern,
                          std::vector<std::string>* removed = nullptr);

// Plain text of a piece of UTF-8 markup: the paragraphs a reader sees, one a
// line (CR LF between), each indented by two full-width spaces; every tag,
// script and style dropped, character references decoded, blank lines gone.
std::string CleanText(std::string_view utf8_html);

// Applies the settings to a cut chapter (GBK and UTF-8 forms alike): clean
// text when switched on, then every removal expression. Nothing changes
// for a rule without settings.
void ApplyTextSettings(const RuleSettings& settings, NovelChapter* chapter);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_TEXT_H_
