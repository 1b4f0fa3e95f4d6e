/*
 * Joins a chapter's page texts into one text and strips page indicators from titles, for GBK and
 * UTF-8 texts alike. MakeWords renders the few words the merge looks for in the texts' encoding.
 * The Eat*Back helpers peel words, digits and spaces off the end of a string_view and never copy.
 * Merge takes the read-on prompts out of every page. From each later page it removes a leading
 * copy of the title without its indicator. It joins the pages with CR LF.
 */
#include "download/chapter_merge.h"

#include "text/byte_text.h"
#include "text/gbk.h"

namespace marrowleaf {

namespace {

// The few words the merge looks for, in the texts' encoding.
struct Words {
  std::string open_paren;   // （
  std::string close_paren;  // ）
  std::string page;         // 页
  std::string nth;          // 第
  std::string wide_space;   // full-width space
  std::string read_on;      // 继续阅读
  std::string next_page;    // 下一页
};

Words MakeWords(bool gbk) {
  // The words are written in UTF-8 and converted once per call when the texts are GBK. Every later
  // comparison is then a plain byte comparison.
  auto word = [gbk](std::string_view utf8) { return gbk ? Utf8ToGbk(utf8) : std::string(utf8); };
  return {word("（"), word("）"), word("页"), word("第"), word("\u3000"), word("继续阅读"),
          word("下一页")};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Strips a trailing word; true when it was there.
bool EatBack(std::string_view* text, std::string_view word) {
  // An empty word is never eaten and reports false.
  if (word.empty() || !text->ends_with(word)) return false;
  text->remove_suffix(word.size());
  return true;
}

bool EatDigitsBack(std::string_view* text) {
  size_t n = text->size();
  while (n > 0 && IsDigit((*text)[n - 1])) --n;
  // When there is no trailing digit, the text is left unchanged.
  if (n == text->size()) return false;
  *text = text->substr(0, n);
  return true;
}

void EatSpacesBack(std::string_view* text, const Words& words) {
  // ASCII spaces and tabs are stripped one byte at a time. Full-width spaces are multi-byte, so
  // they are stripped as whole words.
  while (!text->empty()) {
    if (text->back() == ' ' || text->back() == '\t') {
      text->remove_suffix(1);
    } else if (!EatBack(text, words.wide_space)) {
      return;
    }
  }
}

// Strips "第N/M页", "N/M", "第N页" at the end; true when one was there.
bool EatPageNumberBack(std::string_view* text, const Words& words) {
  // The work is done on a copy, so a partial match leaves the title as it was. Only a complete
  // indicator shortens *text.
  std::string_view rest = *text;
  bool paged = EatBack(&rest, words.page);
  EatSpacesBack(&rest, words);
  if (!EatDigitsBack(&rest)) return false;
  EatSpacesBack(&rest, words);
  bool fraction = EatBack(&rest, "/");
  if (fraction) {
    EatSpacesBack(&rest, words);
    if (!EatDigitsBack(&rest)) return false;
    EatSpacesBack(&rest, words);
  }
  bool nth = EatBack(&rest, words.nth);
  // Two shapes are accepted. The first is any "N/M", with or without 第 and 页. The second is 第N页
  // with both words. "第2/3页" passes as a fraction. "12页" fails because 第 is missing. A bare number
  // like the 4 in "（4）" also fails.
  if (!fraction && !(nth && paged)) return false;
  *text = rest;
  return true;
}

// The title without its page indicator; empty when nothing is left.
std::string StrippedIndicator(std::string_view title, const Words& words) {
  std::string_view rest = title;
  EatSpacesBack(&rest, words);
  std::string_view inner = rest;
  // Three closing brackets count: ")", "）" and "]". Any of the three opening brackets is then
  // accepted, so a mixed pair like "（1/3)" is stripped too.
  bool bracketed = EatBack(&inner, ")") || EatBack(&inner, words.close_paren) || EatBack(&inner, "]");
  // A bracketed indicator with no opening bracket falls through, and the whole title is returned.
  if (bracketed && EatPageNumberBack(&inner, words)) {
    EatSpacesBack(&inner, words);
    if (EatBack(&inner, "(") || EatBack(&inner, words.open_paren) || EatBack(&inner, "[")) {
      EatSpacesBack(&inner, words);
      return std::string(inner);
    }
  } else if (!bracketed && EatPageNumberBack(&rest, words)) {
    EatSpacesBack(&rest, words);
    return std::string(rest);
  }
  return std::string(title);
}

std::string TitleWithoutIndicator(std::string_view title, const Words& words) {
  std::string stripped = StrippedIndicator(title, words);
  // A title that is only an indicator, such as "(1/2)", is kept whole rather than becoming empty.
  return stripped.empty() ? std::string(title) : stripped;
}

bool IsSegmentEnd(char c) { return c == '<' || c == '>' || c == '\r' || c == '\n'; }

// Drops every short stretch of text (between tags and line breaks) that asks
// the reader to go on to the next page.
std::string WithoutReadOnPrompts(std::string text, const Words& words) {
  // A longer segment holding these words is taken as story text, not as a prompt.
  constexpr size_t kMaxPromptBytes = 160;
  size_t from = 0;
  while ((from = text.find(words.read_on, from)) != std::string::npos) {
    size_t begin = from;
    while (begin > 0 && !IsSegmentEnd(text[begin - 1])) --begin;
    size_t end = from;
    while (end < text.size() && !IsSegmentEnd(text[end])) ++end;
    std::string_view segment = std::string_view(text).substr(begin, end - begin);
    // 继续阅读 and 下一页 must both be in the same segment. Only the segment's own bytes are erased; the
    // "<", ">" or line break around it stays.
    if (segment.size() <= kMaxPromptBytes && segment.find(words.next_page) != std::string::npos) {
      text.erase(begin, end - begin);
      // The search restarts at begin to check whatever the erase moved into that place.
      from = begin;
    } else {
      // The search jumps to the segment end, so each kept segment is examined once.
      from = end;
    }
  }
  return text;
}

// Skips white space, tags, "&nbsp;" and full-width spaces from `at`.
size_t SkipFiller(std::string_view text, size_t at, const Words& words) {
  while (at < text.size()) {
    char c = text[at];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else if (c == '<' && text.find('>', at) != std::string_view::npos) {
      at = text.find('>', at) + 1;
    } else if (text.substr(at).starts_with("&nbsp;")) {
      at += 6;
    } else if (text.substr(at).starts_with(words.wide_space)) {
      at += words.wide_space.size();
    } else {
      break;
    }
  }
  return at;
}

// Drops a copy of the title that opens a later page's text, with whatever
// page indicator follows it on its line.
std::string WithoutLeadingTitle(std::string text, std::string_view title_core, const Words& words) {
  if (title_core.empty()) return text;
  size_t start = SkipFiller(text, 0, words);
  // The title must begin right after the filler. find(...) != 0 also rejects a title that only
  // appears later in the text.
  if (std::string_view(text).substr(start).find(title_core) != 0) return text;
  size_t end = start + title_core.size();
  size_t line_end = end;
  while (line_end < text.size() && !IsSegmentEnd(text[line_end])) ++line_end;
  std::string_view rest = std::string_view(text).substr(end, line_end - end);
  std::string_view indicator = rest;
  EatSpacesBack(&indicator, words);
  // Only round brackets are tried here. The rest of the line must be blank or wholly such an
  // indicator, or the text is kept. Every step is optional, so "（2）" is removed here even though
  // the title cleaner keeps it.
  bool bracketed = EatBack(&indicator, ")") || EatBack(&indicator, words.close_paren);
  if (bracketed) {
    EatSpacesBack(&indicator, words);
    EatBack(&indicator, words.page);
    EatDigitsBack(&indicator);
    if (EatBack(&indicator, "/")) EatDigitsBack(&indicator);
    EatBack(&indicator, words.nth);
    EatSpacesBack(&indicator, words);
    if (!EatBack(&indicator, "(")) EatBack(&indicator, words.open_paren);
  }
  EatSpacesBack(&indicator, words);
  if (!indicator.empty()) return text;
  // The erase starts at the title, so filler before it stays, and runs to the line end.
  text.erase(start, line_end - start);
  return text;
}

std::string Merge(const std::vector<std::string>& pieces, std::string_view title, bool gbk) {
  const Words words = MakeWords(gbk);
  // The core comes from the full title: "第一章 (1/3)" gives "第一章". Headings on later pages with
  // other page numbers therefore still match.
  std::string core = TitleWithoutIndicator(title, words);
  std::string merged;
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::string piece = WithoutReadOnPrompts(pieces[k], words);
    if (k > 0) {
      piece = WithoutLeadingTitle(std::move(piece), core, words);
      // CR LF goes only between pages, never before the first or after the last.
      merged += "\r\n";
    }
    merged += piece;
  }
  return merged;
}

}  // namespace

std::string WithoutPageIndicator(std::string_view title) {
  return TitleWithoutIndicator(title, MakeWords(true));
}

std::string WithoutUtf8PageIndicator(std::string_view title) {
  return TitleWithoutIndicator(title, MakeWords(false));
}

std::string MergePageTexts(const std::vector<std::string>& pieces, std::string_view title) {
  return Merge(pieces, title, true);
}

std::string MergeUtf8PageTexts(const std::vector<std::string>& pieces, std::string_view title) {
  return Merge(pieces, title, false);
}

}  // namespace marrowleaf
