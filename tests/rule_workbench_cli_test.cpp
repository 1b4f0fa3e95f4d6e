// marrowleaf-cli check and infer, run as the built program against sites
// served over loopback.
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

struct CliRun {
  int code = -1;
  std::string out, err;
};

CliRun RunCli(const std::vector<std::string>& args, const ScopedTempDir& scratch) {
  std::filesystem::path out_file = scratch / "cli.out", err_file = scratch / "cli.err";
  pid_t child = ::fork();
  if (child == 0) {
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv = {const_cast<char*>(MARROWLEAF_CLI_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  CliRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadBytes(out_file);
  run.err = ReadBytes(err_file);
  return run;
}

Response Page(std::string body) {
  return Response{200, "OK", "Content-Type: text/html\r\n", std::move(body)};
}

// A small GBK site: ten chapters under /b/.
std::map<std::string, Response> SmallSite() {
  std::map<std::string, Response> pages;
  std::string list;
  for (int n = 1; n <= 10; ++n) {
    std::string title = GbkFrom("第") + std::to_string(n) + GbkFrom("章 山中") + std::to_string(n);
    list += "<li><a href=\"/b/" + std::to_string(100 + n) + ".html\">" + title + "</a></li>\n";
    std::string text;
    for (int line = 0; line < 8; ++line) {
      text += "&nbsp;&nbsp;&nbsp;&nbsp;" + GbkFrom("山高水长，风吹过林间的小路，远处传来钟声。") +
              std::to_string(n) + "<br /><br />\n";
    }
    pages["/b/" + std::to_string(100 + n) + ".html"] = Page(
        "<html><head><meta charset=\"gbk\"><title>" + title + GbkFrom("_书_站") +
        "</title></head><body>\n<div class=\"nav\"><a href=\"/\">" + GbkFrom("首页") +
        "</a></div>\n<h1>" + title + "</h1>\n<div id=\"content\">" + text +
        "</div>\n<div class=\"foot\"><a href=\"/b/\">" + GbkFrom("目录") + "</a></div></body></html>");
  }
  pages["/b/"] = Page("<html><head><meta charset=\"gbk\"><title>" + GbkFrom("山中记") +
                      "</title></head><body>\n<div class=\"nav\"><a href=\"/\">" + GbkFrom("首页") +
                      "</a></div>\n<div id=\"list\"><ul>\n" + list +
                      "</ul></div>\n<div class=\"foot\">x</div></body></html>");
  pages["/antibot/"] = Page(
      "<html><head><script>window.location.href='/b/?'+Math.random();</script></head>"
      "<body></body></html>");
  return pages;
}

class RuleWorkbenchCli : public ::testing::Test {
 protected:
  RuleWorkbenchCli() : server_(test::StaticSite(SmallSite())) {}
  TestServer server_;
  ScopedTempDir scratch_;
};

TEST_F(RuleWorkbenchCli, InferWritesACheckedRuleFileThatCheckPasses) {
  std::filesystem::path rule_file = scratch_ / "rule.txt";
  CliRun infer = RunCli({"infer", "-o", rule_file.string(), server_.Url("/b/")}, scratch_);
  ASSERT_EQ(infer.code, 0) << infer.err;
  EXPECT_EQ(infer.out, rule_file.string() + "\n");
  EXPECT_NE(infer.err.find("confidence "), std::string::npos) << infer.err;
  EXPECT_NE(infer.err.find("check: 10 chapters"), std::string::npos) << infer.err;

  // An ordinary GBK rule file, as the window loads it.
  NovelRule rule;
  ASSERT_TRUE(LoadRuleFile(rule_file, &rule));
  EXPECT_EQ(ReadBytes(rule_file), FormatRuleFile(rule));
  EXPECT_EQ(rule.CatalogAddress, server_.Url("/b/"));
  EXPECT_EQ(rule.CatalogHead, "<div id=\"list\">");
  EXPECT_EQ(rule.LinkPattern, R"(href="/b/\d+\.html")");
  EXPECT_EQ(rule.TitleHead, "<h1>");
  EXPECT_EQ(rule.ContentHead, "<div id=\"content\">");

  CliRun check = RunCli({"check", rule_file.string()}, scratch_);
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("10 matches in the region"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("title 第1章 山中1"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("The rule would download."), std::string::npos) << check.out;

  CliRun json = RunCli({"check", "--json", "--chapter", "4", rule_file.string()}, scratch_);
  EXPECT_EQ(json.code, 0);
  nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["would_download"], true);
  EXPECT_EQ(report["links"]["matches"], 10);
  EXPECT_EQ(report["catalog"]["title"], "山中记");
  EXPECT_EQ(report["catalog"]["charset"], "gbk (declared)");
  ASSERT_EQ(report["chapters"].size(), 3u);
  EXPECT_EQ(report["chapters"][1]["number"], 4);
  EXPECT_EQ(report["chapters"][1]["title"], "第4章 山中4");
  EXPECT_EQ(report["rule"]["TitleTail"], "</h1>");

  // The same with the example title.
  std::filesystem::path hinted = scratch_ / "hinted.txt";
  CliRun again = RunCli({"infer", "--title", "第1章 山中1", "-o", hinted.string(), server_.Url("/b/")},
                     scratch_);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(ReadBytes(hinted), ReadBytes(rule_file));
}

TEST_F(RuleWorkbenchCli, CheckNamesTheFailingFieldAndExitsWithOne) {
  NovelRule rule = test::ListRule(server_.Url("/b/"), R"(href="/b/\d+\.html")");
  rule.CatalogHead = "<div id='list'>";
  std::filesystem::path file = WriteRuleFile(rule, scratch_.path());
  CliRun check = RunCli({"check", file.string()}, scratch_);
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("ERROR [CatalogHead] catalog: CatalogHead not found; near miss: quote"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("The rule would NOT download."), std::string::npos);
  CliRun json = RunCli({"check", "--json", file.string()}, scratch_);
  EXPECT_EQ(json.code, 1);
  nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["problems"][0]["field"], "CatalogHead");
  EXPECT_EQ(report["region"]["head"]["near_misses"][0]["kind"], "quote");
}

TEST_F(RuleWorkbenchCli, InferRefusesWithAReasonAndWritesNothing) {
  std::filesystem::path rule_file = scratch_ / "rule.txt";
  CliRun run = RunCli({"infer", "-o", rule_file.string(), server_.Url("/antibot/")}, scratch_);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("目录页上没有链接"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(rule_file));
}

TEST_F(RuleWorkbenchCli, UsageErrorsExitWithTwo) {
  test::WriteBytes(scratch_ / "notes.txt", "hello\n");
  test::WriteBytes(scratch_ / "taken.txt", "keep me");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"check without file", {"check"}, "no rule file given"},
      {"check of no rule file", {"check", (scratch_ / "notes.txt").string()}, "is not a rule file"},
      {"check with bad chapter", {"check", "--chapter", "0", "x"}, "--chapter needs"},
      {"check unknown option", {"check", "--fast", "x"}, "unknown option --fast"},
      {"infer without address", {"infer"}, "no catalog address given"},
      {"infer -o without name", {"infer", server_.Url("/b/"), "-o"}, "-o needs"},
      {"infer over a file", {"infer", "-o", (scratch_ / "taken.txt").string(), server_.Url("/b/")},
       "exists; it is not replaced"},
      {"infer two addresses", {"infer", "a", "b"}, "more than one address"},
  };
  for (const Case& c : cases) {
    CliRun run = RunCli(c.args, scratch_);
    EXPECT_EQ(run.code, 2) << c.name;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
  EXPECT_EQ(ReadBytes(scratch_ / "taken.txt"), "keep me");
}

// A saved real site (GBK, CR LF) through the built program.
TEST(RuleWorkbenchCliRealWorld, InfersTheSavedGbkSite) {
  const std::filesystem::path saved = MARROWLEAF_REALWORLD_DIR;
  if (!std::filesystem::exists(saved / "catalog")) {
    GTEST_SKIP() << "saved real pages not found at " << saved;
  }
  std::string catalog = ReadBytes(saved / "catalog/biquge-com-tw-gbk-catalog.html");
  std::string chapter = ReadBytes(saved / "chapter/biquge-com-tw-gbk-chapter-7633258.html");
  TestServer server(test::SiteHandler([&](const test::HttpRequest& request) {
    return Page(request.target == "/17_17275/" ? catalog : chapter);
  }));
  ScopedTempDir scratch;
  std::filesystem::path rule_file = scratch / "rule.txt";
  CliRun infer = RunCli({"infer", "-o", rule_file.string(), server.Url("/17_17275/")}, scratch);
  ASSERT_EQ(infer.code, 0) << infer.err;
  NovelRule rule;
  ASSERT_TRUE(LoadRuleFile(rule_file, &rule));
  EXPECT_EQ(rule, (NovelRule{server.Url("/17_17275/"), "<div id=\"list\">", "</dl>",
                             R"(href="/17_17275/\d+\.html")", "<h1>", "</h1>",
                             "<div id=\"content\">", "</div>"}));
  CliRun check = RunCli({"check", "--json", rule_file.string()}, scratch);
  EXPECT_EQ(check.code, 0);
  nlohmann::json report = nlohmann::json::parse(check.out);
  EXPECT_EQ(report["links"]["matches"], 821);
  EXPECT_EQ(report["chapters"][0]["title"], " 第四章 队友（求收藏！！！）");
}

}  // namespace
}  // namespace marrowleaf
