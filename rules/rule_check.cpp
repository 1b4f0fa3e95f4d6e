#include "rules/rule_check.h"

#include <algorithm>
#include <memory>
#include <set>

#include "download/book_meta.h"
#include "download/catalog_pages.h"
#include "download/chapter_link.h"
#include "download/chapter_paging.h"
#include "download/chapter_text.h"
#include "download/rule_settings.h"
#include "download/novel_file.h"
#include "download/output_file.h"
#include "regex/regex_engine.h"
#include "text/html_text.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

constexpr size_t kPreviewCharacters = 200;
constexpr size_t kLongTitle = 200;
constexpr size_t kListedAddresses = 3;

// 0-based offset of `needle` in `page` at or after `from`, or npos.
size_t Find(std::string_view page, std::string_view needle, size_t from,
            bool ignore_case = false) {
  return FindBytes(page, needle, from, ignore_case);
}

// The first match of `marker` at or after `from` when blanks are not counted
// (any run of blanks in either stands for any other, or none): its start (a
// byte that is no blank) and *end, just past its last byte that is no
// blank; npos when there is none. Knuth-Morris-Pratt over the bytes that are
// no blanks, remembering where the last few of them stood: linear in the
// page, memory in the marker.
size_t FindIgnoringBlanks(std::string_view page, std::string_view marker, size_t from,
                          size_t* end) {
  std::string needle;
  for (char c : marker) {
    if (!IsAsciiBlank(c)) needle += c;
  }
  if (needle.empty()) return std::string_view::npos;
  std::vector<size_t> border(needle.size() + 1, 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k];
    if (needle[i] == needle[k]) ++k;
    border[i + 1] = k;
  }
  std::vector<size_t> place(needle.size());  // page offsets, a ring
  size_t seen = 0;
  for (size_t i = from, k = 0; i < page.size(); ++i) {
    if (IsAsciiBlank(page[i])) continue;
    place[seen++ % needle.size()] = i;
    while (k > 0 && page[i] != needle[k]) k = border[k];
    if (page[i] == needle[k]) ++k;
    if (k == needle.size()) {
      *end = i + 1;
      return place[(seen - needle.size()) % needle.size()];
    }
  }
  return std::string_view::npos;
}

std::string SwapQuotes(std::string_view text) {
  std::string swapped(text);
  for (char& c : swapped) {
    if (c == '"') c = '\'';
    else if (c == '\'') c = '"';
  }
  return swapped;
}

// The first `count` GBK characters of `text`.
std::string FirstCharacters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < text.size() && n < count; ++n) i += GbkCharLength(text, i);
  return std::string(text.substr(0, i));
}

MarkerResult SearchHead(std::string_view page, std::string_view marker) {
  MarkerResult result;
  std::string expanded = ExpandQuotePlaceholder(marker);
  size_t at = Find(page, expanded, 0);
  if (at != std::string_view::npos) {
    result.found = true;
    result.place = PlaceOf(page, at);
  } else {
    result.near_misses = FindNearMisses(page, marker, 0);
  }
  return result;
}

// A tail searched from `from` (after its head).
MarkerResult SearchTail(std::string_view page, std::string_view marker, size_t from) {
  MarkerResult result;
  std::string expanded = ExpandQuotePlaceholder(marker);
  if (expanded.empty()) {
    result.found = true;
    result.place = PlaceOf(page, page.size());
    return result;
  }
  size_t at = Find(page, expanded, from);
  if (at != std::string_view::npos) {
    result.found = true;
    result.place = PlaceOf(page, at);
    return result;
  }
  result.only_before = Find(page, expanded, 0) != std::string_view::npos;
  result.near_misses = FindNearMisses(page, marker, from);
  return result;
}

std::string NearMissWords(const MarkerResult& marker) {
  std::string words;
  for (const NearMiss& miss : marker.near_misses) {
    words += words.empty() ? "; near miss: " : ", ";
    words += miss.kind + " at line " + std::to_string(miss.place.line) + ", column " +
             std::to_string(miss.place.column);
  }
  return words;
}

void AddProblem(RuleReport& report, std::optional<RuleField> field, std::string message,
                bool fatal) {
  report.problems.push_back({field, std::move(message), fatal});
}

// Head and tail of one cut: problems for the field at fault.
void MarkerProblems(RuleReport& report, const std::string& where, RuleField head_field,
                    RuleField tail_field, const MarkerResult& head, const MarkerResult& tail,
                    bool fatal) {
  if (!head.found) {
    AddProblem(report, head_field,
               where + ": " + std::string(RuleFieldName(head_field)) + " not found" +
                   NearMissWords(head),
               fatal);
  } else if (!tail.found) {
    AddProblem(report, tail_field,
               where + ": " + std::string(RuleFieldName(tail_field)) +
                   (tail.only_before ? " found only before the head" : " not found after the head") +
                   NearMissWords(tail),
               fatal);
  }
}

PageFetchReport FetchReport(const std::string& address, const FetchedPage& page,
                            const PageFailure& failure) {
  PageFetchReport report;
  report.address = address;
  report.fetched = !failure.failed();
  report.http_status = page.http_status;
  report.failure = FailureText(failure);
  report.charset = page.charset;
  report.bytes = page.text.size();
  return report;
}

// What each removal line removes from the chapter, in turn, after
// everything else the rule does to its text.
std::vector<PurgeCheck> CheckPurges(int number, const std::string& address,
                                    const FetchedPage& page, const NovelRule& rule) {
  std::vector<PurgeCheck> checks;
  NovelRule without = rule;
  PutSetting(&without.settings, kPurgeKey, std::string());
  const std::vector<std::string> purges = ReadRuleSettings(rule.settings).purges;
  if (purges.empty()) return checks;
  FixedRuleSource fields(without);
  std::string text = CutChapter(number, address, page, fields).text;
  for (const std::string& purge : purges) {
    PurgeCheck check;
    check.pattern = purge;
    std::vector<std::string> removed;
    text = RemoveMatches(text, purge, &removed);
    check.removed = static_cast<int>(removed.size());
    for (size_t k = 0; k < removed.size() && k < kListedAddresses; ++k) {
      check.samples.push_back(FirstCharacters(removed[k], 40));
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

ChapterCheck CheckChapter(int number, const std::string& address, const NovelRule& rule,
                          PageFetcher& fetcher, const CheckOptions& options,
                          RuleReport& report) {
  ChapterCheck check;
  check.number = number;
  check.has_address = !address.empty();
  const std::string where = "chapter " + std::to_string(number);
  const bool fatal = number == 1;
  if (!check.has_address) {
    check.fetch.address = address;
    AddProblem(report, RuleField::LinkPattern, where + ": the link gives no http(s) address",
               fatal);
    return check;
  }
  PageFailure failure;
  FixedRuleSource fields(rule);
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(fields);
  FetchedPage page =
      FetchChapter(fetcher, address, std::string(), paging.get(), options.fetch, nullptr, &failure);
  check.fetch = FetchReport(address, page, failure);
  check.pages = 1 + static_cast<int>(page.more_texts.size());
  if (!check.fetch.fetched) {
    AddProblem(report, std::nullopt,
               where + ": page could not be fetched (" + GbkToUtf8(check.fetch.failure) + ")",
               fatal);
    return check;
  }
  // The worker's own cut.
  NovelChapter chapter = CutChapter(number, address, page, fields);
  check.purges = CheckPurges(number, address, page, rule);
  check.title = chapter.title;
  check.text_bytes = chapter.text.size();
  check.text_characters = NonBlankCharacters(chapter.text);
  check.entry_preview =
      FirstCharacters(ChapterEntry(number, chapter.title, chapter.text), kPreviewCharacters);
  check.text_holds_title_tag = Find(chapter.text, "<title", 0, true) != std::string_view::npos;

  std::string_view text = page.text;
  check.title_head = SearchHead(text, rule.TitleHead);
  if (check.title_head.found) {
    size_t from = check.title_head.place.offset + ExpandQuotePlaceholder(rule.TitleHead).size();
    check.title_tail = SearchTail(text, rule.TitleTail, from);
  }
  check.content_head = SearchHead(text, rule.ContentHead);
  if (check.content_head.found) {
    size_t from =
        check.content_head.place.offset + ExpandQuotePlaceholder(rule.ContentHead).size();
    check.content_tail = SearchTail(text, rule.ContentTail, from);
  }
  MarkerProblems(report, where, RuleField::TitleHead, RuleField::TitleTail, check.title_head,
                 check.title_tail, fatal);
  MarkerProblems(report, where, RuleField::ContentHead, RuleField::ContentTail,
                 check.content_head, check.content_tail, fatal);
  if (check.title_head.found && check.title_tail.found && check.title.empty()) {
    AddProblem(report, RuleField::TitleTail, where + ": the title markers cut an empty title",
               fatal);
  }
  if (check.content_head.found && check.content_tail.found && chapter.text.empty()) {
    AddProblem(report, RuleField::ContentTail, where + ": the text markers cut an empty text",
               fatal);
  }
  if (check.title.size() > kLongTitle) {
    AddProblem(report, RuleField::TitleTail,
               where + ": the title is " + std::to_string(check.title.size()) +
                   " bytes long; the title markers cut more than a title",
               false);
  }
  if (check.text_holds_title_tag) {
    AddProblem(report, RuleField::ContentHead,
               where + ": the text holds the page's <title>; the text markers cut more than "
                       "the chapter's text",
               false);
  }
  return check;
}

std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return text;
}

std::string Shown(std::string_view gbk) { return Printable(GbkToUtf8(gbk)); }

std::string PlaceWords(const PagePlace& place) {
  return "line " + std::to_string(place.line) + ", column " + std::to_string(place.column) +
         " (byte " + std::to_string(place.offset) + ")";
}

void FormatMarker(std::string& out, std::string_view label, std::string_view marker,
                  const MarkerResult& result) {
  out += "  " + std::string(label) + " " + Shown(marker) + ": ";
  if (result.found) {
    out += "found at " + PlaceWords(result.place) + "\n";
    return;
  }
  out += result.only_before ? "found only before the head\n" : "NOT FOUND\n";
  for (const NearMiss& miss : result.near_misses) {
    out += "    near miss (" + miss.kind + ") at " + PlaceWords(miss.place) + ": " +
           Shown(miss.found) + "\n";
  }
}

}  // namespace

PagePlace PlaceOf(std::string_view page, size_t offset) {
  PagePlace place;
  place.offset = offset;
  offset = std::min(offset, page.size());
  int line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    // CR LF, a lone LF and a lone CR each end a line.
    if (page[i] == '\n' || (page[i] == '\r' && (i + 1 >= page.size() || page[i + 1] != '\n'))) {
      ++line;
      line_start = i + 1;
    }
  }
  place.line = line;
  place.column = static_cast<int>(offset - line_start) + 1;
  return place;
}

std::vector<NearMiss> FindNearMisses(std::string_view page, std::string_view marker,
                                     size_t from) {
  std::vector<NearMiss> misses;
  std::string expanded = ExpandQuotePlaceholder(marker);
  if (expanded.empty() || from > page.size()) return misses;
  auto add = [&](std::string kind, size_t at, size_t end) {
    if (at == std::string_view::npos) return;
    misses.push_back({std::move(kind), std::string(page.substr(at, end - at)), PlaceOf(page, at)});
  };
  size_t at = Find(page, expanded, from, true);
  add("letter case", at, at + expanded.size());
  std::string swapped = SwapQuotes(expanded);
  if (swapped != expanded) {
    at = Find(page, swapped, from);
    if (at == std::string_view::npos) at = Find(page, swapped, from, true);
    add("quote", at, at + swapped.size());
  }
  std::vector<std::string> line_forms;
  if (expanded.find("\r\n") != std::string::npos) {
    line_forms.push_back(ReplaceAll(expanded, "\r\n", "\n"));
    line_forms.push_back(ReplaceAll(expanded, "\r\n", "\r"));
  } else if (expanded.find('\n') != std::string::npos) {
    line_forms.push_back(ReplaceAll(expanded, "\n", "\r\n"));
  }
  for (const std::string& form : line_forms) {
    at = Find(page, form, from);
    if (at != std::string_view::npos) {
      add("line break", at, at + form.size());
      break;
    }
  }
  size_t end = 0;
  at = FindIgnoringBlanks(page, expanded, from, &end);
  if (at != std::string_view::npos) add("blanks", at, end);
  // The placeholder misspelt: a full-width "#", or "引号" without "#".
  const std::string placeholder = Utf8ToGbk("#引号");
  const std::string word = Utf8ToGbk("引号");
  std::string fixed = ReplaceAll(marker, Utf8ToGbk("＃引号"), "\"");
  if (fixed == std::string(marker)) {
    std::string protected_form = ReplaceAll(marker, placeholder, "\x01");
    fixed = ReplaceAll(ReplaceAll(protected_form, word, "\""), "\x01", "\"");
  }
  if (fixed != ExpandQuotePlaceholder(marker)) {
    at = Find(page, fixed, from);
    add("#引号 placeholder", at, at + fixed.size());
  }
  return misses;
}

std::string_view RuleFieldName(RuleField field) {
  switch (field) {
    case RuleField::CatalogAddress: return "CatalogAddress";
    case RuleField::CatalogHead: return "CatalogHead";
    case RuleField::CatalogTail: return "CatalogTail";
    case RuleField::LinkPattern: return "LinkPattern";
    case RuleField::TitleHead: return "TitleHead";
    case RuleField::TitleTail: return "TitleTail";
    case RuleField::ContentHead: return "ContentHead";
    case RuleField::ContentTail: return "ContentTail";
  }
  return "";
}

bool RuleReport::WouldDownload() const {
  return matches > 0 && !chapters.empty() && chapters.front().number == 1 &&
         chapters.front().ok();
}

RuleReport CheckRule(const NovelRule& rule, PageFetcher& fetcher, const CheckOptions& options) {
  RuleReport report;
  report.rule = rule;
  std::string address = TrimAddress(rule.CatalogAddress);
  if (address.empty()) {
    AddProblem(report, RuleField::CatalogAddress, "the catalog address is empty", true);
    return report;
  }
  PageFailure failure;
  FetchedPage catalog = FetchPage(fetcher, address, options.fetch, nullptr, &failure);
  report.catalog = FetchReport(address, catalog, failure);
  if (!report.catalog.fetched) {
    AddProblem(report, RuleField::CatalogAddress,
               "catalog page could not be fetched (" + GbkToUtf8(report.catalog.failure) + ")",
               true);
    return report;
  }
  std::string_view page = catalog.text;
  report.catalog_title = CatalogTitle(page);
  report.output_file_name = OutputFileName(report.catalog_title, address);
  BookMeta meta = ReadBookMeta(page);
  report.book_title = std::move(meta.title);
  report.book_author = std::move(meta.author);

  // The region, as ExtractBetween finds it.
  report.catalog_head = SearchHead(page, rule.CatalogHead);
  if (report.catalog_head.found) {
    report.region_begin =
        report.catalog_head.place.offset + ExpandQuotePlaceholder(rule.CatalogHead).size();
    report.catalog_tail = SearchTail(page, rule.CatalogTail, report.region_begin);
    if (report.catalog_tail.found) {
      report.region_length = report.catalog_tail.place.offset - report.region_begin;
    }
  }
  MarkerProblems(report, "catalog", RuleField::CatalogHead, RuleField::CatalogTail,
                 report.catalog_head, report.catalog_tail, true);

  // The worker's own catalog step.
  FixedRuleSource fields(rule);
  ChapterLinksResult links = CatalogLinks(fetcher, address, catalog.text, fields, options.fetch,
                                          nullptr, &report.catalog_pages);
  using Failure = ChapterLinksResult::Failure;
  report.pattern_compiles =
      links.failure != Failure::kBadPattern && links.failure != Failure::kEmptyPattern;
  if (links.failure == Failure::kEmptyPattern) {
    AddProblem(report, RuleField::LinkPattern, "the link expression is empty", true);
  } else if (links.failure == Failure::kBadPattern) {
    report.pattern_error = links.error;
    AddProblem(report, RuleField::LinkPattern,
               "the link expression does not compile: " + GbkToUtf8(links.error), true);
  } else if (links.failure == Failure::kEngineError) {
    report.pattern_error = links.error;
    AddProblem(report, RuleField::LinkPattern,
               "the expression engine stopped: " + GbkToUtf8(links.error), true);
  }
  report.matches = static_cast<int>(links.links.size());
  if (report.pattern_compiles) {
    std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(
        rule.LinkPattern, {.ignoreCase = false, .multiline = false, .global = true});
    if (regex) report.matches_in_page = static_cast<int>(regex->FindAll(page).size());
    report.matches_outside = std::max(0, report.matches_in_page - report.matches);
  }
  if (links.failure == Failure::kNoMatch && report.catalog_head.found &&
      report.catalog_tail.found) {
    AddProblem(report, RuleField::LinkPattern,
               "no match in the catalog region (" + std::to_string(report.matches_in_page) +
                   " in the whole page)",
               true);
  }
  if (report.matches > 0 && report.matches_outside > report.matches) {
    PagePlace end = PlaceOf(page, report.region_begin + report.region_length);
    AddProblem(report, RuleField::CatalogTail,
               "region too narrow: " + std::to_string(report.matches_outside) +
                   " matches lie outside it, " + std::to_string(report.matches) +
                   " inside (the region ends at " + PlaceWords(end) + ")",
               false);
  }

  // Addresses, as the download makes them.
  std::vector<std::string> addresses;
  addresses.reserve(links.links.size());
  for (const std::string& link : links.links) addresses.push_back(ChapterAddress(address, link));
  std::string catalog_host, catalog_path;
  AddressHostAndPath(address, &catalog_host, &catalog_path);
  std::set<std::string> seen, repeated;
  for (const std::string& chapter : addresses) {
    if (chapter.empty()) {
      ++report.links_without_address;
      continue;
    }
    if (!seen.insert(chapter).second) {
      ++report.repeated_count;
      if (repeated.insert(chapter).second) report.repeated_addresses.push_back(chapter);
    }
    std::string host, path;
    if (AddressHostAndPath(chapter, &host, &path) && host != catalog_host) {
      ++report.other_host_count;
      if (report.other_host_addresses.size() < kListedAddresses) {
        report.other_host_addresses.push_back(chapter);
      }
    }
  }
  for (size_t i = 0; i < addresses.size() && i < kListedAddresses; ++i) {
    report.first_addresses.push_back(addresses[i]);
  }
  for (size_t i = addresses.size() > kListedAddresses ? addresses.size() - kListedAddresses : 0;
       i < addresses.size(); ++i) {
    report.last_addresses.push_back(addresses[i]);
  }
  if (report.links_without_address > 0) {
    AddProblem(report, RuleField::LinkPattern,
               std::to_string(report.links_without_address) +
                   " matches give no http(s) address",
               false);
  }
  if (report.repeated_count > 0) {
    AddProblem(report, RuleField::CatalogTail,
               std::to_string(report.repeated_count) +
                   " matches repeat an earlier address (those chapters come twice)",
               false);
  }
  if (report.other_host_count > 0) {
    AddProblem(report, RuleField::LinkPattern,
               std::to_string(report.other_host_count) + " addresses lead to another host",
               false);
  }
  if (addresses.empty()) return report;

  // Chapter 1, K and the last one.
  const int count = static_cast<int>(addresses.size());
  int k = options.chapter > 0 ? options.chapter : (count + 1) / 2;
  if (options.chapter > count) {
    AddProblem(report, std::nullopt,
               "chapter " + std::to_string(options.chapter) + " asked for, but only " +
                   std::to_string(count) + " links matched",
               false);
  }
  std::vector<int> numbers = {1};
  if (k > 1 && k <= count) numbers.push_back(k);
  if (count > 1 && count != k) numbers.push_back(count);
  for (int n : numbers) {
    report.chapters.push_back(CheckChapter(n, addresses[static_cast<size_t>(n - 1)], rule,
                                           fetcher, options, report));
  }
  return report;
}

namespace {

// The book as the catalog names it, and the settings after the eight fields.
void FormatBookAndSettings(std::string& out, const RuleReport& report) {
  if (!report.book_title.empty()) out += "  book " + Shown(report.book_title) + "\n";
  if (!report.book_author.empty()) out += "  author " + Shown(report.book_author) + "\n";
  if (report.rule.settings.empty()) return;
  out += "Settings after the eight fields\n";
  for (const RuleSetting& setting : report.rule.settings) {
    out += "  " + Shown(setting.key) + " = " + Shown(setting.value) + "\n";
  }
  if (report.catalog_pages > 1) {
    out += "  catalog read from " + std::to_string(report.catalog_pages) + " pages\n";
  }
}

// How many pages a chapter had, and what each removal line took out of it.
void FormatChapterSettings(std::string& out, const ChapterCheck& chapter) {
  if (chapter.pages > 1) out += "  read from " + std::to_string(chapter.pages) + " pages\n";
  for (const PurgeCheck& purge : chapter.purges) {
    out += "  removal " + Shown(purge.pattern) + ": " + std::to_string(purge.removed) +
           " removed\n";
    for (const std::string& sample : purge.samples) out += "    - " + Shown(sample) + "\n";
  }
}

}  // namespace

std::string FormatReport(const RuleReport& report) {
  std::string out;
  const NovelRule& rule = report.rule;
  out += "Catalog " + Shown(report.catalog.address) + "\n";
  if (!report.catalog.fetched) {
    out += "  fetch FAILED: " + Shown(report.catalog.failure) + "\n";
  } else {
    out += "  status " + std::to_string(report.catalog.http_status) + ", " +
           std::to_string(report.catalog.bytes) + " bytes";
    if (!report.catalog.charset.empty()) out += ", character set " + report.catalog.charset;
    out += "\n  title " + Shown(report.catalog_title) + "\n";
    out += "  output file " + Printable(report.output_file_name) + "\n";
    FormatBookAndSettings(out, report);
    out += "Catalog region\n";
    FormatMarker(out, "CatalogHead", rule.CatalogHead, report.catalog_head);
    if (report.catalog_head.found) {
      FormatMarker(out, "CatalogTail", rule.CatalogTail, report.catalog_tail);
    }
    if (report.catalog_head.found && report.catalog_tail.found) {
      out += "  region: " + std::to_string(report.region_length) + " bytes from byte " +
             std::to_string(report.region_begin) + "\n";
    }
    out += "Link expression " + Shown(rule.LinkPattern) + "\n";
    if (!report.pattern_compiles) {
      out += "  does NOT compile";
      if (!report.pattern_error.empty()) out += ": " + Shown(report.pattern_error);
      out += "\n";
    } else {
      out += "  " + std::to_string(report.matches) + " matches in the region, " +
             std::to_string(report.matches_outside) + " more outside it\n";
      for (const std::string& a : report.first_addresses) out += "  first: " + Shown(a) + "\n";
      if (report.matches > static_cast<int>(kListedAddresses)) {
        for (const std::string& a : report.last_addresses) out += "  last:  " + Shown(a) + "\n";
      }
      if (report.repeated_count > 0) {
        out += "  repeated addresses: " + std::to_string(report.repeated_count) + " (e.g. " +
               Shown(report.repeated_addresses.front()) + ")\n";
      }
      if (report.other_host_count > 0) {
        out += "  addresses on another host: " + std::to_string(report.other_host_count) +
               " (e.g. " + Shown(report.other_host_addresses.front()) + ")\n";
      }
    }
  }
  for (const ChapterCheck& chapter : report.chapters) {
    out += "Chapter " + std::to_string(chapter.number) + " " + Shown(chapter.fetch.address) + "\n";
    if (!chapter.has_address) {
      out += "  the link gives no address\n";
      continue;
    }
    if (!chapter.fetch.fetched) {
      out += "  fetch FAILED: " + Shown(chapter.fetch.failure) + "\n";
      continue;
    }
    out += "  status " + std::to_string(chapter.fetch.http_status) + ", " +
           std::to_string(chapter.fetch.bytes) + " bytes";
    if (!chapter.fetch.charset.empty()) out += ", character set " + chapter.fetch.charset;
    out += "\n";
    FormatMarker(out, "TitleHead", rule.TitleHead, chapter.title_head);
    if (chapter.title_head.found) FormatMarker(out, "TitleTail", rule.TitleTail, chapter.title_tail);
    FormatMarker(out, "ContentHead", rule.ContentHead, chapter.content_head);
    if (chapter.content_head.found) {
      FormatMarker(out, "ContentTail", rule.ContentTail, chapter.content_tail);
    }
    out += "  title " + Shown(chapter.title) + "\n";
    out += "  text " + std::to_string(chapter.text_bytes) + " bytes, " +
           std::to_string(chapter.text_characters) + " characters\n";
    std::string preview = GbkToUtf8(chapter.entry_preview);
    preview = ReplaceAll(ReplaceAll(preview, "\r\n", "\n"), "\r", "\n");
    std::string indented = "  | ";
    for (char c : preview) {
      if (c == '\n') indented += "\n  | ";
      else indented.push_back((static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c);
    }
    out += indented + "\n";
    FormatChapterSettings(out, chapter);
  }
  if (report.problems.empty()) {
    out += "No problem found.\n";
  } else {
    out += "Problems:\n";
    for (const RuleProblem& problem : report.problems) {
      out += std::string(problem.fatal ? "  ERROR " : "  warning ");
      if (problem.field) out += "[" + std::string(RuleFieldName(*problem.field)) + "] ";
      out += problem.message + "\n";
    }
  }
  out += report.WouldDownload() ? "The rule would download.\n"
                                 : "The rule would NOT download.\n";
  return out;
}

}  // namespace marrowleaf
