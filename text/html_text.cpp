/*
 * Turns tokens from TokenizeHtml into text by two routes. HtmlParagraphs feeds UTF-8 text and
 * shown raw text into a ParagraphBuilder. Tags that break text flush the current paragraph, and
 * hidden non-raw elements are skipped to their end tag; HtmlInlineText joins the resulting
 * paragraphs. VisibleText, VisibleTextStart and NonBlankCharacters instead walk GBK text tokens
 * through ForEachVisible, which decodes references and drops blanks. Both routes share
 * ReadCharacterReference, which reads a numeric reference after "&#" and otherwise tries a named
 * one.
 */
#include "text/html_text.h"

#include <libxml/HTMLparser.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "text/byte_text.h"

namespace marrowleaf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHexDigit(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "&#...": the code point and the position after it (";" taken when there).
char32_t NumericReference(std::string_view text, size_t i, size_t* end) {
  // i points just past "&#"; an x or X switches to hexadecimal digits.
  bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
  if (hex) ++i;
  size_t digits = i;
  uint32_t value = 0;
  bool too_big = false;
  for (; i < text.size() && (hex ? IsHexDigit(text[i]) : IsAsciiDigit(text[i])); ++i) {
    char c = AsciiLower(text[i]);
    uint32_t digit = IsAsciiDigit(c) ? static_cast<uint32_t>(c - '0')
                                     : static_cast<uint32_t>(c - 'a' + 10);
    // Once value passes 0x10FFFF, the remaining digits are still consumed but no longer multiplied
    // in, so "&#99999999999;" cannot overflow uint32_t. too_big then forces U+FFFD.
    if (value > 0x10FFFF) too_big = true;
    else value = value * (hex ? 16 : 10) + digit;
  }
  // With no digits, as in "&#;" or "&#x;", there is no reference and *end is left untouched.
  if (i == digits) return 0;
  if (i < text.size() && text[i] == ';') ++i;
  *end = i;
  // "&#0;" ends the loop with value 0 but returns U+FFFD here, because a 0 result means "no
  // reference" to callers.
  if (too_big || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  return value;
}

// "&name;": the HTML 4 table; without ";" the longest name that starts the
// run counts, but only among the old Latin-1 names, as browsers read "&nbsp"
// or "&copy2".
char32_t NamedReference(std::string_view text, size_t name_start, size_t* end) {
  size_t i = name_start;
  // The run of letters and digits is capped at 32 characters.
  while (i < text.size() && (IsAsciiLetter(text[i]) || IsAsciiDigit(text[i])) &&
         i - name_start < 32) {
    ++i;
  }
  if (i == name_start) return 0;
  // htmlEntityLookup takes a NUL-terminated string, so each candidate length is copied into a
  // std::string first.
  auto lookup = [&](size_t length) {
    std::string name(text.substr(name_start, length));
    return htmlEntityLookup(reinterpret_cast<const xmlChar*>(name.c_str()));
  };
  // With ";" right after the whole run, any HTML 4 name counts; for example, "&rarr;" gives
  // U+2192.
  if (i < text.size() && text[i] == ';') {
    if (const htmlEntityDesc* entity = lookup(i - name_start)) {
      *end = i + 1;
      return entity->value;
    }
  }
  // Otherwise the run shrinks from full length down to two characters, and the first name whose
  // value is at most 0xFF wins. For "&copy2", "copy2" fails, then "copy" gives U+00A9 and *end
  // stops before "2". "&rarr" fails at every length because its value is above 0xFF.
  for (size_t length = i - name_start; length >= 2; --length) {
    const htmlEntityDesc* entity = lookup(length);
    if (entity != nullptr && entity->value <= 0xFF) {
      *end = name_start + length;
      return entity->value;
    }
  }
  return 0;
}

// Gathers paragraphs of UTF-8 text.
class ParagraphBuilder {
 public:
  // Adds the characters of a text token; line breaks end the paragraph.
  void Text(std::string_view utf8) {
    for (size_t i = 0; i < utf8.size();) {
      char c = utf8[i];
      // CR and LF each end the paragraph; for "\r\n" the second Break finds nothing to keep.
      if (c == '\r' || c == '\n') {
        Break();
        ++i;
      } else if (c == '&') {
        size_t end = i + 1;
        // end starts one past "&" and changes only when a reference is found.
        char32_t value = ReadCharacterReference(utf8, i, &end);
        // A reference to CR or LF, such as "&#10;", ends the paragraph like a real line break.
        if (value == '\r' || value == '\n') Break();
        else AppendTextCharacter(value == 0 ? U'&' : value, &current_);
        // A 0 result keeps "&" as text and consumes one byte only, so "&zz;" passes through
        // unchanged.
        i = value == 0 ? i + 1 : end;
      } else {
        UChar32 code = 0;
        // Advances i past one code point and yields U+FFFD once per maximal ill-formed part, such
        // as a lone "\xFF" or a truncated "\xE4\xB8".
        U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(utf8.data()), i, utf8.size(), code);
        AppendTextCharacter(static_cast<char32_t>(code), &current_);
      }
    }
  }
  void Break() {
    // A paragraph made only of spaces, such as a run of decoded &nbsp;, trims to empty and is
    // dropped.
    std::string trimmed = Trim(current_);
    if (!trimmed.empty()) paragraphs_.push_back(std::move(trimmed));
    current_.clear();
  }
  std::vector<std::string> Take() {
    // The pending paragraph is flushed first; paragraphs_ is moved out afterwards.
    Break();
    return std::move(paragraphs_);
  }

 private:
  // Trims ASCII spaces, tabs, U+00A0 and U+3000 at both ends.
  static std::string Trim(const std::string& text) {
    static constexpr std::string_view kSpaces[] = {" ", "\t", "\xC2\xA0", "\xE3\x80\x80"};
    std::string_view view = text;
    // Each space kind is removed at most once per end per pass, in list order. A full-width space
    // followed by an ASCII space therefore needs a second pass, so the loop repeats until a pass
    // removes nothing.
    for (bool changed = true; changed;) {
      changed = false;
      for (std::string_view space : kSpaces) {
        if (view.starts_with(space)) view.remove_prefix(space.size()), changed = true;
        if (view.ends_with(space)) view.remove_suffix(space.size()), changed = true;
      }
    }
    return std::string(view);
  }

  std::string current_;
  std::vector<std::string> paragraphs_;
};

// Calls visit(bytes) for each visible character of GBK text: ASCII blanks,
// full-width spaces and references to a no-break or en space are skipped; a
// reference gives its ASCII character, or "?" for one beyond ASCII.
template <typename Visit>
void ForEachVisible(std::string_view text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      size_t end = i + 1;
      // A 0 value means no reference, so control falls through and "&" is taken as an ordinary
      // one-byte character.
      if (char32_t value = ReadCharacterReference(text, i, &end)) {
        // Beyond ASCII, one "?" is emitted, except for U+00A0 and U+2002, which emit nothing;
        // "&#20320;" gives "?".
        if (value >= 0x80 && value != 0xA0 && value != 0x2002) visit(std::string_view("?"));
        char ascii = static_cast<char>(value);
        // A decoded ASCII blank such as "&#32;" emits nothing; "&lt;" gives "<".
        if (value < 0x80 && !IsAsciiBlank(ascii)) visit(std::string_view(&ascii, 1));
        i = end;
        continue;
      }
    }
    // A two-byte character is visited whole, so it is counted once and never split.
    size_t length = GbkCharLength(text, i);
    std::string_view character = text.substr(i, length);
    if (length == 2 ? character != "\xA1\xA1" : !IsAsciiBlank(text[i])) visit(character);
    i += length;
  }
}

}  // namespace

char32_t ReadCharacterReference(std::string_view text, size_t at, size_t* end) {
  // "&#" always takes the numeric route, even with no digits after it, in which case the result is
  // 0.
  if (at + 1 < text.size() && text[at + 1] == '#') return NumericReference(text, at + 2, end);
  return NamedReference(text, at + 1, end);
}

void AppendTextCharacter(char32_t c, std::string* out) {
  // Kept are tab, 0x20 to 0x7E, and 0xA0 up to U+10FFFF, so C0 controls, DEL and 0x80 to 0x9F are
  // dropped.
  bool kept = c == '\t' || (c >= 0x20 && c < 0x7F) || (c > 0x9F && c <= 0x10FFFF);
  // Once surrogates and U+FFFE/U+FFFF are also dropped, every remaining value is encodable, which
  // U8_APPEND_UNSAFE relies on.
  if (!kept || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) return;
  char bytes[U8_MAX_LENGTH];
  size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);
  out->append(bytes, length);
}

std::vector<std::string> HtmlParagraphs(std::string_view utf8) {
  ParagraphBuilder out;
  std::vector<HtmlToken> tokens = TokenizeHtml(utf8);
  for (size_t t = 0; t < tokens.size(); ++t) {
    const HtmlToken& token = tokens[t];
    std::string_view bytes = utf8.substr(token.begin, HtmlTokenEnd(tokens, t, utf8) - token.begin);
    unsigned traits = HtmlElementTraits(token.name);  // 0 for text
    if (token.kind == HtmlTokenKind::kText) {
      out.Text(bytes);
    } else if (token.kind == HtmlTokenKind::kRawText) {
      // The start tag before it says whether its content shows (textarea).
      if ((HtmlElementTraits(tokens[t - 1].name) & kHtmlHidden) == 0) out.Text(bytes);
    } else if (token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag) {
      // Start and end tags both break, so "<div>a</div>b" gives "a" and "b".
      if (traits & kHtmlBreaksText) out.Break();
      // Raw-text hidden elements such as script or title already arrive as one raw-text token, so
      // only hidden non-raw elements such as template are skipped here.
      bool hides = token.kind == HtmlTokenKind::kStartTag && !token.self_closing &&
                   (traits & kHtmlHidden) != 0 && (traits & kHtmlRawText) == 0;
      // A hidden element that is not raw text (template): skip to its end tag.
      while (hides && t + 1 < tokens.size() &&
             !(tokens[t + 1].kind == HtmlTokenKind::kEndTag && tokens[t + 1].name == token.name)) {
        // t stops just before the matching end tag, which the outer ++t then handles as a normal
        // tag. Without one, the skip runs to the last token.
        ++t;
      }
    }
  }
  return out.Take();
}

std::string HtmlInlineText(std::string_view utf8) {
  std::string text;
  for (const std::string& paragraph : HtmlParagraphs(utf8)) {
    // One space goes between paragraphs and none before the first; "上<br>下" gives "上 下".
    if (!text.empty()) text += ' ';
    text += paragraph;
  }
  return text;
}

int NonBlankCharacters(std::string_view text) {
  int count = 0;
  ForEachVisible(text, [&](std::string_view) { ++count; });
  return count;
}

// npos means no limit, since out.size() never reaches it.
std::string VisibleText(std::string_view html) { return VisibleTextStart(html, std::string::npos); }

std::string VisibleTextStart(std::string_view html, size_t max_bytes) {
  std::string out;
  const std::vector<HtmlToken> tokens = TokenizeHtml(html);
  for (size_t t = 0; t < tokens.size(); ++t) {
    // Stops taking tokens once the limit is reached, so the rest of a huge page is not walked.
    if (out.size() >= max_bytes) break;
    if (tokens[t].kind != HtmlTokenKind::kText) continue;
    std::string_view bytes =
        html.substr(tokens[t].begin, HtmlTokenEnd(tokens, t, html) - tokens[t].begin);
    ForEachVisible(bytes, [&](std::string_view c) {
      // The check happens before appending, so the last character may overshoot max_bytes by up to
      // its own length.
      if (out.size() < max_bytes) out += c;
    });
  }
  // Cuts that overshoot; with max_bytes 1 over a two-byte character, only its first byte is kept.
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

std::string VisibleText(const HtmlDocument& doc, int first, int last) {
  std::string out;
  // A negative first is clamped to 0, last is clamped to the final token, and first > last gives
  // an empty string.
  for (int t = std::max(0, first); t <= last && t < static_cast<int>(doc.tokens.size()); ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    if (token.kind != HtmlTokenKind::kText) continue;
    ForEachVisible(doc.Bytes(token), [&](std::string_view c) { out += c; });
  }
  return out;
}

}  // namespace marrowleaf
