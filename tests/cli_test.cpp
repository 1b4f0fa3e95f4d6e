// The command-line front end, run as the built program.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "download/novel_rule.h"
#include "rules/rule_files.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::Connection;
using test::HttpRequest;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::StaticSite;
using test::TestServer;
using test::WriteBytes;
using test::GbkFrom;
using test::ListRule;

// What one run of the program left. A code of -1 means the child did not exit normally. It is also
// what comes back untouched when openpty fails, because RunCli then returns a default CliRun.
struct CliRun {
  int code = -1;
  std::string out;  // stdout
  std::string err;  // stderr (or the terminal's output)
};

// Runs the program with `args`; stdout and stderr go to files, or stderr to
// a pseudo-terminal when `terminal` is set.
CliRun RunCli(const std::vector<std::string>& args, const ScopedTempDir& scratch,
              bool terminal = false) {
  // Both files sit in the shared scratch folder and each run truncates them. Every run therefore
  // overwrites the one before, so a test must read out and err before calling RunCli again.
  std::filesystem::path out_file = scratch / "cli.out", err_file = scratch / "cli.err";
  // These stay -1 unless a terminal is asked for; the slave side then becomes the child's stderr
  // and the master side is read here.
  int master = -1, slave = -1;
  // If no pseudo-terminal can be had, the default CliRun (code -1) comes back at once, so the
  // caller's checks fail instead of the test hanging.
  if (terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  // Built before the fork: the child of a process with threads (the test
  // server's) must not allocate before exec, or it may wait forever on a lock
  // another thread held at the fork.
  std::vector<char*> argv = {const_cast<char*>(MARROWLEAF_CLI_PATH)};
  // The pointers point into `args`, which outlives execv in the child and the whole call in the
  // parent. The program's own path goes first, as argv[0].
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv needs the argument array to end with a null pointer.
  argv.push_back(nullptr);
  pid_t child = ::fork();
  // In the child, only descriptor changes and exec happen. _exit(127) skips the atexit handlers
  // and gtest destructors the forked copy inherited, so a failed exec shows as exit code 127.
  if (child == 0) {
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // With `terminal` set, stderr is the pty's slave side, so the program writes its stderr to a
    // terminal, as TerminalGetsAProgressBar needs.
    int err = terminal ? slave : ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  CliRun run;
  // The parent must close its own copy of the slave first. Otherwise the slave stays open here,
  // and reading the master would never end once the child exits.
  if (terminal) {
    ::close(slave);
    // The whole terminal output is gathered into run.err in 4 KiB reads.
    char buffer[4096];
    // Read until the child closes its side (EIO on Linux).
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) run.err.append(buffer, n);
    ::close(master);
  }
  // Waiting comes before reading the files, so the child has finished writing them.
  int status = 0;
  ::waitpid(child, &status, 0);
  // A run killed by a signal gives -1, a value that no test expects, so such a run always shows as
  // a failure.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadBytes(out_file);
  // In terminal mode, err already holds what came through the pty, so the err file is not read.
  if (!terminal) run.err = ReadBytes(err_file);
  return run;
}

// A 200 response with no extra headers, around any body.
Response Page(std::string body) { return Response{200, "OK", "", std::move(body)}; }

// A chapter page in the layout ListRule reads: the title in an h1 and the text in div#content.
// Title and text are taken as given, already encoded by the caller.
std::string ChapterPage(std::string_view title, std::string_view text) {
  return "<h1>" + std::string(title) + "</h1><div id=\"content\">" + std::string(text) +
         "</div>";
}

// Writes the rule as a file into `dir`. An empty path means it failed; that is recorded without
// stopping the test, so the later expectations still run and report.
std::filesystem::path SaveRule(const NovelRule& rule, const ScopedTempDir& dir) {
  std::string error;
  std::filesystem::path path = WriteRuleFile(rule, dir.path(), &error);
  if (path.empty()) ADD_FAILURE() << error;
  return path;
}

// The bytes one chapter takes in the GBK text file. Entry(1, 第一章, "one") gives 第1章 第一章, then CRLF
// CRLF, then one, then CRLF CRLF. The fixed parts go through GbkFrom, while title and text must
// already be GBK.
std::string Entry(int n, std::string_view title, std::string_view text) {
  return GbkFrom("第") + std::to_string(n) + GbkFrom("章 ") + std::string(title) + "\r\n\r\n" +
         std::string(text) + "\r\n\r\n";
}

class CliTest : public testing::Test {
 protected:
  // /b/ lists two chapters that exist. /bad/ lists 9.html, which the site lacks, so one chapter
  // fails. /three/ lists /b/1.html twice with absolute links, so three chapters come from two
  // pages.
  CliTest()
      : server_(StaticSite({
            {"/b/", Page(GbkFrom("<title>书</title><ul><a href=\"1.html\"><a href=\"2.html\"></ul>"))},
            {"/bad/", Page(GbkFrom("<title>坏</title><ul><a href=\"1.html\"><a href=\"9.html\"></ul>"))},
            {"/b/1.html", Page(ChapterPage(GbkFrom("第一章"), "one"))},
            {"/b/2.html", Page(ChapterPage(GbkFrom("第二章"), "two"))},
            {"/bad/1.html", Page(ChapterPage(GbkFrom("第一章"), "one"))},
            {"/three/", Page(GbkFrom("<title>三</title><ul><a href=\"/b/1.html\">"
                                     "<a href=\"/b/2.html\"><a href=\"/b/1.html\"></ul>"))},
        })) {
    // out_ is made inside scratch_, which the member order builds before this body runs.
    out_ = scratch_ / "out";
    std::filesystem::create_directory(out_);
  }

  TestServer server_;
  ScopedTempDir scratch_;
  std::filesystem::path out_;
};

TEST_F(CliTest, DownloadsAndPrintsThePathLast) {
  std::filesystem::path rule = SaveRule(ListRule(server_.Url("/b/")), scratch_);
  // The rule file is the only positional argument, and -o picks the folder.
  CliRun run = RunCli({"-o", out_.string(), rule.string()}, scratch_);
  EXPECT_EQ(run.code, 0) << run.err;
  // The file takes its name from the catalog page's <title>, 书.
  std::filesystem::path novel = out_ / "书.txt";
  // stdout holds only the saved file's path and a newline, so a script can take it whole.
  EXPECT_EQ(run.out, novel.string() + "\n");
  EXPECT_EQ(ReadBytes(novel), Entry(1, GbkFrom("第一章"), "one") + Entry(2, GbkFrom("第二章"), "two"));
  // Not a terminal: one UTF-8 line per chapter, then the final status.
  EXPECT_EQ(run.err, "[1/2] 第一章\n[2/2] 第二章\n完毕\n");
}

TEST_F(CliTest, ExitCodeSaysHowTheDownloadEnded) {
  // A server started and destroyed at once leaves an address that nothing answers, which gives an
  // unreachable catalog.
  std::string closed;
  {
    TestServer gone(StaticSite({}));
    closed = gone.Url("/b/");
  }
  NovelRule no_match = ListRule(server_.Url("/b/"));
  // A link pattern that matches nothing in the catalog page, so the catalog yields no chapters.
  no_match.LinkPattern = "<img>";
  struct Case {
    const char* name;
    NovelRule rule;
    int code;
    std::string last_line;  // of stderr
    bool file;
  } cases[] = {
      {"some chapters failed", ListRule(server_.Url("/bad/")), 3, "完毕，1章失败", true},
      {"catalog unreachable", ListRule(closed), 1, "目录页获取失败：711 发送请求失败!", false},
      {"no link matched", no_match, 1, "未找到章节链接", false},
  };
  // Each case gets its own output folder, so whether anything was written can be checked by
  // emptiness.
  for (const Case& c : cases) {
    ScopedTempDir out;
    // --retries 0 keeps the failing cases quick: one attempt per page.
    CliRun run = RunCli({"--retries", "0", "-o", out.path().string(),
                         SaveRule(c.rule, scratch_).string()},
                        scratch_);
    EXPECT_EQ(run.code, c.code) << c.name << "\n" << run.err;
    // Only the final stderr line is pinned; the progress lines before it differ from case to case.
    EXPECT_TRUE(run.err.ends_with(c.last_line + "\n")) << c.name << "\n" << run.err;
    // A path is printed exactly when a file was written. Runs that fail before any chapter leave
    // the folder empty and print nothing.
    EXPECT_EQ(!run.out.empty(), c.file) << c.name << ": " << run.out;
    EXPECT_EQ(std::filesystem::is_empty(out.path()), !c.file) << c.name;
  }
}

TEST_F(CliTest, UsageErrorsExitWithTwoAndSayWhy) {
  std::filesystem::path rule = SaveRule(ListRule(server_.Url("/b/")), scratch_);
  WriteBytes(scratch_ / "notes.txt", "hello\n");
  // The usage text's first line. For usage errors it must follow the error line directly.
  const std::string usage =
      "用法：marrowleaf-cli [-o DIR] [--format FORMAT] [--retries N] [--timeout SECONDS]\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;  // the whole first line
    bool shows_usage;
  } cases[] = {
      {"no rule file", {}, "没有给出规则文件", true},
      {"two rule files", {rule.string(), rule.string()}, "给出了不止一个规则文件", true},
      {"unknown option", {"--fast", rule.string()}, "未知选项 --fast", true},
      {"-o without folder", {rule.string(), "-o"}, "-o 需要一个文件夹", true},
      {"bad retries", {"--retries", "-1", rule.string()}, "--retries 需要 0 到 100 之间的整数", true},
      {"bad timeout", {"--timeout=0", rule.string()}, "--timeout 需要 1 到 86400 之间的秒数", true},
      {"delay beyond the fetcher's limit", {"--delay", "60001", rule.string()},
       "--delay 需要 0 到 60000 之间的毫秒数", true},
      {"unknown format", {"--format", "pdf", rule.string()}, "--format 需要 txt、txt-utf8 或 epub", true},
      {"format without name", {rule.string(), "--format"}, "--format 需要 txt、txt-utf8 或 epub", true},
      {"missing rule file", {(scratch_ / "nope.txt").string()},
       "无法读取 " + (scratch_ / "nope.txt").string() + "：文件或文件夹不存在", false},
      {"not a rule file", {(scratch_ / "notes.txt").string()},
       (scratch_ / "notes.txt").string() + " 不是规则文件", false},
  };
  for (const Case& c : cases) {
    CliRun run = RunCli(c.args, scratch_);
    EXPECT_EQ(run.code, 2) << c.name;
    std::string expected = "marrowleaf-cli: " + c.message + "\n";
    // Compares stderr up to and including its first newline with the expected error line.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), expected) << c.name;
    // find gives the usage line's first offset. For usage errors that offset must equal the length
    // of the error line. For file errors the usage text must not start there.
    EXPECT_EQ(run.err.find(usage) == expected.size(), c.shows_usage) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out_));
}

// --format picks the kind of file; txt is the default and the GBK file.
TEST_F(CliTest, FormatOptionChoosesTheFile) {
  std::filesystem::path rule = SaveRule(ListRule(server_.Url("/b/")), scratch_);
  // The same bytes as in DownloadsAndPrintsThePathLast; the txt-utf8 case compares against their
  // UTF-8 conversion.
  const std::string gbk = Entry(1, GbkFrom("第一章"), "one") + Entry(2, GbkFrom("第二章"), "two");
  struct Case {
    const char* name;
    std::vector<std::string> format;
    std::string file;
  } cases[] = {
      {"default", {}, "书.txt"},
      {"txt", {"--format", "txt"}, "书.txt"},
      {"txt-utf8", {"--format=txt-utf8"}, "书.txt"},
      {"epub", {"--format", "epub"}, "书.epub"},
  };
  for (const Case& c : cases) {
    ScopedTempDir out;
    std::vector<std::string> args = c.format;
    // The format options come first and -o with the rule after them, so options given before the
    // rule file are exercised.
    for (std::string arg : {std::string("-o"), out.path().string(), rule.string()}) {
      args.push_back(arg);
    }
    CliRun run = RunCli(args, scratch_);
    EXPECT_EQ(run.code, 0) << c.name << "\n" << run.err;
    EXPECT_EQ(run.out, (out / c.file).string() + "\n") << c.name;
    std::string bytes = ReadBytes(out / c.file);
    // An EPUB is a zip archive, and zip files begin with the bytes PK.
    if (c.file.ends_with(".epub")) {
      EXPECT_TRUE(bytes.starts_with("PK")) << c.name;
    } else {
      // txt-utf8 must be the GBK file converted byte for byte, with the same file name.
      EXPECT_EQ(bytes, std::string(c.name) == "txt-utf8" ? GbkToUtf8(gbk) : gbk) << c.name;
    }
  }
}

// Content markers that cut nothing stop the download after the first pages
// with the fields to mend, and the command that shows what the rule cuts.
TEST_F(CliTest, EmptyCutStopsAndSaysWhichFieldsToMend) {
  // /three/ makes three chapter fetches from two pages, so the stop comes after the first three
  // chapters, here every chapter.
  NovelRule rule = ListRule(server_.Url("/three/"));
  // A content head that no page contains, so nothing can be cut out as text.
  rule.ContentHead = "<p class=\"none\">";
  std::filesystem::path rule_file = SaveRule(rule, scratch_);
  CliRun run = RunCli({"-o", out_.string(), rule_file.string()}, scratch_);
  // The exit code is 1, not 3, because the run is stopped as a whole instead of ending with some
  // chapters failed.
  EXPECT_EQ(run.code, 1);
  const std::string one = server_.Url("/b/1.html"), two = server_.Url("/b/2.html");
  // After the progress lines, the failed chapters are listed with number, address and reason,
  // separated by tabs. The advice line and the check command come last, with the rule path in
  // single quotes.
  EXPECT_EQ(run.err,
            "[1/3] 第一章（失败：没有截出正文）\n[2/3] 第二章（失败：没有截出正文）\n"
            "[3/3] 第一章（失败：没有截出正文）\n"
            "3章失败：\n  1\t" + one + "\t没有截出正文\n  2\t" + two + "\t没有截出正文\n"
            "  3\t" + one + "\t没有截出正文\n"
            "前3章都没有截出正文，已停止：请改正内容头或内容尾，可先用“检查规则”查看\n"
            "查看规则截出了什么：marrowleaf-cli check '" + rule_file.string() + "'\n");
}

TEST_F(CliTest, HelpAndVersion) {
  CliRun help = RunCli({"--help"}, scratch_);
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("用法：marrowleaf-cli [-o DIR]")) << help.out;
  // Pins the exact layout of one option's help, including the column where descriptions start and
  // the continuation line.
  EXPECT_NE(help.out.find("      --retries N      传输失败或 HTTP 429/5xx 后再试几次\n"
                          "                       （0-100，默认 2；0 为不再试）\n"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("退出码：0 完毕；"), std::string::npos) << help.out;
  CliRun version = RunCli({"--version"}, scratch_);
  EXPECT_EQ(version.code, 0);
  // The version line is the program name, a space, the MARROWLEAF_VERSION macro and a newline.
  EXPECT_EQ(version.out, std::string("marrowleaf-cli ") + MARROWLEAF_VERSION + "\n");
}

// --retries and --timeout reach every fetch.
TEST_F(CliTest, RetriesAndTimeoutOptionsApply) {
  // Atomic because the handler runs on the server's threads, while the test resets the counter
  // from its own thread.
  std::atomic<int> catalog_requests{0};
  TestServer flaky(test::SiteHandler([&](const HttpRequest& r) -> std::optional<Response> {
    // Only the first catalog request gets a 503 with Retry-After 0. One retry is then enough, with
    // no wait.
    if (r.target == "/b/" && catalog_requests++ == 0) {
      return Response{503, "Service Unavailable", "Retry-After: 0\r\n", ""};
    }
    if (r.target == "/b/") return Page("<ul><a href=\"1.html\"></ul>");
    if (r.target == "/b/1.html") return Page(ChapterPage("one", "1"));
    return std::nullopt;
  }));
  std::filesystem::path rule = SaveRule(ListRule(flaky.Url("/b/")), scratch_);
  // With no retries, the 503 on the catalog ends the run with exit 1.
  EXPECT_EQ(RunCli({"--retries", "0", "-o", out_.string(), rule.string()}, scratch_).code, 1);
  // Reset, so the second run also meets the 503 first.
  catalog_requests = 0;
  CliRun run = RunCli({"--retries=1", "-o", out_.string(), rule.string()}, scratch_);
  EXPECT_EQ(run.code, 0) << run.err;

  // A server that accepts and never answers.
  TestServer silent([](Connection& connection) {
    // Each request is read and left unanswered. The loop ends only when the client closes the
    // connection.
    HttpRequest request;
    // Read, never answer; the second read ends when the client gives up.
    while (connection.ReadRequest(&request)) {
    }
  });
  // A 1-second timeout with no retries must end the run in well under 3.5 seconds, which leaves
  // room for process start-up.
  auto start = std::chrono::steady_clock::now();
  run = RunCli({"--timeout", "1", "--retries", "0", "-o", out_.string(),
                SaveRule(ListRule(silent.Url("/b/")), scratch_).string()},
               scratch_);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.ends_with("目录页获取失败：712 服务器未响应!\n")) << run.err;
}

TEST_F(CliTest, TerminalGetsAProgressBar) {
  std::filesystem::path rule = SaveRule(ListRule(server_.Url("/b/")), scratch_);
  // The last argument puts stderr on a pseudo-terminal.
  CliRun run = RunCli({"-o", out_.string(), rule.string()}, scratch_, true);
  EXPECT_EQ(run.code, 0);
  // The bar is 24 cells wide: after 1 of 2 chapters, 12 are filled. The leading \r sends the
  // redraw to the start of the line.
  EXPECT_NE(run.err.find("\r[############............] 1/2 第一章"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\r[########################] 2/2 第二章"), std::string::npos)
      << run.err;
  EXPECT_TRUE(run.err.ends_with("完毕\r\n")) << run.err;  // the terminal turns \n into \r\n
}

}  // namespace
}  // namespace marrowleaf

namespace marrowleaf {
namespace {

// The output place is checked before any chapter is fetched: a folder that
// is missing or is a file, and an output name that is a FIFO, end the run
// with exit 1 and say why, without a hang and without fetching chapters.
TEST_F(CliTest, UnwritableOutputPlaceEndsBeforeAnyChapter) {
  std::filesystem::path rule = SaveRule(ListRule(server_.Url("/b/")), scratch_);
  // A plain file used as the -o folder.
  std::filesystem::path a_file = scratch_ / "plain";
  WriteBytes(a_file, "x");
  std::filesystem::path fifo_folder = scratch_ / "fifo";
  std::filesystem::create_directory(fifo_folder);
  // A FIFO where the novel's file would go. Opening a FIFO for writing blocks until a reader
  // appears, so a run that tried would hang instead of failing.
  ASSERT_EQ(::mkfifo((fifo_folder / "书.txt").c_str(), 0644), 0);
  struct Case {
    const char* name;
    std::filesystem::path folder;
    std::string says;
  };
  for (const Case& c : {Case{"missing folder", scratch_ / "nope", "无法写入输出文件夹："},
                        Case{"folder is a file", a_file, "不是文件夹"},
                        Case{"name is a FIFO", fifo_folder, "输出文件不是普通文件"}}) {
    // Requests from earlier cases are left out of this case's check.
    size_t requests_before = server_.Requests().size();
    CliRun run = RunCli({"-o", c.folder.string(), rule.string()}, scratch_);
    EXPECT_EQ(run.code, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
    // During this case, the only request allowed is for the catalog.
    for (size_t i = requests_before; i < server_.Requests().size(); ++i) {
      EXPECT_EQ(server_.Requests()[i].target, "/b/") << c.name << ": fetched a chapter";
    }
  }
}

// A page that never ends is cut off at the cap: the chapter fails with 713
// (a catalog so sent ends the run), and the whole run stays small in memory.
TEST(CliLimitTest, EndlessPagesFailAtTheCapWithBoundedMemory) {
  TestServer server([](Connection& connection) {
    HttpRequest request;
    while (connection.ReadRequest(&request)) {
      // Chapter 2 and the /c/ catalog get headers with no length, followed by a body that keeps
      // coming.
      if (request.target == "/e/2.html" || request.target == "/c/") {
        if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n")) return;
        // A 64 KiB block sent 16384 times, 1 GiB at most.
        const std::string block(1 << 16, 'x');
        // At most 1 GiB, so a run that does not stop cannot run forever.
        for (int i = 0; i < (1 << 14); ++i) {
          if (!connection.Write(block)) return;
        }
        return;
      }
      // Every other page answers normally. The /e/ catalog lists three chapters, and each chapter
      // page uses its own path as its text.
      std::string body = request.target == "/e/"
                             ? "<title>E</title><ul><a href=\"1.html\"><a href=\"2.html\">"
                               "<a href=\"3.html\"></ul>"
                             : ChapterPage("T", request.target);
      if (!connection.Write(FormatResponse(Page(body)))) return;
    }
  });
  ScopedTempDir scratch;
  auto run = [&](const std::string& catalog_address, std::string* err) {
    std::filesystem::path rule_file = SaveRule(ListRule(catalog_address), scratch);
    std::filesystem::path out = scratch / "out";
    std::filesystem::create_directories(out);
    std::filesystem::path err_file = scratch / "limit.err";
    pid_t child = ::fork();
    if (child == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 1);
      ::dup2(e, 2);
      std::string out_arg = out.string(), rule_arg = rule_file.string();
      // --max-page-mb 16 sets the cap at which the endless pages are cut off.
      char* argv[] = {const_cast<char*>(MARROWLEAF_CLI_PATH), const_cast<char*>("--max-page-mb"),
                      const_cast<char*>("16"), const_cast<char*>("--retries"),
                      const_cast<char*>("0"), const_cast<char*>("-o"), out_arg.data(),
                      rule_arg.data(), nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    int status = 0;
    // wait4 fills in the child's resource use, including its peak resident size.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    *err = ReadBytes(err_file);
    // ru_maxrss is in KiB on Linux, so this allows 150 MiB, far below the 1 GiB the server would
    // send.
    EXPECT_LT(usage.ru_maxrss, 150 * 1024) << "peak resident KiB";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::string err;
  // Exit 3 is what a run gives when it finishes with some chapter failed.
  EXPECT_EQ(run(server.Url("/e/"), &err), 3) << err;  // chapter 2 never ends
  // The cut-off chapter has no title, so nothing stands between [2/3] and the failure note.
  EXPECT_NE(err.find("[2/3] （失败：713"), std::string::npos) << err;
  // A catalog that never ends fails the run as a whole, with exit 1.
  EXPECT_EQ(run(server.Url("/c/"), &err), 1) << err;  // the catalog never ends
  EXPECT_NE(err.find("目录页获取失败：713"), std::string::npos) << err;
}

// SIGINT, SIGTERM and SIGHUP let the entry being written finish: whatever
// the moment, the file holds whole entries only, and the exit code is 128
// plus the signal's number.
TEST(CliSignalTest, StopsAfterWholeEntriesWhateverTheMoment) {
  constexpr int kChapters = 30;
  // Entries of 3 MiB each, so a signal has a fair chance of arriving while an entry is being
  // written.
  const std::string text(3 << 20, 'a');  // an entry of some megabytes
  std::string catalog = "<title>Big</title><ul>";
  std::map<std::string, Response> pages;
  for (int n = 1; n <= kChapters; ++n) {
    catalog += "<a href=\"" + std::to_string(n) + ".html\">";
    pages["/big/" + std::to_string(n) + ".html"] =
        Page(ChapterPage("T" + std::to_string(n), text));
  }
  pages["/big/"] = Page(catalog + "</ul>");
  TestServer server(StaticSite(pages));
  ScopedTempDir scratch;
  std::filesystem::path rule = SaveRule(ListRule(server.Url("/big/")), scratch);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  // Six trials cover each of the three signals twice, each trial striking a little later.
  for (int trial = 0; trial < 6; ++trial) {
    std::filesystem::path out = scratch / ("out" + std::to_string(trial));
    std::filesystem::create_directory(out);
    pid_t child = ::fork();
    if (child == 0) {
      // The program's output is thrown away; only the novel file and the exit status are checked.
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string out_arg = out.string(), rule_arg = rule.string();
      char* argv[] = {const_cast<char*>(MARROWLEAF_CLI_PATH), const_cast<char*>("-o"),
                      out_arg.data(), rule_arg.data(), nullptr};
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    // Once the run is under way (its handlers are in place), at a moment
    // that differs from trial to trial.
    const size_t seen = server.Requests().size();
    // Waits, for up to 5 seconds, until the server has seen 1 + trial more requests: the catalog
    // plus `trial` chapters.
    for (int wait = 0; wait < 1000 && server.Requests().size() < seen + 1 + trial; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Then 7 ms more per trial, so the signal falls at a different point in the writing each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(7 * trial));
    const int signal_number = signals[trial % 3];
    ::kill(child, signal_number);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The program must catch the signal and exit normally instead of being killed by it.
    ASSERT_TRUE(WIFEXITED(status)) << "trial " << trial;
    std::string bytes = ReadBytes(out / "Big.txt");
    if (WEXITSTATUS(status) == 0) continue;  // finished before the signal
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal_number) << "trial " << trial;
    std::string whole;
    int n = 0;
    // Builds whole entries until they are at least as long as the file. Equal length and bytes
    // mean the file ends on an entry boundary. For example, a file holding 2.5 entries builds
    // three, and the sizes then differ.
    while (whole.size() < bytes.size()) {
      ++n;
      whole += Entry(n, "T" + std::to_string(n), text);
    }
    EXPECT_EQ(bytes.size(), whole.size()) << "trial " << trial << ": a torn entry";
    EXPECT_TRUE(bytes == whole) << "trial " << trial;
  }
}

}  // namespace
}  // namespace marrowleaf
