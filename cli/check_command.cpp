// marrowleaf-cli check: runs a rule file's rule without writing a novel and
// reports what each stage found, as text or as one JSON document.
#include <limits>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "cli/subcommands.h"
#include "cli/terminal_text.h"
#include "cli/usage.h"
#include "download/page_fetcher.h"
#include "rules/rule_check.h"
#include "rules/rule_files.h"
#include "text/gbk.h"

namespace marrowleaf::cli {

namespace {

using nlohmann::json;

// Dry-runs a rule file's rule through CheckRule and prints the resulting RuleReport, either as
// text via FormatReport or as a JSON tree built by ReportJson. ReportJson builds the tree
// top-down: rule fields, catalog fetch, catalog region, links, chapters, problems. AddSettingsJson
// then adds to that tree and needs the chapters array already in place. Report strings are
// converted from GBK to UTF-8 before entering JSON. Keys for stages that could not run are left
// out rather than set to null.
constexpr CommandText kCheckText = {
    "marrowleaf-cli check",
    "用法：marrowleaf-cli check [--chapter K] [--json] RULEFILE\n",
    "按规则文件 RULEFILE 的规则试运行一遍，不写小说：获取目录页，截出目录区域，\n"
    "运行正则式，再截取第 1 章、第 K 章（默认：中间那一章）和最后一章。指出出错的\n"
    "栏；某个标记在网页上找不到时，列出相近的写法。\n"
    "\n"
    "      --chapter K  另外检查哪一章\n"
    "      --json       以一个 JSON 文档给出报告\n"
    "\n"
    "退出码：0 规则可以下载；1 规则无法下载；2 用法错误或不是规则文件。\n"};

// Report and rule text is GBK, while nlohmann::json expects UTF-8 strings, so every text value
// passes through here.
std::string Utf8(std::string_view gbk) { return GbkToUtf8(gbk); }

json PlaceJson(const PagePlace& place) {
  return {{"offset", place.offset}, {"line", place.line}, {"column", place.column}};
}

// Keeps the object small: "at" appears only when the marker was found, "only_before_head" only
// when set, and "near_misses" only when there is at least one.
json MarkerJson(std::string_view marker, const MarkerResult& result) {
  json j = {{"marker", Utf8(marker)}, {"found", result.found}};
  if (result.found) j["at"] = PlaceJson(result.place);
  if (result.only_before) j["only_before_head"] = true;
  json misses = json::array();
  for (const NearMiss& miss : result.near_misses) {
    misses.push_back({{"kind", miss.kind}, {"found", Utf8(miss.found)}, {"at", PlaceJson(miss.place)}});
  }
  if (!misses.empty()) j["near_misses"] = misses;
  return j;
}

// "failure" and "charset" are added only when non-empty, so a successful fetch without charset
// text carries just the four base keys.
json FetchJson(const PageFetchReport& fetch) {
  json j = {{"address", Utf8(fetch.address)}, {"fetched", fetch.fetched},
            {"http_status", fetch.http_status}, {"bytes", fetch.bytes}};
  if (!fetch.failure.empty()) j["failure"] = Utf8(fetch.failure);
  if (!fetch.charset.empty()) j["charset"] = fetch.charset;
  return j;
}

json Strings(const std::vector<std::string>& texts) {
  json j = json::array();
  for (const std::string& text : texts) j.push_back(Utf8(text));
  return j;
}

// What the rule's settings after the eight fields did: the settings, the
// book as the catalog names it, the pages read, what each removal line took.
void AddSettingsJson(const RuleReport& report, json& j) {
  json settings = json::array();
  for (const RuleSetting& setting : report.rule.settings) {
    settings.push_back({{"key", Utf8(setting.key)}, {"value", Utf8(setting.value)}});
  }
  j["settings"] = settings;
  j["catalog"]["book_title"] = Utf8(report.book_title);
  j["catalog"]["author"] = Utf8(report.book_author);
  j["catalog"]["pages"] = report.catalog_pages;
  // Index k pairs report.chapters[k] with the k-th element ReportJson pushed in the same order.
  // The bound on j["chapters"].size() means that, without that array in place, operator[] yields a
  // null value of size 0 and the loop writes nothing.
  for (size_t k = 0; k < report.chapters.size() && k < j["chapters"].size(); ++k) {
    const ChapterCheck& chapter = report.chapters[k];
    json removals = json::array();
    for (const PurgeCheck& purge : chapter.purges) {
      removals.push_back({{"pattern", Utf8(purge.pattern)}, {"removed", purge.removed},
                          {"samples", Strings(purge.samples)}});
    }
    j["chapters"][k]["pages"] = chapter.pages;
    j["chapters"][k]["removals"] = removals;
  }
}

json ReportJson(const RuleReport& report) {
  const NovelRule& rule = report.rule;
  json j;
  json fields = json::object();
  // Goes over every field index from 0 to kRuleFieldCount-1 and keys each value by its
  // RuleFieldName.
  for (int f = 0; f < kRuleFieldCount; ++f) {
    RuleField field = static_cast<RuleField>(f);
    fields[std::string(RuleFieldName(field))] = Utf8(rule.Field(field));
  }
  j["rule"] = fields;
  json catalog = FetchJson(report.catalog);
  // The title and output file name come from the catalog page, so they are reported only when that
  // page was fetched.
  if (report.catalog.fetched) {
    catalog["title"] = Utf8(report.catalog_title);
    catalog["output_file"] = report.output_file_name;
  }
  j["catalog"] = catalog;
  if (report.catalog.fetched) {
    json region = {{"head", MarkerJson(rule.CatalogHead, report.catalog_head)}};
    // Each later marker is searched only after the one before it, so "tail" appears only with a
    // found head, and the region extent appears only when both were found.
    if (report.catalog_head.found) region["tail"] = MarkerJson(rule.CatalogTail, report.catalog_tail);
    if (report.catalog_head.found && report.catalog_tail.found) {
      region["begin"] = report.region_begin;
      region["length"] = report.region_length;
    }
    j["region"] = region;
    json links = {{"pattern", Utf8(rule.LinkPattern)}, {"compiles", report.pattern_compiles}};
    if (!report.pattern_error.empty()) links["error"] = Utf8(report.pattern_error);
    links["matches"] = report.matches;
    links["matches_in_page"] = report.matches_in_page;
    links["matches_outside"] = report.matches_outside;
    links["first"] = Strings(report.first_addresses);
    links["last"] = Strings(report.last_addresses);
    links["without_address"] = report.links_without_address;
    links["repeated"] = report.repeated_count;
    links["repeated_addresses"] = Strings(report.repeated_addresses);
    links["other_host"] = report.other_host_count;
    links["other_host_addresses"] = Strings(report.other_host_addresses);
    j["links"] = links;
  }
  json chapters = json::array();
  for (const ChapterCheck& chapter : report.chapters) {
    json c = {{"number", chapter.number}, {"fetch", FetchJson(chapter.fetch)}};
    // For a chapter that failed to fetch, only its number and fetch report are emitted.
    if (chapter.fetch.fetched) {
      c["title_head"] = MarkerJson(rule.TitleHead, chapter.title_head);
      if (chapter.title_head.found) c["title_tail"] = MarkerJson(rule.TitleTail, chapter.title_tail);
      c["content_head"] = MarkerJson(rule.ContentHead, chapter.content_head);
      if (chapter.content_head.found) {
        c["content_tail"] = MarkerJson(rule.ContentTail, chapter.content_tail);
      }
      c["title"] = Utf8(chapter.title);
      c["text_bytes"] = chapter.text_bytes;
      c["text_characters"] = chapter.text_characters;
      c["entry_preview"] = Utf8(chapter.entry_preview);
      c["ok"] = chapter.ok();
    }
    chapters.push_back(c);
  }
  j["chapters"] = chapters;
  json problems = json::array();
  for (const RuleProblem& problem : report.problems) {
    json p = {{"message", problem.message}, {"fatal", problem.fatal}};
    // A problem not tied to a field gets an explicit null "field", so every problem object has the
    // same keys.
    p["field"] = problem.field ? json(std::string(RuleFieldName(*problem.field))) : json(nullptr);
    problems.push_back(p);
  }
  j["problems"] = problems;
  j["would_download"] = report.WouldDownload();
  // Must run last, after "catalog" and "chapters" exist, because it adds keys inside both.
  AddSettingsJson(report, j);
  return j;
}

}  // namespace

int RunCheckCommand(int argc, char** argv) {
  bool as_json = false;
  // Stays 0 unless --chapter is given, since ParseCount accepts only 1 to INT_MAX; e.g. "--chapter
  // 0" is a usage error.
  int chapter = 0;
  std::string rule_file;
  bool have_rule_file = false, options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-" or anything after "--" is taken as the rule file name, so a file literally named
    // "--json" can be given as "-- --json".
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_rule_file) return UsageError(kCheckText, "给出了不止一个规则文件");
      rule_file = std::string(arg);
      have_rule_file = true;
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      return PrintHelp(kCheckText);
    } else if (arg == "--json") {
      as_json = true;
    } else if (arg == "--chapter" || arg.starts_with("--chapter=")) {
      std::string_view value;
      bool has_value = false;
      // Called for both "--chapter K" and "--chapter=K". It is given &i so it can step over a
      // value held in the next argument.
      TakeOptionValue(argc, argv, &i, "--chapter", &value, &has_value);
      if (!has_value || !ParseCount(value, 1, std::numeric_limits<int>::max(), &chapter)) {
        return UsageError(kCheckText, "--chapter 需要一个章节号（1 或更大）");
      }
    } else {
      return UsageError(kCheckText, "未知选项 " + std::string(arg));
    }
  }
  if (!have_rule_file) return UsageError(kCheckText, "没有给出规则文件");
  NovelRule rule;
  std::string error;
  if (!LoadRuleFile(rule_file, &rule, &error)) {
    PrintError(kCheckText.name, error);
    // An unreadable or invalid rule file exits with the usage code, matching exit code 2 in the
    // help text.
    return kExitUsage;
  }
  CheckOptions options;
  options.chapter = chapter;
  WebPageFetcher fetcher({.describe_charset = true});
  RuleReport report = CheckRule(rule, fetcher, options);
  if (as_json) {
    std::string text = ReportJson(report).dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
  } else {
    std::string text = Utf8ForTerminal(FormatReport(report));
    // fwrite with an explicit size writes every byte of the formatted text.
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
  // The exit code follows WouldDownload alone, not whether any output was printed.
  return report.WouldDownload() ? kExitDone : kExitNothingDone;
}

}  // namespace marrowleaf::cli
