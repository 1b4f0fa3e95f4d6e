/*
 * Converts between a NovelRule and the bytes of a rule file, and moves those bytes to and from
 * disk. FormatRuleFile writes the eight field lines and then one line for each setting, and
 * ParseRuleFile reads them back by position. LoadRuleFile reads a file with a size cap and hands
 * the bytes to ParseRuleFile. WriteRuleFile draws random names and tries each one with
 * WriteNewRuleFile, which never replaces a file that is already there. Both writers first run
 * CheckFieldsForRuleFile, so whatever they write parses back to the same rule.
 */
#include "rules/rule_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "download/rule_settings.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "text/posix_file.h"

namespace marrowleaf {

namespace {

constexpr std::string_view kRuleHead = "\xB9\xE6\xD4\xF2\xCD\xB7|";  // 规则头| in GBK
constexpr std::string_view kRuleTail = "|\xB9\xE6\xD4\xF2\xCE\xB2";  // |规则尾 in GBK
constexpr std::string_view kRuleHeadUtf8 = "规则头|";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kFileNamePrefix = "规则文本_";  // UTF-8 on disk
// Rule files are a few hundred bytes; anything this big is something else.
constexpr size_t kMaxRuleFileBytes = 16 << 20;
// Caps the number of names WriteRuleFile draws before it gives up, so a full folder cannot make it
// loop forever.
constexpr int kMaxNameDraws = 1000;

// Splits at each LF and drops one CR just before it, so CR LF and a lone LF both end a line. A
// lone CR elsewhere stays in the text, and so does a CR at the very end with no LF after it. The
// result always has at least one entry: "a\r\nb\n" gives "a", "b" and "".
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// The tail must start after the end of the head, so a line holding "|规则尾" only before "规则头|" is
// not a rule line.
bool IsRuleLine(std::string_view line) {
  size_t head = line.find(kRuleHead);
  return head != std::string_view::npos &&
         line.find(kRuleTail, head + kRuleHead.size()) != std::string_view::npos;
}


}  // namespace

// Fields are checked in index order and the first bad one is reported. For each field the checks
// run in order: line break, then zero byte, then the tail marker.
bool CheckFieldsForRuleFile(const NovelRule& rule, std::string* error, RuleField* field) {
  for (int k = 0; k < kRuleFieldCount; ++k) {
    const std::string& text = rule.Field(static_cast<RuleField>(k));
    // The loader splits lines at LF (CR LF or lone), stops at a zero byte
    // and ends a field at the first "|规则尾".
    std::string_view why;
    if (text.find_first_of("\r\n") != std::string::npos) {
      why = "含有换行，规则文件的一项只能占一行";
    } else if (text.find('\0') != std::string::npos) {
      why = "含有零字节，读入时会在此截断";
    } else if (text.find(kRuleTail) != std::string::npos) {
      why = "含有“|规则尾”，读入时会在此截断";
    }
    if (why.empty()) continue;
    if (field) *field = static_cast<RuleField>(k);
    if (error) *error = std::string(RuleFieldLabel(static_cast<RuleField>(k))) + std::string(why);
    return false;
  }
  // Settings are checked only once all eight fields pass; on a setting problem *field is left as
  // it was.
  if (std::string problem = RuleSettingsProblem(rule.settings); !problem.empty()) {
    if (error) *error = std::move(problem);
    return false;
  }
  return true;
}

// Puts CR LF between lines but not after the last, and writes every field line even when it is
// empty, so each field keeps its position on load.
std::string FormatRuleFile(const NovelRule& rule) {
  std::string bytes;
  for (int k = 0; k < kRuleFieldCount; ++k) {
    if (k > 0) bytes += "\r\n";
    bytes += kRuleHead;
    bytes += rule.Field(static_cast<RuleField>(k));
    bytes += kRuleTail;
  }
  for (const RuleSetting& setting : rule.settings) {
    bytes += "\r\n";
    bytes += kRuleHead;
    bytes += setting.key;
    bytes += '=';
    bytes += setting.value;
    bytes += kRuleTail;
  }
  return bytes;
}

bool ParseRuleFile(std::string_view bytes, NovelRule* rule) {
  // Nothing after a zero byte counts, just as LoadRuleFile stops reading at one.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text(bytes);
  // The text is converted only when it holds the UTF-8 form of the head and all of it is
  // well-formed UTF-8. A leading BOM is dropped before conversion so it cannot end up in the first
  // field.
  if (text.find(kRuleHeadUtf8) != std::string::npos && IsWellFormedUtf8(text)) {
    std::string_view utf8 = text;
    if (utf8.starts_with(kUtf8Bom)) utf8.remove_prefix(kUtf8Bom.size());
    text = Utf8ToGbk(utf8);
  }
  std::vector<std::string_view> lines = SplitLines(text);
  bool any_rule_line = false;
  for (std::string_view line : lines) any_rule_line = any_rule_line || IsRuleLine(line);
  // Without a single rule line anywhere, *rule is left untouched and the bytes are not taken as a
  // rule file.
  if (!any_rule_line) return false;
  // Fields are taken by position: field k comes from line k whatever that line holds. When there
  // are fewer than eight lines, the missing fields become empty.
  for (int k = 0; k < kRuleFieldCount; ++k) {
    rule->Field(static_cast<RuleField>(k)) =
        static_cast<size_t>(k) < lines.size()
            ? ExtractBetween(lines[k], kRuleHead, kRuleTail)
            : std::string();
  }
  rule->settings.clear();
  // Only rule lines after the eighth line give settings, and the key must be non-empty. For a cut
  // text "a=b=c" the key is "a" and the value "b=c", while "=x" and "ab" are both skipped.
  for (size_t k = kRuleFieldCount; k < lines.size(); ++k) {
    if (!IsRuleLine(lines[k])) continue;
    std::string line = ExtractBetween(lines[k], kRuleHead, kRuleTail);
    size_t equals = line.find('=');
    if (equals == 0 || equals == std::string::npos) continue;
    rule->settings.push_back({line.substr(0, equals), line.substr(equals + 1)});
  }
  return true;
}

bool LoadRuleFile(const std::filesystem::path& file, NovelRule* rule,
                  std::string* error, RuleFileFailure* failure) {
  auto fail = [&](RuleFileFailure why, std::string message) {
    if (error) *error = std::move(message);
    if (failure) *failure = why;
    return false;
  };
  constexpr RuleFileFailure kUnreadable = RuleFileFailure::kUnreadable;
  constexpr RuleFileFailure kNotRuleFile = RuleFileFailure::kNotRuleFile;
  ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(kUnreadable, SystemError("无法读取", file, errno));
  std::string bytes;
  char buffer[65536];
  int read_error = 0;
  // Stop at the first zero byte: nothing after it counts.
  while (bytes.find('\0') == std::string::npos && bytes.size() <= kMaxRuleFileBytes) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read cut short by a signal is tried again. Any other error is kept for the message, and a
    // return of 0 is the end of the file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_error = errno;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  fd.Close();
  if (read_error != 0) return fail(kUnreadable, SystemError("无法读取", file, read_error));
  // The size limit applies only when no zero byte was read; otherwise everything past the zero
  // byte is dropped anyway.
  if (bytes.find('\0') == std::string::npos && bytes.size() > kMaxRuleFileBytes) {
    return fail(kNotRuleFile, file.string() + " 不是规则文件（太大）");
  }
  if (!ParseRuleFile(bytes, rule)) return fail(kNotRuleFile, file.string() + " 不是规则文件");
  return true;
}

std::filesystem::path RuleFolder() {
  std::error_code ec;
  // The executable's path is read from /proc/self/exe, so the program's own folder is used only
  // when that link resolves and the folder is writable.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && ::access(program.parent_path().c_str(), W_OK) == 0) {
    return program.parent_path();
  }
  std::filesystem::path folder = ProgramDataFolder() / "rules";
  std::filesystem::create_directories(folder, ec);
  return folder;
}

bool WriteNewRuleFile(const NovelRule& rule, const std::filesystem::path& path,
                      std::string* error, bool* exists) {
  if (exists) *exists = false;
  if (!CheckFieldsForRuleFile(rule, error)) return false;
  // O_EXCL makes the open fail when the name is taken, and EEXIST then sets *exists. That flag is
  // what lets WriteRuleFile draw another name instead of giving up.
  ScopedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (exists) *exists = errno == EEXIST;
    if (error) *error = SystemError("无法创建", path, errno);
    return false;
  }
  bool written = WriteAll(fd.get(), FormatRuleFile(rule));
  // errno is saved before Close can overwrite it. A close error is reported only when the write
  // itself succeeded, so the first cause is kept.
  int write_error = errno;
  if (fd.Close() != 0 && written) {
    written = false;
    write_error = errno;
  }
  if (!written) {
    ::unlink(path.c_str());
    if (error) *error = SystemError("无法写入", path, write_error);
  }
  return written;
}

std::filesystem::path WriteRuleFile(const NovelRule& rule,
                                    const std::filesystem::path& folder,
                                    std::string* error) {
  // The generator is seeded from the clock, so two runs seldom draw the same sequence of names.
  std::mt19937 generator(static_cast<std::mt19937::result_type>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> number(10000, 99999);
  if (!CheckFieldsForRuleFile(rule, error)) return {};
  for (int draw = 0; draw < kMaxNameDraws; ++draw) {
    std::filesystem::path path =
        folder / (std::string(kFileNamePrefix) + std::to_string(number(generator)) + ".txt");
    bool exists = false;
    if (WriteNewRuleFile(rule, path, error, &exists)) return path;
    // Any failure other than a taken name, such as a write error, ends the search at once with
    // that error.
    if (!exists) return {};
  }
  if (error) *error = "在 " + folder.string() + " 中找不到空闲的规则文件名";
  return {};
}

}  // namespace marrowleaf
