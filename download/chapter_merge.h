// Joining the pages of a chapter over several pages into one text.
#ifndef MARROWLEAF_DOWNLOAD_CHAPTER_MERGE_H_
#define MARROWLEAF_DOWNLOAD_CHAPTER_MERGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// The title without a trailing page indicator: "(第1/3页)", "（1/2）",
// "第2页", "[1/3]" (white space around it too). A number alone in
// brackets, "（4）", is left: it is as often part of the title itself.
// Texts are GBK.
std::string WithoutPageIndicator(std::string_view title);
std::string WithoutUtf8PageIndicator(std::string_view title);

// The texts cut from a chapter's pages, in order, joined by CR LF into one.
// From every page after the first, a leading copy of the title (with or
// without a page indicator, "（2）" included) is dropped; from every page,
// prompts to read on ("本章未完，点击下一页继续阅读") are dropped. Texts GBK.
std::string MergePageTexts(const std::vector<std::string>& pieces, std::string_view title);

// The same for UTF-8 texts and title.
std::string MergeUtf8PageTexts(const std::vector<std::string>& pieces, std::string_view title);

}  // namespace marrowleaf

#endif  // MARROWLEAF_DOWNLOAD_CHAPTER_MERGE_H_
