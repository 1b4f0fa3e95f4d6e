#include "regex/regex_engine.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <utility>

#include "regex/unit_offsets.h"
#include "text/gbk.h"

namespace marrowleaf {

namespace {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const {
    pcre2_compile_context_free(context);
  }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;
using CompileContextPtr =
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter>;

PCRE2_SPTR Units(std::u16string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.data());
}

// The subject in the form the matcher reads, with the way back to the GBK
// subject: Offset(i) is the byte offset of the character that produced unit
// i, and Offset(length) is the subject's length. The conversion is the same
// "GBK" table as text/gbk.h; malformed bytes become U+FFFD and keep their own
// offsets. Buffers are left uninitialised: the conversion fills them.
struct Subject {
  std::unique_ptr<char16_t[]> units;
  size_t length = 0;
  UnitOffsets offsets;

  std::u16string_view Units() const { return {units.get(), length}; }
  size_t Offset(size_t unit) const { return offsets.Offset(unit); }
};

// Converts `gbk` into `subject`, recording offsets compactly or, with
// `compact` false, in the full table, with room for `capacity` - 1 units.
// Returns false when the conversion fails, or (*fits false) when the units or
// an offset in the compact form do not fit.
bool Convert(std::string_view gbk, bool compact, size_t capacity, Subject* subject,
             bool* fits) {
  subject->units = std::make_unique_for_overwrite<char16_t[]>(capacity);
  subject->length = 0;
  subject->offsets.Reset(capacity, compact);
  *fits = true;
  if (!gbk.empty()) {
    UConverter* converter = ThreadConverter("GBK");
    if (!converter) return false;
    // Converted a stretch at a time, so that the offsets ICU reports need
    // only a small buffer.
    constexpr size_t kStretch = 4096;
    int32_t offsets[kStretch];
    uint32_t unit_offsets[kStretch];
    UChar* const begin = reinterpret_cast<UChar*>(subject->units.get());
    UChar* const limit = begin + capacity - 1;
    UChar* target = begin;
    const char* source = gbk.data();
    const char* const source_end = gbk.data() + gbk.size();
    uint32_t previous = 0;
    for (;;) {
      UChar* const stretch = target;
      const uint32_t stretch_source = static_cast<uint32_t>(source - gbk.data());
      UErrorCode error = U_ZERO_ERROR;
      ucnv_toUnicode(converter, &target, std::min(limit, stretch + kStretch), &source,
                     source_end, offsets, true, &error);
      const size_t produced = static_cast<size_t>(target - stretch);
      for (size_t i = 0; i < produced; ++i) {
        // ICU reports -1 where it cannot tell; such a unit belongs to the
        // character before it.
        if (offsets[i] >= 0) previous = stretch_source + static_cast<uint32_t>(offsets[i]);
        unit_offsets[i] = previous;
      }
      *fits = subject->offsets.Append(unit_offsets, produced);
      if (!*fits) return false;
      subject->length += produced;
      if (error == U_BUFFER_OVERFLOW_ERROR) {
        if (target < limit) continue;
        *fits = false;
      }
      if (U_FAILURE(error)) return false;
      break;
    }
  }
  const uint32_t end = static_cast<uint32_t>(gbk.size());
  *fits = subject->offsets.Append(&end, 1);
  return *fits;
}

bool ToSubject(std::string_view gbk, Subject* subject) {
  if (gbk.size() >= INT32_MAX / 2) return false;
  // A GBK byte sequence never yields more units than bytes; should a
  // converter ever do so, or an offset not fit the compact form, the
  // conversion is made again with twice the room and the full table.
  bool fits = true;
  if (Convert(gbk, true, gbk.size() + 1, subject, &fits)) return true;
  return !fits && Convert(gbk, false, gbk.size() * 2 + 1, subject, &fits);
}

bool IsLeadSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsTrailSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

struct CompiledRegex::Impl {
  CodePtr code;
  RegexOptions options;
  int group_count = 0;

  // One pcre2_match call; falls back to the interpreter when the JIT stack is
  // too small for the pattern.
  int Match(std::u16string_view units, size_t start, uint32_t flags,
            pcre2_match_data* data) const {
    int rc = pcre2_match(code.get(), Units(units), units.size(), start, flags,
                         data, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
      rc = pcre2_match(code.get(), Units(units), units.size(), start,
                       flags | PCRE2_NO_JIT, data, nullptr);
    }
    return rc;
  }
};

std::unique_ptr<CompiledRegex> CompiledRegex::Compile(std::string_view gbkPattern,
                                                      const RegexOptions& options,
                                                      std::string* error) {
  std::u16string pattern = GbkToUtf16(gbkPattern);
  if (pattern.empty() && !gbkPattern.empty()) {
    if (error) *error = "pattern cannot be read as GBK";
    return nullptr;
  }
  // UTF without UCP keeps \w, \d, \s and \b to ASCII; ALT_BSUX reads \uhhhh
  // and \xhh as the scripting engines do. Only LF ends a line, so "." stops
  // at LF alone, and without multiline "$" matches at the very end only.
  uint32_t flags = PCRE2_UTF | PCRE2_ALT_BSUX;
  if (options.ignoreCase) flags |= PCRE2_CASELESS;
  flags |= options.multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;

  CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int code_error = 0;
  PCRE2_SIZE error_offset = 0;
  CodePtr code(pcre2_compile(Units(pattern), pattern.size(), flags, &code_error,
                             &error_offset, context.get()));
  if (!code) {
    if (error) {
      PCRE2_UCHAR message[256];
      int n = pcre2_get_error_message(code_error, message, 256);
      std::u16string text;
      for (int i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(message[i]));
      *error = Utf16ToGbk(text) + " at character " + std::to_string(error_offset);
    }
    return nullptr;
  }
  // Without JIT the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);

  auto impl = std::make_unique<Impl>();
  uint32_t groups = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  impl->group_count = static_cast<int>(groups);
  impl->code = std::move(code);
  impl->options = options;
  return std::unique_ptr<CompiledRegex>(new CompiledRegex(std::move(impl)));
}

CompiledRegex::CompiledRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CompiledRegex::~CompiledRegex() = default;

int CompiledRegex::GroupCount() const { return impl_->group_count; }

namespace {

// The engine's message for an error code (GBK).
std::string EngineMessage(int code) {
  PCRE2_UCHAR16 message[256];
  int n = pcre2_get_error_message(code, message, 256);
  std::u16string text;
  for (int i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(message[i]));
  return Utf16ToGbk(text);
}

// A match's unit positions: (begin, end) of the match and of each group,
// kUnset for a group that took no part.
constexpr uint32_t kUnset = UINT32_MAX;

}  // namespace

int CompiledRegex::Scan(std::u16string_view units,
                        const std::function<bool(const uint32_t* spans)>& found) const {
  MatchDataPtr data(pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!data) return PCRE2_ERROR_NOMEMORY;
  const size_t length = units.size();
  const size_t group_count = static_cast<size_t>(impl_->group_count);
  std::vector<uint32_t> spans(2 * (group_count + 1));
  size_t start = 0;
  uint32_t retry = 0;          // set after an empty match
  uint32_t utf_checked = 0;    // the subject is checked once, not per call
  for (;;) {
    int rc = impl_->Match(units, start, retry | utf_checked, data.get());
    utf_checked = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH && retry != 0) {
      // No non-empty match here: step over one character and search on.
      if (start >= length) return 0;
      start += (IsLeadSurrogate(units[start]) && start + 1 < length &&
                IsTrailSurrogate(units[start + 1]))
                   ? 2
                   : 1;
      retry = 0;
      continue;
    }
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) return rc;

    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    size_t begin = vector[0];
    size_t end = vector[1];
    if (begin > end || end > length) return 0;  // \K beyond the end: stop
    spans[0] = static_cast<uint32_t>(begin);
    spans[1] = static_cast<uint32_t>(end);
    for (size_t g = 1; g <= group_count; ++g) {
      size_t group_begin = static_cast<int>(g) < rc ? vector[2 * g] : PCRE2_UNSET;
      size_t group_end = static_cast<int>(g) < rc ? vector[2 * g + 1] : PCRE2_UNSET;
      bool took_part = group_begin != PCRE2_UNSET && group_begin <= group_end;
      spans[2 * g] = took_part ? static_cast<uint32_t>(group_begin) : kUnset;
      spans[2 * g + 1] = took_part ? static_cast<uint32_t>(group_end) : kUnset;
    }
    if (!found(spans.data()) || !impl_->options.global) return 0;
    if (begin == end) {
      if (end == length) return 0;
      retry = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    } else {
      retry = 0;
    }
    start = end;
  }
}

namespace {

// The match whose unit positions are `span`, in the GBK subject.
void FillMatch(std::string_view gbk, const Subject& subject, const uint32_t* span,
               size_t group_count, RegexMatch* match) {
  match->charIndex = span[0];
  match->byteOffset = subject.Offset(span[0]);
  match->text = std::string(gbk.substr(match->byteOffset, subject.Offset(span[1]) - match->byteOffset));
  match->groups.assign(group_count, RegexGroup());
  for (size_t g = 1; g <= group_count; ++g) {
    if (span[2 * g] == kUnset) continue;
    RegexGroup& group = match->groups[g - 1];
    group.matched = true;
    group.byteOffset = subject.Offset(span[2 * g]);
    group.text = std::string(
        gbk.substr(group.byteOffset, subject.Offset(span[2 * g + 1]) - group.byteOffset));
  }
}

}  // namespace

std::vector<RegexMatch> CompiledRegex::FindAll(std::string_view gbkSubject,
                                               std::string* engineError) const {
  std::vector<RegexMatch> matches;
  Subject subject;
  if (!ToSubject(gbkSubject, &subject)) {
    if (engineError != nullptr) *engineError = "subject too long";
    return matches;
  }
  // The scan keeps only unit positions; the matches are built afterwards in
  // a vector of the right size, so the many matches of a long list never sit
  // in a vector that is growing.
  const size_t group_count = static_cast<size_t>(impl_->group_count);
  const size_t per_match = 2 * (group_count + 1);
  std::vector<uint32_t> spans;
  int error = Scan(subject.Units(), [&](const uint32_t* span) {
    spans.insert(spans.end(), span, span + per_match);
    return true;
  });
  if (error != 0 && engineError != nullptr) {
    // A limit reached: the caller who asked to hear of it gets no matches.
    *engineError = EngineMessage(error);
    return matches;
  }
  subject.units.reset();  // only the offsets are needed from here on
  matches.resize(spans.size() / per_match);
  for (size_t i = 0; i < matches.size(); ++i) {
    FillMatch(gbkSubject, subject, spans.data() + i * per_match, group_count, &matches[i]);
  }
  return matches;
}

bool CompiledRegex::ForEachMatch(std::string_view gbkSubject,
                                 const std::function<bool(const RegexMatch&)>& visit,
                                 std::string* engineError) const {
  Subject subject;
  if (!ToSubject(gbkSubject, &subject)) {
    if (engineError != nullptr) *engineError = "subject too long";
    return false;
  }
  const size_t group_count = static_cast<size_t>(impl_->group_count);
  RegexMatch match;
  int error = Scan(subject.Units(), [&](const uint32_t* span) {
    FillMatch(gbkSubject, subject, span, group_count, &match);
    return visit(match);
  });
  if (error != 0 && engineError != nullptr) *engineError = EngineMessage(error);
  return error == 0;
}

std::string CompiledRegex::Replace(std::string_view gbkSubject,
                                   std::string_view replacement) const {
  std::vector<RegexMatch> matches = FindAll(gbkSubject);
  std::string out;
  out.reserve(gbkSubject.size());
  size_t copied = 0;
  for (const RegexMatch& match : matches) {
    out.append(gbkSubject.substr(copied, match.byteOffset - copied));
    // "$", "&" and digits are never the second byte of a GBK character, so
    // the replacement can be scanned byte by byte.
    for (size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      char next = i + 1 < replacement.size() ? replacement[i + 1] : '\0';
      if (c == '$' && next == '$') {
        out.push_back('$');
        ++i;
      } else if (c == '$' && next == '&') {
        out.append(match.text);
        ++i;
      } else if (c == '$' && next >= '1' && next <= '9' &&
                 next - '0' <= impl_->group_count) {
        out.append(match.groups[static_cast<size_t>(next - '1')].text);
        ++i;
      } else {
        out.push_back(c);
      }
    }
    copied = match.byteOffset + match.text.size();
  }
  out.append(gbkSubject.substr(copied));
  return out;
}

}  // namespace marrowleaf
