#include "download/chapter_text.h"

#include <memory>

#include "regex/regex_engine.h"
#include "text/byte_text.h"
#include "text/gbk.h"
#include "text/html_text.h"

namespace marrowleaf {

std::string RemoveMatches(std::string_view text, std::string_view gbk_pattern,
                          std::vector<std::string>* removed) {
  std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(gbk_pattern, {.global = true});
  if (!regex) return std::string(text);
  std::string engine_error;
  std::vector<RegexMatch> matches = regex->FindAll(text, &engine_error);
  if (!engine_error.empty()) return std::string(text);
  std::string kept;
  size_t from = 0;
  for (RegexMatch& match : matches) {
    kept.append(text.substr(from, match.byteOffset - from));
    from = match.byteOffset + match.text.size();
    if (removed != nullptr && !match.text.empty()) removed->push_back(std::move(match.text));
  }
  kept.append(text.substr(from));
  return kept;
}

namespace {

// The UTF-8 form loses what the GBK form lost: the texts removed from the
// GBK text, each removed from the UTF-8 text too.
std::string RemoveFromUtf8(std::string utf8_text, const std::vector<std::string>& removed_gbk) {
  for (const std::string& gbk : removed_gbk) {
    std::string utf8 = GbkToUtf8(gbk);
    if (!utf8.empty()) utf8_text = ReplaceAll(utf8_text, utf8, "");
  }
  return utf8_text;
}

constexpr std::string_view kIndent = "\u3000\u3000";  // two full-width spaces

// The length of the white space character (ASCII blank, no-break, the
// U+2000 spaces, full-width, zero-width no-break) at the start or the end of
// `text`; 0 when there is none.
size_t BlankAt(std::string_view text, bool at_end) {
  for (std::string_view blank : {" ", "\t", "\r", "\u00A0", "\u2002", "\u2003", "\u2009",
                                 "\u200B", "\u3000", "\uFEFF"}) {
    if (at_end ? text.ends_with(blank) : text.starts_with(blank)) return blank.size();
  }
  return 0;
}

std::string_view TrimBlanks(std::string_view text) {
  while (size_t n = BlankAt(text, false)) text.remove_prefix(n);
  while (size_t n = BlankAt(text, true)) text.remove_suffix(n);
  return text;
}

// One paragraph a line, each indented by two full-width spaces (UTF-8);
// blank paragraphs go.
std::string IndentedLines(const std::vector<std::string>& paragraphs) {
  std::string text;
  for (const std::string& paragraph : paragraphs) {
    std::string_view trimmed = TrimBlanks(paragraph);
    if (trimmed.empty()) continue;
    if (!text.empty()) text += "\r\n";
    text += kIndent;
    text += trimmed;
  }
  return text;
}

// Plain text again after removals: lines left blank go, the others are
// trimmed and indented anew.
std::string Renormalised(std::string_view utf8_text) {
  std::vector<std::string> lines;
  while (!utf8_text.empty()) {
    size_t end = utf8_text.find('\n');
    lines.emplace_back(utf8_text.substr(0, end));
    utf8_text = end == std::string_view::npos ? std::string_view() : utf8_text.substr(end + 1);
  }
  return IndentedLines(lines);
}

}  // namespace

std::string CleanText(std::string_view utf8_html) {
  return IndentedLines(HtmlParagraphs(utf8_html));
}

void ApplyTextSettings(const RuleSettings& settings, NovelChapter* chapter) {
  if (settings.clean_text) {
    chapter->title = Utf8ToGbk(HtmlInlineText(GbkToUtf8(chapter->title)));
    chapter->text = Utf8ToGbk(CleanText(GbkToUtf8(chapter->text)));
    if (chapter->HasUtf8()) {
      chapter->utf8_title = HtmlInlineText(chapter->utf8_title);
      chapter->utf8_text = CleanText(chapter->utf8_text);
    }
  }
  for (const std::string& pattern : settings.purges) {
    std::vector<std::string> removed;
    chapter->text = RemoveMatches(chapter->text, pattern, &removed);
    if (!chapter->utf8_text.empty()) {
      // Matched on the GBK form of the UTF-8 text, so characters GBK lacks
      // stay where they are.
      std::vector<std::string> removed_utf8;
      RemoveMatches(Utf8ToGbk(chapter->utf8_text), pattern, &removed_utf8);
      chapter->utf8_text = RemoveFromUtf8(std::move(chapter->utf8_text), removed_utf8);
    }
  }
  if (settings.clean_text && !settings.purges.empty()) {
    chapter->text = Utf8ToGbk(Renormalised(GbkToUtf8(chapter->text)));
    if (chapter->HasUtf8()) chapter->utf8_text = Renormalised(chapter->utf8_text);
  }
}

}  // namespace marrowleaf
