// marrowleaf-cli check and infer, run as the built program against sites
// served over loopback.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "download/novel_rule.h"
#include "rules/rule_files.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::TestServer;

// Outcome of one run of the program: code is its exit status, or -1 when the child ended without
// exiting normally (for example by a signal); out and err hold all the bytes it wrote to stdout
// and stderr.
struct CliRun {
  int code = -1;
  std::string out, err;
  long peak_kib = 0;  // the program's peak resident memory
};

// Runs the program in the folder `scratch`, stdout and stderr into files
// there.
CliRun RunCli(const std::vector<std::string>& args, const ScopedTempDir& scratch) {
  // Both files sit in the scratch folder and are truncated on each run, so every RunCli with the
  // same scratch replaces the previous run's output, and each test reads a run's result before
  // starting the next.
  std::filesystem::path out_file = scratch / "cli.out", err_file = scratch / "cli.err";
  // Built before the fork: the child of a process with threads must not
  // allocate before exec, or it may wait forever on a lock held at the fork.
  std::vector<char*> argv = {const_cast<char*>(MARROWLEAF_CLI_PATH)};
  // The pointers point into `args`, which lives until RunCli returns; the const_cast only fits the
  // char* const[] that execv takes, and execv does not write through them.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // execv finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  // Only async-signal-safe calls follow in the child: chdir, open, dup2, execv and _exit.
  pid_t child = ::fork();
  if (child == 0) {
    // A failed chdir exits with 126 and a failed execv with 127, so either shows up as run.code
    // and fails any test that expects 0, 1 or 2.
    if (::chdir(scratch.path().c_str()) != 0) ::_exit(126);
    // O_TRUNC empties whatever an earlier run in the same folder left there.
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // wait4 blocks until this child ends and fills `usage` with that child's resources only.
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  CliRun run;
  // On Linux ru_maxrss is in kilobytes, which is why the field is named peak_kib.
  run.peak_kib = usage.ru_maxrss;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The files are read only after the child has ended, so they hold all of its output.
  run.out = ReadBytes(out_file);
  run.err = ReadBytes(err_file);
  return run;
}

// The header names no charset, so the program can learn the GBK encoding only from the page's own
// meta tag, which the check report later gives as declared by the page.
Response Page(std::string body) {
  return Response{200, "OK", "Content-Type: text/html\r\n", std::move(body)};
}

// A small GBK site: ten chapters under /b/.
std::map<std::string, Response> SmallSite() {
  // Chapter n is served at /b/(100+n).html, e.g. chapter 3 at /b/103.html; the catalog lists the
  // ten links in order inside <div id="list">, with the home link and the footer outside that
  // block.
  std::map<std::string, Response> pages;
  std::string list;
  for (int n = 1; n <= 10; ++n) {
    // For n = 1 this is 第1章 山中1 in GBK; the same string is the link text, the h1 and the start of
    // the page's <title>.
    std::string title = GbkFrom("第") + std::to_string(n) + GbkFrom("章 山中") + std::to_string(n);
    list += "<li><a href=\"/b/" + std::to_string(100 + n) + ".html\">" + title + "</a></li>\n";
    std::string text;
    for (int line = 0; line < 10; ++line) {
      text += "&nbsp;&nbsp;&nbsp;&nbsp;" + GbkFrom("山高水长，风吹过林间的小路，远处传来钟声。") +
              std::to_string(n) + "<br /><br />\n";
    }
    pages["/b/" + std::to_string(100 + n) + ".html"] = Page(
        "<html><head><meta charset=\"gbk\"><title>" + title + GbkFrom("_书_站") +
        "</title></head><body>\n<div class=\"nav\"><a href=\"/\">" + GbkFrom("首页") +
        "</a></div>\n<h1>" + title + "</h1>\n<div id=\"content\">" + text +
        "</div>\n<div class=\"foot\"><a href=\"/b/\">" + GbkFrom("目录") + "</a></div></body></html>");
  }
  // A site's title for search engines; the book's own name is in its meta data.
  pages["/b/"] = Page("<html><head><meta charset=\"gbk\"><title>" +
                      GbkFrom("山中记最新章节_山中记全文阅读_书站") +
                      "</title><meta property=\"og:novel:book_name\" content=\"" +
                      GbkFrom("山中记") + "\"></head><body>\n<div class=\"nav\"><a href=\"/\">" + GbkFrom("首页") +
                      "</a></div>\n<div id=\"list\"><ul>\n" + list +
                      "</ul></div>\n<div class=\"foot\">x</div></body></html>");
  // This page has no links at all, only a script redirect, which gives infer its reason to refuse.
  pages["/antibot/"] = Page(
      "<html><head><script>window.location.href='/b/?'+Math.random();</script></head>"
      "<body></body></html>");
  return pages;
}

// Each test gets a fresh loopback server over SmallSite and an empty scratch folder of its own.
class RuleWorkbenchCli : public ::testing::Test {
 protected:
  RuleWorkbenchCli() : server_(test::StaticSite(SmallSite())) {}
  TestServer server_;
  ScopedTempDir scratch_;
};

TEST_F(RuleWorkbenchCli, InferWritesACheckedRuleFileThatCheckPasses) {
  std::filesystem::path rule_file = scratch_ / "rule.txt";
  // With -o the written path is the only line on stdout; the report goes to stderr.
  CliRun infer = RunCli({"infer", "-o", rule_file.string(), server_.Url("/b/")}, scratch_);
  ASSERT_EQ(infer.code, 0) << infer.err;
  EXPECT_EQ(infer.out, rule_file.string() + "\n");
  EXPECT_TRUE(infer.err.starts_with("可信度 ")) << infer.err;
  EXPECT_NE(infer.err.find("\n  目录头   <div id=\"list\">\n"), std::string::npos) << infer.err;
  EXPECT_NE(infer.err.find("\n检查：10 章，第一章 " + server_.Url("/b/101.html")), std::string::npos)
      << infer.err;
  EXPECT_TRUE(infer.err.ends_with("\n规则已写入 " + rule_file.string() + "\n")) << infer.err;

  // An ordinary GBK rule file, as the window loads it.
  NovelRule rule;
  ASSERT_TRUE(LoadRuleFile(rule_file, &rule));
  // Formatting the loaded rule again gives the same bytes, so infer writes the file in the
  // canonical format.
  EXPECT_EQ(ReadBytes(rule_file), FormatRuleFile(rule));
  EXPECT_EQ(rule.CatalogAddress, server_.Url("/b/"));
  EXPECT_EQ(rule.CatalogHead, "<div id=\"list\">");
  // The pattern matches /b/101.html to /b/110.html but neither the home link "/" nor the footer's
  // "/b/".
  EXPECT_EQ(rule.LinkPattern, R"(href="/b/\d+\.html")");
  EXPECT_EQ(rule.TitleHead, "<h1>");
  EXPECT_EQ(rule.ContentHead, "<div id=\"content\">");

  CliRun check = RunCli({"check", rule_file.string()}, scratch_);
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("\n  目录区域里有 10 个匹配，区域外另有 0 个\n"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n  标题 第1章 山中1\n"), std::string::npos) << check.out;
  EXPECT_TRUE(check.out.ends_with("\n没有发现问题。\n规则可以下载。\n")) << check.out;

  // With --chapter 4 the report holds three chapters with chapter 4 at index 1, in the middle.
  CliRun json = RunCli({"check", "--json", "--chapter", "4", rule_file.string()}, scratch_);
  EXPECT_EQ(json.code, 0);
  nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["would_download"], true);
  EXPECT_EQ(report["links"]["matches"], 10);
  // The site is GBK, but the JSON strings compare equal to these literals, so the report carries
  // decoded text.
  EXPECT_EQ(report["catalog"]["title"], "山中记最新章节_山中记全文阅读_书站");
  EXPECT_EQ(report["catalog"]["book_title"], "山中记");
  EXPECT_EQ(report["catalog"]["charset"], "gbk（网页声明）");
  ASSERT_EQ(report["chapters"].size(), 3u);
  EXPECT_EQ(report["chapters"][1]["number"], 4);
  EXPECT_EQ(report["chapters"][1]["title"], "第4章 山中4");
  EXPECT_EQ(report["rule"]["TitleTail"], "</h1>");

  // The same with the example title.
  std::filesystem::path hinted = scratch_ / "hinted.txt";
  // The hint arrives as command-line text; the file must come out byte for byte the same, so on
  // this site the hint changes nothing.
  CliRun again = RunCli({"infer", "--title", "第1章 山中1", "-o", hinted.string(), server_.Url("/b/")},
                     scratch_);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(ReadBytes(hinted), ReadBytes(rule_file));
}

// Without -o the rule goes into the current folder under the book's name
// (not the catalog's title for search engines), and a second one beside it:
// a file is never replaced.
TEST_F(RuleWorkbenchCli, InferWithoutOutputNamesTheFileAfterTheBook) {
  // The book name comes from the og:novel:book_name meta tag, 山中记, not from the longer <title>.
  const std::filesystem::path first = scratch_ / "山中记_规则.txt";
  const std::filesystem::path second = scratch_ / "山中记_规则_2.txt";
  test::WriteBytes(second, "keep me");
  // First run: the plain name is free and is used. Second run: the plain name and _2 are both
  // taken, so the rule goes to _3.
  for (const std::filesystem::path& expected : {first, scratch_ / "山中记_规则_3.txt"}) {
    CliRun infer = RunCli({"infer", server_.Url("/b/")}, scratch_);
    ASSERT_EQ(infer.code, 0) << infer.err;
    EXPECT_EQ(infer.out, expected.string() + "\n");
    EXPECT_TRUE(infer.err.ends_with("\n规则已写入 " + expected.string() + "\n")) << infer.err;
    NovelRule rule;
    EXPECT_TRUE(LoadRuleFile(expected, &rule));
    EXPECT_EQ(rule.CatalogAddress, server_.Url("/b/"));
  }
  EXPECT_EQ(ReadBytes(second), "keep me");
}

TEST_F(RuleWorkbenchCli, CheckNamesTheFailingFieldAndExitsWithOne) {
  // The page writes the head with double quotes, so this single-quoted head is not found and check
  // reports a near miss of the quote kind.
  NovelRule rule = test::ListRule(server_.Url("/b/"), R"(href="/b/\d+\.html")");
  rule.CatalogHead = "<div id='list'>";
  std::filesystem::path file = WriteRuleFile(rule, scratch_.path());
  CliRun check = RunCli({"check", file.string()}, scratch_);
  // Exit 1 means the rule was checked and cannot download; argument errors exit with 2 instead.
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("\n问题：\n  错误 [目录头] 目录页：找不到目录头；相近的写法：引号不同，在第 "),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("\n  目录头 <div id='list'>：找不到\n    相近（引号不同）位于第 "),
            std::string::npos)
      << check.out;
  EXPECT_TRUE(check.out.ends_with("\n规则无法下载。\n")) << check.out;
  CliRun json = RunCli({"check", "--json", file.string()}, scratch_);
  EXPECT_EQ(json.code, 1);
  nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["problems"][0]["field"], "CatalogHead");
  EXPECT_EQ(report["region"]["head"]["near_misses"][0]["kind"], "引号");
}

TEST_F(RuleWorkbenchCli, InferRefusesWithAReasonAndWritesNothing) {
  std::filesystem::path rule_file = scratch_ / "rule.txt";
  CliRun run = RunCli({"infer", "-o", rule_file.string(), server_.Url("/antibot/")}, scratch_);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("目录页上没有链接"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("无法识别："), std::string::npos) << run.err;
  // A refusal leaves no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(rule_file));
}

TEST_F(RuleWorkbenchCli, UsageErrorsExitWithTwo) {
  test::WriteBytes(scratch_ / "notes.txt", "hello\n");
  test::WriteBytes(scratch_ / "taken.txt", "keep me");
  // Argument errors end with this usage line; a file that is not a rule file gets only its own
  // error line.
  const std::string check_usage = "用法：marrowleaf-cli check [--chapter K] [--json] RULEFILE\n";
  const std::string infer_usage = "用法：marrowleaf-cli infer [--title TEXT] [-o RULEFILE] URL\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // all of it
  } cases[] = {
      {"check without file", {"check"}, "marrowleaf-cli check: 没有给出规则文件\n" + check_usage},
      {"check of no rule file", {"check", (scratch_ / "notes.txt").string()},
       "marrowleaf-cli check: " + (scratch_ / "notes.txt").string() + " 不是规则文件\n"},
      {"check with bad chapter", {"check", "--chapter", "0", "x"},
       "marrowleaf-cli check: --chapter 需要一个章节号（1 或更大）\n" + check_usage},
      {"check unknown option", {"check", "--fast", "x"},
       "marrowleaf-cli check: 未知选项 --fast\n" + check_usage},
      {"infer without address", {"infer"}, "marrowleaf-cli infer: 没有给出目录页地址\n" + infer_usage},
      {"infer -o without name", {"infer", server_.Url("/b/"), "-o"},
       "marrowleaf-cli infer: -o 需要一个规则文件名\n" + infer_usage},
      {"infer over a file", {"infer", "-o", (scratch_ / "taken.txt").string(), server_.Url("/b/")},
       "marrowleaf-cli infer: " + (scratch_ / "taken.txt").string() + " 已存在；不会替换它\n" +
           infer_usage},
      {"infer two addresses", {"infer", "a", "b"},
       "marrowleaf-cli infer: 给出了不止一个地址\n" + infer_usage},
  };
  // Each case must exit with 2, print exactly the expected stderr and print nothing on stdout.
  for (const Case& c : cases) {
    CliRun run = RunCli(c.args, scratch_);
    EXPECT_EQ(run.code, 2) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
  // The refused -o target keeps its bytes.
  EXPECT_EQ(ReadBytes(scratch_ / "taken.txt"), "keep me");
}

// A page of millions of matches: the report keeps counts and a few
// addresses, so its memory stays within a few times the page.
TEST(RuleWorkbenchCliMemory, CheckOfAHugePageKeepsCountsNotMatches) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory and quarantine make resident size no measure";
#endif
  // 8 << 20 = 8,388,608 bytes of 'a'; the pattern "a" matches at each of them, and every match
  // resolves to the same address /huge/a.
  constexpr size_t kPageBytes = 8 << 20;
  const std::string page = "<title>x</title><ul>" + std::string(kPageBytes, 'a') + "</ul>";
  TestServer server(test::StaticSite({{"/huge/", Page(page)}}));
  ScopedTempDir scratch;
  std::filesystem::path rule_file =
      WriteRuleFile(test::ListRule(server.Url("/huge/"), "a"), scratch.path());
  CliRun check = RunCli({"check", "--json", rule_file.string()}, scratch);
  EXPECT_EQ(check.code, 1) << check.err;  // chapter 1 (".../a") is not there
  nlohmann::json report = nlohmann::json::parse(check.out);
  const std::string address = server.Url("/huge/a");
  // All matches lie inside the page, and since they share one address, repeated is 8,388,607 with
  // a single repeated address.
  EXPECT_EQ(report["links"]["matches"], kPageBytes);
  EXPECT_EQ(report["links"]["matches_in_page"], kPageBytes);
  EXPECT_EQ(report["links"]["first"], nlohmann::json::array({address, address, address}));
  EXPECT_EQ(report["links"]["last"], nlohmann::json::array({address, address, address}));
  // The peak limit below is 8 × 8,388,608 / 1024 = 65,536 KiB, eight times the page's size.
  EXPECT_EQ(report["links"]["repeated"], kPageBytes - 1);
  EXPECT_EQ(report["links"]["repeated_addresses"], nlohmann::json::array({address}));
  // Every match kept took 80 bytes and more each (over 640 MiB here).
  EXPECT_LT(check.peak_kib, static_cast<long>(8 * kPageBytes / 1024)) << "peak resident KiB";
}

// A saved real site (GBK, CR LF) through the built program.
TEST(RuleWorkbenchCliRealWorld, InfersTheSavedGbkSite) {
  // The folder comes from a build-time macro; without the saved pages the test skips instead of
  // failing.
  const std::filesystem::path saved = MARROWLEAF_REALWORLD_DIR;
  if (!std::filesystem::exists(saved / "catalog")) {
    GTEST_SKIP() << "saved real pages not found at " << saved;
  }
  std::string catalog = ReadBytes(saved / "catalog/biquge-com-tw-gbk-catalog.html");
  std::string chapter = ReadBytes(saved / "chapter/biquge-com-tw-gbk-chapter-7633258.html");
  // Exactly /17_17275/ gets the catalog; any other target, so every chapter address, gets the one
  // saved chapter page.
  TestServer server(test::SiteHandler([&](const test::HttpRequest& request) {
    return Page(request.target == "/17_17275/" ? catalog : chapter);
  }));
  ScopedTempDir scratch;
  std::filesystem::path rule_file = scratch / "rule.txt";
  CliRun infer = RunCli({"infer", "-o", rule_file.string(), server.Url("/17_17275/")}, scratch);
  ASSERT_EQ(infer.code, 0) << infer.err;
  NovelRule rule;
  ASSERT_TRUE(LoadRuleFile(rule_file, &rule));
  // The eight fields, and the clean text switched on: one chapter page, no
  // paging, no notice shared by chapters.
  EXPECT_EQ(rule, (NovelRule{server.Url("/17_17275/"), "<div id=\"list\">", "</dl>",
                             R"(href="/17_17275/\d+\.html")", "<h1>", "</h1>",
                             "<div id=\"content\">", "</div>",
                             {{GbkFrom("净化文本"), GbkFrom("开")}}}));
  CliRun check = RunCli({"check", "--json", rule_file.string()}, scratch);
  EXPECT_EQ(check.code, 0);
  nlohmann::json report = nlohmann::json::parse(check.out);
  // The saved catalog's link count under the inferred pattern.
  EXPECT_EQ(report["links"]["matches"], 821);
  // The clean text trims the title as it trims the text.
  EXPECT_EQ(report["chapters"][0]["title"], "第四章 队友（求收藏！！！）");
}

}  // namespace
}  // namespace marrowleaf
