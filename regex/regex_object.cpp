/*
 * Search resets all state, stores the pattern (optionally expanded) and the subject, compiles them
 * and keeps every match at once. Every reader afterwards works from the stored matches, and
 * ReplaceMatches runs the compiled regex again over the stored subject. A failed compile leaves
 * regex_ null and matches_ empty, which is what makes the readers return empty text, 0 or -1.
 */
#include "regex/regex_object.h"

#include <climits>

#include "text/byte_text.h"

namespace marrowleaf {

RegexObject::RegexObject() = default;

RegexObject::~RegexObject() = default;

bool RegexObject::Search(std::string_view pattern, std::string_view subject,
                         bool caseSensitive, bool multiline, bool global,
                         bool quotePlaceholder) {
  // Cleared before compiling, so a failure cannot leave a regex or matches from the earlier Search
  // behind.
  regex_.reset();
  matches_.clear();
  searched_ = true;
  pattern_ = quotePlaceholder ? ExpandQuotePlaceholder(pattern) : std::string(pattern);
  subject_ = std::string(subject);
  RegexOptions options;
  // The public flag says case-sensitive while the engine's says ignore-case, hence the negation.
  options.ignoreCase = !caseSensitive;
  options.multiline = multiline;
  options.global = global;
  regex_ = CompiledRegex::Compile(pattern_, options);
  if (!regex_) return false;
  // FindAll runs over the stored copy, so the offsets refer to the same bytes that ReplaceMatches
  // later works on.
  matches_ = regex_->FindAll(subject_);
  return true;
}

std::string RegexObject::GetPattern() const { return searched_ ? pattern_ : ""; }

std::string RegexObject::ReplaceMatches(std::string_view replacement) const {
  if (!regex_) return "";
  return regex_->Replace(subject_, replacement);
}

int RegexObject::MatchCount() const {
  // Clamped so that a count beyond int's range cannot wrap to a negative number.
  return matches_.size() > INT_MAX ? INT_MAX : static_cast<int>(matches_.size());
}

// Maps the public 1-based index onto matches_. 0, negatives and indexes past the end give null,
// which the callers turn into empty text and -1.
const RegexMatch* RegexObject::Match(int matchIndex) const {
  if (matchIndex < 1 || static_cast<size_t>(matchIndex) > matches_.size()) {
    return nullptr;
  }
  return &matches_[static_cast<size_t>(matchIndex - 1)];
}

std::string RegexObject::MatchText(int matchIndex, int* position) const {
  const RegexMatch* match = Match(matchIndex);
  if (position) *position = match ? static_cast<int>(match->byteOffset) : -1;
  return match ? match->text : "";
}

std::string RegexObject::SubMatchText(int matchIndex, int groupIndex,
                                      int* position) const {
  const RegexMatch* match = Match(matchIndex);
  const RegexGroup* group = nullptr;
  if (match && groupIndex >= 1 &&
      static_cast<size_t>(groupIndex) <= match->groups.size()) {
    group = &match->groups[static_cast<size_t>(groupIndex - 1)];
    // A group that took no part is treated like a missing one and gets position -1; an empty group
    // that did take part keeps its offset.
    if (!group->matched) group = nullptr;
  }
  if (position) *position = group ? static_cast<int>(group->byteOffset) : -1;
  return group ? group->text : "";
}

int RegexObject::SubMatchCount() const {
  // Read from the first match, so this is 0 when nothing matched even if the pattern has groups.
  return matches_.empty() ? 0 : static_cast<int>(matches_.front().groups.size());
}

}  // namespace marrowleaf
