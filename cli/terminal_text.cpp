/*
 * Prepares GBK page text and UTF-8 reports for the terminal. The encoding is chosen once from the
 * environment's locale, control bytes become spaces, and columns are counted, cut and padded from
 * UTF-8 lead bytes alone.
 */
#include "cli/terminal_text.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>

#include "text/byte_text.h"
#include "text/gbk.h"

namespace marrowleaf::cli {

std::string Printable(std::string text) {
  for (char& c : text) {
    // Every byte of a multibyte UTF-8 character is 0x80 or above, so this never splits a
    // character.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

bool TerminalReadsGbk() {
  // A locale object of its own: the program's global locale stays "C", so
  // nothing else changes its reading of bytes.
  static const bool reads_gbk = [] {
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;
    // Lowercased so that "GB18030" and "gb18030" compare equal.
    std::string codeset = AsciiLower(nl_langinfo_l(CODESET, locale));
    freelocale(locale);
    return codeset == "gbk" || codeset == "gb18030" || codeset == "gb2312";
  }();
  return reads_gbk;
}

std::string ForTerminal(std::string_view gbk) {
  return Printable(TerminalReadsGbk() ? std::string(gbk) : GbkToUtf8(gbk));
}

std::string Utf8ForTerminal(std::string_view utf8) {
  return TerminalReadsGbk() ? Utf8ToGbk(utf8) : std::string(utf8);
}

size_t DisplayColumns(std::string_view utf8) {
  size_t columns = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes (0x80 to 0xBF) add nothing, and every lead byte adds two whatever its
    // character, so "a第" counts 3.
    if (c < 0x80) ++columns;
    else if (c >= 0xC0) columns += 2;
  }
  return columns;
}

std::string FitColumns(std::string_view utf8, size_t width) {
  size_t columns = 0, i = 0;
  while (i < utf8.size()) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    size_t wide = c < 0x80 ? 1 : 2;
    // With width 3 and "ab第", a and b take two columns and 第 would make four, so "ab" is returned.
    if (columns + wide > width) break;
    columns += wide;
    i += length;
  }
  // min keeps the cut inside the text when a last lead byte claims more bytes than remain.
  return std::string(utf8.substr(0, std::min(i, utf8.size())));
}

std::string PadColumns(std::string_view utf8, size_t width) {
  std::string cell = FitColumns(utf8, width);
  cell.append(width - DisplayColumns(cell), ' ');
  return cell;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // it's becomes 'it'\''s': close the quote, write an escaped quote, then reopen.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

}  // namespace marrowleaf::cli
