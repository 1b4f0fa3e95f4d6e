// The one piece of code that compiles and runs regular expressions. Patterns
// and subjects are GBK texts; matching runs on their Unicode form (PCRE2,
// 16-bit UTF mode), so a match never starts inside a double-byte character,
// and results come back as GBK with byte offsets into the GBK subject.
//
// The dialect: \w, \d, \s and \b are ASCII only; "." is any character but
// LF; only LF ends a line for "^"/"$" with multiline, and without it "$"
// matches at the very end only; \uhhhh and \xhh escapes; lazy quantifiers;
// groups numbered from 1 by their opening parentheses. After an empty match the scan first
// tries a non-empty match at the same place, then moves one character on.
// Malformed GBK never fails: a bad byte is one character of its own.
#ifndef MARROWLEAF_REGEX_REGEX_ENGINE_H_
#define MARROWLEAF_REGEX_REGEX_ENGINE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marrowleaf {

struct RegexOptions {
  bool ignoreCase = false;  // letters regardless of case
  bool multiline = false;   // ^ and $ at every line
  bool global = true;       // every match, left to right; else the first
};

struct RegexGroup {
  bool matched = false;     // false: the group took no part (text empty)
  std::string text;         // GBK
  size_t byteOffset = 0;    // 0-based, in the GBK subject
};

struct RegexMatch {
  std::string text;         // GBK
  size_t byteOffset = 0;    // 0-based, in the GBK subject
  size_t charIndex = 0;     // 0-based, in UTF-16 units
  std::vector<RegexGroup> groups;  // groups[0] is group 1
};

class CompiledRegex {
 public:
  // Null when the pattern does not compile; *error then says why (may be null).
  static std::unique_ptr<CompiledRegex> Compile(std::string_view gbkPattern,
                                                const RegexOptions& options,
                                                std::string* error = nullptr);
  ~CompiledRegex();
  CompiledRegex(const CompiledRegex&) = delete;
  CompiledRegex& operator=(const CompiledRegex&) = delete;

  // All matches in order of position (only the first unless global). Texts
  // are the subject's own bytes. A subject of 1 GiB or more gives none.
  // When the engine stops with an error (a match, depth or heap limit, no
  // memory) the matches found before it are kept, unless `engineError` is
  // given: then none are returned and *engineError says what stopped it
  // (GBK); it is left alone when the scan ends normally.
  // Safe to call from several threads at once.
  std::vector<RegexMatch> FindAll(std::string_view gbkSubject,
                                  std::string* engineError = nullptr) const;

  // The matches FindAll would return, handed to `visit` one at a time in
  // order and never all held at once; the scan ends early when `visit`
  // returns false. Returns false when the engine stopped with an error (a
  // limit, no memory) or the subject is too long; *engineError (may be null)
  // then says what (GBK). Safe to call from several threads at once.
  bool ForEachMatch(std::string_view gbkSubject,
                    const std::function<bool(const RegexMatch&)>& visit,
                    std::string* engineError = nullptr) const;

  // The subject with matches replaced; in `replacement` "$1".."$9" stand for
  // a group's text (empty when it took no part), "$&" for the match, "$$"
  // for "$"; anything else, "$n" beyond the group count included, is
  // literal. Bytes outside the matches are kept as they are.
  std::string Replace(std::string_view gbkSubject,
                      std::string_view replacement) const;

  // Number of capturing groups in the pattern.
  int GroupCount() const;

 private:
  struct Impl;
  explicit CompiledRegex(std::unique_ptr<Impl> impl);
  // Runs the pattern over `units`, handing each match's unit positions
  // (begin, end of the match, then of each group; UINT32_MAX for a group that
  // took no part) to `found` until it returns false. Returns 0, or the
  // engine's error code when it stopped with one.
  int Scan(std::u16string_view units,
           const std::function<bool(const uint32_t* spans)>& found) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_REGEX_REGEX_ENGINE_H_
