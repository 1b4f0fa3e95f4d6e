// Texts of pages and rules on their way to the terminal. Pages and rule
// fields are GBK; the terminal reads the locale's encoding (UTF-8 on almost
// every system today).
#ifndef MARROWLEAF_CLI_TERMINAL_TEXT_H_
#define MARROWLEAF_CLI_TERMINAL_TEXT_H_

#include <string>
#include <string_view>

namespace marrowleaf::cli {

// `text` with control characters (bytes below 0x20, and 0x7F) made spaces:
// titles and addresses come from web pages and must not drive the terminal.
std::string Printable(std::string text);

// Whether the locale (LC_ALL, LC_CTYPE, LANG) reads GBK, GB18030 or GB2312.
bool TerminalReadsGbk();

// GBK text as the terminal shows it: the bytes themselves when the terminal
// reads GBK, UTF-8 otherwise; printable.
std::string ForTerminal(std::string_view gbk);

// UTF-8 text (a report built from page texts) as the terminal shows it:
// converted to GBK when the terminal reads GBK, as it is otherwise.
std::string Utf8ForTerminal(std::string_view utf8);

// Display columns of UTF-8 text: wide characters (the Chinese ones a title
// holds) take two, ASCII one.
size_t DisplayColumns(std::string_view utf8);

// The longest prefix of `utf8` that fits in `width` columns.
std::string FitColumns(std::string_view utf8, size_t width);

// `utf8` cut to `width` columns and padded with spaces to them, for a table.
std::string PadColumns(std::string_view utf8, size_t width);

// `text` quoted for a POSIX shell: in single quotes, a single quote written
// '\''.
std::string ShellQuote(std::string_view text);

}  // namespace marrowleaf::cli

#endif  // MARROWLEAF_CLI_TERMINAL_TEXT_H_
