// Removal lines for an inferred rule: the advertising and watermark lines a
// site puts into every chapter's text, found on the sample chapters as the
// reader would get them (clean text), and written as expressions that remove
// only them.
#ifndef MARROWLEAF_RULES_INFER_PURGE_H_
#define MARROWLEAF_RULES_INFER_PURGE_H_

#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

// The removal expressions (GBK) for the sample chapters' clean texts (UTF-8,
// one paragraph a line): a known advertising shape, or a short line that
// recurs word for word on different chapters and does not read as story
// text. Each is proposed only when it matches on at least two samples, and
// never when one of its matches is long or reads as prose. Samples with the
// same text count once.
std::vector<std::string> ProposeRemovals(const std::vector<std::string>& clean_texts);

// Does a line of clean text (UTF-8) read as story text: long, or a sentence
// of dialogue or narration rather than a notice?
bool LooksLikeStory(std::string_view utf8_line);

}  // namespace marrowleaf

#endif  // MARROWLEAF_RULES_INFER_PURGE_H_
