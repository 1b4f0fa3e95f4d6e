// The expression engine: compile a pattern, find every match, replace.
// Input: one flag byte (bit 0 ignore case, bit 1 multiline, bit 2 first
// match only), then pattern, subject and replacement separated by FF FF.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "regex/regex_engine.h"

using namespace marrowleaf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t flags = fuzz::TakeFlags(&data, &size);
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 3);
  std::string_view pattern = parts[0], subject = parts[1], replacement = parts[2];
  RegexOptions options{.ignoreCase = (flags & 1) != 0,
                       .multiline = (flags & 2) != 0,
                       .global = (flags & 4) == 0};

  std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(pattern, options);
  if (!regex) return 0;
  std::vector<RegexMatch> matches = regex->FindAll(subject);
  if (!options.global) FUZZ_CHECK(matches.size() <= 1);
  size_t previous_end = 0;
  for (const RegexMatch& match : matches) {
    // Every match is a piece of the subject, in order, without overlaps.
    FUZZ_CHECK(match.byteOffset <= subject.size());
    FUZZ_CHECK(match.text.size() <= subject.size() - match.byteOffset);
    FUZZ_CHECK(subject.substr(match.byteOffset, match.text.size()) == match.text);
    FUZZ_CHECK(match.byteOffset >= previous_end);
    previous_end = match.byteOffset + match.text.size();
    FUZZ_CHECK(match.groups.size() == static_cast<size_t>(regex->GroupCount()));
    for (const RegexGroup& group : match.groups) {
      if (!group.matched) {
        FUZZ_CHECK(group.text.empty());
        continue;
      }
      FUZZ_CHECK(group.byteOffset <= subject.size());
      FUZZ_CHECK(group.text.size() <= subject.size() - group.byteOffset);
      FUZZ_CHECK(subject.substr(group.byteOffset, group.text.size()) == group.text);
    }
  }
  // The first match is the same whether the others are sought or not.
  RegexOptions other = options;
  other.global = !options.global;
  std::unique_ptr<CompiledRegex> twin = CompiledRegex::Compile(pattern, other);
  FUZZ_CHECK(twin != nullptr);
  std::vector<RegexMatch> twin_matches = twin->FindAll(subject);
  FUZZ_CHECK(twin_matches.empty() == matches.empty());
  if (!matches.empty()) {
    FUZZ_CHECK(twin_matches[0].byteOffset == matches[0].byteOffset);
    FUZZ_CHECK(twin_matches[0].text == matches[0].text);
  }

  std::string replaced = regex->Replace(subject, replacement);
  if (matches.empty()) FUZZ_CHECK(replaced == subject);
  return 0;
}
