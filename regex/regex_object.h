// RegexObject: one search with a regular expression over a GBK subject, and
// the readings of its outcome (matches, groups, byte positions, replacing).
// Nothing here raises or reports an error: a pattern that does not compile
// makes Search return false, and every reading then gives the empty text, 0
// or -1.
#ifndef MARROWLEAF_REGEX_REGEX_OBJECT_H_
#define MARROWLEAF_REGEX_REGEX_OBJECT_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "regex/regex_engine.h"

namespace marrowleaf {

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  RegexObject(const RegexObject&) = delete;
  RegexObject& operator=(const RegexObject&) = delete;

  // Compiles `pattern` and finds its matches in `subject`, discarding what an
  // earlier Search left. By default letters match regardless of case, "^"
  // and "$" match at every line, and every match is found; with `global`
  // false at most the first. With `quotePlaceholder`, each "#引号" in the
  // pattern stands for one double quote. True when the pattern compiled
  // (also when nothing matched); false otherwise, with no matches.
  bool Search(std::string_view pattern, std::string_view subject,
              bool caseSensitive = false, bool multiline = true,
              bool global = true, bool quotePlaceholder = false);

  // The pattern of the last Search after the placeholder expansion (also
  // when it did not compile); empty before the first Search.
  std::string GetPattern() const;

  // The last subject with the matches replaced by `replacement`, in which
  // "$1".."$9" stand for a group's text (a group that took no part: empty),
  // "$&" for the whole match and "$$" for "$"; everything else is literal,
  // including "$n" beyond the pattern's groups. Empty when the last Search
  // returned false or there was none.
  std::string ReplaceMatches(std::string_view replacement = "") const;

  // Number of matches of the last Search.
  int MatchCount() const;

  // Text of the 1-based `matchIndex`-th match, or empty when there is no
  // such match. *position (when given) receives the match's 0-based byte
  // offset in the subject, or -1 when there is no such match.
  std::string MatchText(int matchIndex, int* position = nullptr) const;

  // Text of the 1-based `groupIndex`-th group of the 1-based `matchIndex`-th
  // match; empty when there is no such match or group, or the group took no
  // part. *position (when given) receives the group's own 0-based byte
  // offset in the subject, or -1 in those cases (an empty group that took
  // part has an offset).
  std::string SubMatchText(int matchIndex, int groupIndex,
                           int* position = nullptr) const;

  // Number of groups of the first match (the pattern's group count), or 0
  // when there is no match.
  int SubMatchCount() const;

 private:
  const RegexMatch* Match(int matchIndex) const;

  bool searched_ = false;
  std::string pattern_;
  std::string subject_;
  std::unique_ptr<CompiledRegex> regex_;  // null when the pattern failed
  std::vector<RegexMatch> matches_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_REGEX_REGEX_OBJECT_H_
