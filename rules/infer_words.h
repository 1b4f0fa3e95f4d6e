// What chapter titles and link texts look like, for rule inference: GBK
// text as character codes, how alike two texts are, and the chapter number a
// text names.
#ifndef MARROWLEAF_RULES_INFER_WORDS_H_
#define MARROWLEAF_RULES_INFER_WORDS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf::infer {

// Does a piece of GBK markup show nothing (no character that is not blank)?
bool IsBlankText(std::string_view text);

// GBK text as character codes (a double-byte character is one code).
std::vector<unsigned> Characters(std::string_view text);

// Length of the longest common substring (in characters).
size_t LongestCommonSubstring(const std::vector<unsigned>& a, const std::vector<unsigned>& b);

// The longest common substring over the longer length: 1 for the same text;
// 0 for texts longer than 400 characters (never compared).
double Similarity(std::string_view a, std::string_view b);

// The chapter number a link text or title shows ("第12章", "第十二回",
// "12、", "Chapter 12", or "12" alone), or -1. *chapterish says whether it
// looks like a chapter's name (a number alone does not).
long ChapterNumber(std::string_view text, bool* chapterish);

// GBK `text` as an expression that matches exactly it. Line breaks and tabs
// are written as escapes, so the expression fits on a rule file's line.
std::string EscapeLiteral(std::string_view text);

}  // namespace marrowleaf::infer

#endif  // MARROWLEAF_RULES_INFER_WORDS_H_
