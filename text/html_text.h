// Text out of HTML, read on the tokens of text/html_tokens: the paragraphs a
// reader sees in a piece of markup, a title's one line, and the visible
// characters the rule workbench compares. Character references are decoded
// the way browsers read them: the HTML 4 named ones (and the old Latin-1 ones
// without ";"), decimal and hexadecimal ones.
#ifndef MARROWLEAF_TEXT_HTML_TEXT_H_
#define MARROWLEAF_TEXT_HTML_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/html_tokens.h"

namespace marrowleaf {

// The character the reference starting with the "&" at `at` stands for, with
// *end set past it; 0 (and *end untouched) when "&" starts no reference. A
// numeric reference to nothing valid (0, a surrogate, past U+10FFFF) is
// U+FFFD.
char32_t ReadCharacterReference(std::string_view text, size_t at, size_t* end);

// Appends `c` to *out as UTF-8 unless XML 1.0 forbids it or it is a control
// character (tab aside): C0 and C1 controls, surrogates, U+FFFE, U+FFFF.
void AppendTextCharacter(char32_t c, std::string* out);

// The paragraphs a reader sees in a piece of UTF-8 markup, as plain text
// (not escaped), each trimmed of spaces (ASCII, no-break and full-width) and
// tabs; empty ones are left out. Line breaks, runs of <br> and block tags
// (<p>, <div>, <li>, ...) end a paragraph; other tags are dropped, keeping the
// text they enclose; <script>, <style>, <noscript>, <template> and <title>
// are dropped whole, and so are comments and declarations; character
// references are decoded; a "<" or "&" that starts no markup is text. A tag
// or comment left open at the end is dropped up to the end, so tag text never
// reaches the reader. Malformed UTF-8 becomes U+FFFD (one for each maximal
// ill-formed part) and control characters are dropped.
//
// GBK markup can be read by converting it (text/gbk.h) to UTF-8 and each
// paragraph back.
std::vector<std::string> HtmlParagraphs(std::string_view utf8);

// A title's plain text: the paragraphs of HtmlParagraphs joined by one space.
std::string HtmlInlineText(std::string_view utf8);

// The visible characters of a piece of GBK markup, for comparing what two
// cuts show: tags, comments and raw text (scripts) dropped, references
// decoded (one beyond ASCII as "?"), ASCII blanks, full-width spaces and
// no-break spaces dropped.
std::string VisibleText(std::string_view html);
// Its first `max_bytes` bytes (a character may be cut at the end), without
// holding the rest: for a piece of markup that may be huge.
std::string VisibleTextStart(std::string_view html, size_t max_bytes);

// The same for the text tokens of `doc` from token `first` to `last`.
std::string VisibleText(const HtmlDocument& doc, int first, int last);

// Characters that are not blank in a piece of GBK text (a double-byte
// character counts once; a character reference once, "&nbsp;" not at all).
int NonBlankCharacters(std::string_view text);

}  // namespace marrowleaf

#endif  // MARROWLEAF_TEXT_HTML_TEXT_H_
