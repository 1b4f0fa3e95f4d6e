#include "rules/infer_purge.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "regex/regex_engine.h"
#include "text/byte_text.h"
#include "text/gbk.h"
#include "rules/infer_words.h"

namespace marrowleaf {

namespace {

// Longest line a removal may take: notices are short, prose is not.
constexpr size_t kMaxNoticeCharacters = 60;
// A recurring line without an advertising word needs this many letters.
constexpr size_t kMinRecurringLetters = 4;

// Advertising shapes seen on many sites (UTF-8 expressions). Each stays on
// one line and is bounded, so it cannot reach into the story.
constexpr std::string_view kAdShapes[] = {
    R"(天才一秒记住本站地址[^\r\n]{0,60}(?=\r|\n|$))",
    R"(一秒记住【[^】\r\n]{1,40}】[，,]?(?:精彩无弹窗免费阅读[！!]?)?)",
    R"(手机用户请浏览[^\r\n]{0,40}?更优质的阅读体验[。！!]?)",
    R"(请记住本书首发域名[^\r\n]{0,80}(?=\r|\n|$))",
    R"((?:[^\r\n⊥]⊥+){4,}[^\r\n⊥]?[！!]?)",
    R"(无一错一首一发一内一容[^\r\n]{0,16}?看[！!]?)",
    R"([（(]本章完[）)])",
};

// Words and address parts that mark a notice of the site.
constexpr std::string_view kNoticeWords[] = {
    "记住", "首发", "手机", "无弹窗", "最快更新", "书友", "百度搜索", "最新章节", "本站",
    "网址", "域名", "小说网", "阅读体验", "免费阅读", "本章完", "广告", "收藏本站",
    "www.", "http", ".com", ".net", ".org", ".cc"};

// Marks of dialogue and narration.
constexpr std::string_view kStoryQuotes[] = {"“", "”", "「", "」", "『", "』", "\""};
constexpr std::string_view kSentenceEnds[] = {"。", "！", "？", "…", "!", "?", "."};

size_t Utf8Characters(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Characters that are letters, digits or ideographs (not punctuation,
// symbols or blanks).
size_t Letters(std::string_view text) {
  std::u16string units = GbkToUtf16(Utf8ToGbk(text));
  return static_cast<size_t>(std::count_if(units.begin(), units.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
           (c >= 0x4E00 && c <= 0x9FFF);
  }));
}

bool HasNoticeWord(std::string_view line) {
  return std::any_of(std::begin(kNoticeWords), std::end(kNoticeWords),
                     [&](std::string_view word) { return ContainsIgnoreCase(line, word); });
}

std::string_view TrimLine(std::string_view line) {
  for (;;) {
    if (!line.empty() && (IsAsciiBlank(line.front()) || line.front() == '\r')) {
      line.remove_prefix(1);
    } else if (!line.empty() && (IsAsciiBlank(line.back()) || line.back() == '\r')) {
      line.remove_suffix(1);
    } else if (line.starts_with("\u3000")) {
      line.remove_prefix(3);
    } else if (line.ends_with("\u3000")) {
      line.remove_suffix(3);
    } else {
      return line;
    }
  }
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = TrimLine(text.substr(0, end));
    if (!line.empty()) lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// The GBK form of a UTF-8 text, or empty when GBK lacks a character of it.
std::string ExactGbk(std::string_view utf8) {
  std::string gbk = Utf8ToGbk(utf8);
  return GbkToUtf8(gbk) == utf8 ? gbk : std::string();
}


// A recurring line as an expression taking that whole line and nothing else.
std::string WholeLineExpression(std::string_view gbk_line) {
  return "(?m)^[ \\t\\u3000]*" + infer::EscapeLiteral(gbk_line) + "[ \\t\\r\\u3000]*$";
}

// Lines found word for word on at least two samples.
std::vector<std::string> RecurringLines(const std::vector<std::string>& clean_texts) {
  std::map<std::string_view, size_t> samples_with;
  for (const std::string& text : clean_texts) {
    std::vector<std::string_view> lines = Lines(text);
    std::set<std::string_view> distinct(lines.begin(), lines.end());
    for (std::string_view line : distinct) ++samples_with[line];
  }
  std::vector<std::string> recurring;
  for (const auto& [line, count] : samples_with) {
    if (count < 2 || LooksLikeStory(line)) continue;
    bool notice = HasNoticeWord(line);
    if (!notice && Letters(line) < kMinRecurringLetters) continue;  // a scene break
    bool sentence = std::any_of(std::begin(kSentenceEnds), std::end(kSentenceEnds),
                                [&](std::string_view end) { return line.ends_with(end); });
    if (!notice && sentence) continue;
    recurring.emplace_back(line);
  }
  return recurring;
}

// Whether `gbk_pattern` matches on two samples or more, and every match is
// a short notice.
bool RemovesOnlyNotices(std::string_view gbk_pattern, const std::vector<std::string>& gbk_texts) {
  std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(gbk_pattern, {.global = true});
  if (!regex) return false;
  size_t samples = 0;
  for (const std::string& text : gbk_texts) {
    std::string engine_error;
    std::vector<RegexMatch> matches = regex->FindAll(text, &engine_error);
    if (!engine_error.empty()) return false;
    bool any = false;
    for (const RegexMatch& match : matches) {
      std::string utf8 = GbkToUtf8(match.text);
      if (TrimLine(utf8).empty()) continue;
      if (LooksLikeStory(TrimLine(utf8))) return false;
      any = true;
    }
    if (any) ++samples;
  }
  return samples >= 2;
}

}  // namespace

bool LooksLikeStory(std::string_view utf8_line) {
  if (Utf8Characters(utf8_line) > kMaxNoticeCharacters) return true;
  if (std::any_of(std::begin(kStoryQuotes), std::end(kStoryQuotes), [&](std::string_view quote) {
        return FindBytes(utf8_line, quote) != std::string_view::npos;
      })) {
    return true;
  }
  // Narration: clause after clause, and nothing of a notice.
  size_t clauses = 0;
  for (size_t at = 0; (at = FindBytes(utf8_line, "，", at)) != std::string_view::npos; at += 3) ++clauses;
  return clauses >= 2 && !HasNoticeWord(utf8_line);
}

std::vector<std::string> ProposeRemovals(const std::vector<std::string>& samples) {
  // The same text twice is one chapter, whatever its address.
  std::vector<std::string> clean_texts;
  for (const std::string& text : samples) {
    if (std::find(clean_texts.begin(), clean_texts.end(), text) == clean_texts.end()) {
      clean_texts.push_back(text);
    }
  }
  std::vector<std::string> gbk_texts;
  for (const std::string& text : clean_texts) gbk_texts.push_back(Utf8ToGbk(text));
  std::vector<std::string> proposed;
  for (std::string_view shape : kAdShapes) {
    std::string pattern = Utf8ToGbk(shape);
    if (RemovesOnlyNotices(pattern, gbk_texts)) proposed.push_back(std::move(pattern));
  }
  for (const std::string& line : RecurringLines(clean_texts)) {
    std::string gbk = ExactGbk(line);
    if (gbk.empty()) continue;
    // A line a shape already takes needs no line of its own.
    bool taken = std::any_of(proposed.begin(), proposed.end(), [&](const std::string& pattern) {
      std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(pattern, {.global = true});
      return regex && !regex->FindAll(gbk).empty();
    });
    if (taken) continue;
    std::string pattern = WholeLineExpression(gbk);
    if (RemovesOnlyNotices(pattern, gbk_texts)) proposed.push_back(std::move(pattern));
  }
  return proposed;
}

}  // namespace marrowleaf
