/*
 * Checks a novel rule against the live site and turns the findings into report lines. CheckRule
 * fetches the catalog page, finds the catalog region between its head and tail markers, runs the
 * download's own link step over it, tallies the chapter addresses, and fetches chapter 1, a middle
 * or chosen chapter, and the last one to search their title and content markers. Each finding goes
 * into one RuleReport as a problem tagged with the rule field at fault, fatal or a warning.
 * ReportLines, or FormatReport on top of it, renders a finished report afterwards, and
 * WouldDownload gives the verdict.
 */
#include "rules/rule_check.h"

#include <string.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <unordered_set>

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

// The preview is counted in GBK characters; titles longer than kLongTitle bytes draw a warning;
// kListedAddresses caps every list of examples, removal samples included.
constexpr size_t kPreviewCharacters = 200;
constexpr size_t kLongTitle = 200;
constexpr size_t kListedAddresses = 3;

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
  // A marker made only of blanks has nothing to match, so it yields no near miss.
  if (needle.empty()) return std::string_view::npos;
  // border[q] is the length of the longest proper prefix of the first q needle bytes that is also
  // their suffix; for abab it is 0,0,0,1,2.
  std::vector<size_t> border(needle.size() + 1, 0);
  for (size_t i = 1, k = 0; i < needle.size(); ++i) {
    while (k > 0 && needle[i] != needle[k]) k = border[k];
    if (needle[i] == needle[k]) ++k;
    border[i + 1] = k;
  }
  std::vector<size_t> place(needle.size());  // page offsets, a ring
  size_t seen = 0;
  // Blanks in the page are skipped before matching, and on a mismatch k falls back along border
  // instead of restarting, so each page byte is read once.
  for (size_t i = from, k = 0; i < page.size(); ++i) {
    if (IsAsciiBlank(page[i])) continue;
    place[seen++ % needle.size()] = i;
    while (k > 0 && page[i] != needle[k]) k = border[k];
    if (page[i] == needle[k]) ++k;
    if (k == needle.size()) {
      *end = i + 1;
      return place[(seen - needle.size()) % needle.size()];
    }
    ++seen;
  }
  return std::string_view::npos;
}

// Exchanges double and single quotes, to see whether a marker was written with the other kind.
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
  // Steps by GBK character so the cut never splits a two-byte character.
  for (size_t n = 0; i < text.size() && n < count; ++n) i += GbkCharLength(text, i);
  return std::string(text.substr(0, i));
}

// An exact byte search from the page start after the quote placeholder is expanded; near misses
// are looked for only when it fails.
MarkerResult SearchHead(std::string_view page, std::string_view marker) {
  MarkerResult result;
  std::string expanded = ExpandQuotePlaceholder(marker);
  size_t at = FindBytes(page, expanded, 0);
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
  // An empty tail is found at the end of the page, so the cut runs to the end.
  if (expanded.empty()) {
    result.found = true;
    result.place = PlaceOf(page, page.size());
    return result;
  }
  size_t at = FindBytes(page, expanded, from);
  if (at != std::string_view::npos) {
    result.found = true;
    result.place = PlaceOf(page, at);
    return result;
  }
  // Records whether the tail occurs at all before the search start, so the problem can say it
  // appears only before the head rather than nowhere.
  result.only_before = FindBytes(page, expanded, 0) != std::string_view::npos;
  result.near_misses = FindNearMisses(page, marker, from);
  return result;
}

std::string PlaceWords(const PagePlace& place) {
  return "第 " + std::to_string(place.line) + " 行第 " + std::to_string(place.column) +
         " 列（第 " + std::to_string(place.offset) + " 字节）";
}

std::string NearMissWords(const MarkerResult& marker) {
  std::string words;
  for (const NearMiss& miss : marker.near_misses) {
    words += words.empty() ? "；相近的写法：" : "，";
    words += miss.kind + "不同，在第 " + std::to_string(miss.place.line) + " 行第 " +
             std::to_string(miss.place.column) + " 列";
  }
  return words;
}

std::string Label(RuleField field) { return std::string(RuleFieldLabel(field)); }

void AddProblem(RuleReport& report, std::optional<RuleField> field, std::string message,
                bool fatal) {
  report.problems.push_back({field, std::move(message), fatal});
}

// Head and tail of one cut: problems for the field at fault.
void MarkerProblems(RuleReport& report, const std::string& where, RuleField head_field,
                    RuleField tail_field, const MarkerResult& head, const MarkerResult& tail,
                    bool fatal) {
  // One problem per cut at most: the tail is judged only once its head was found, since its search
  // starts after the head.
  if (!head.found) {
    AddProblem(report, head_field,
               where + "：找不到" + Label(head_field) + NearMissWords(head), fatal);
  } else if (!tail.found) {
    AddProblem(report, tail_field,
               where + "：" + Label(tail_field) +
                   (tail.only_before ? "只出现在" + Label(head_field) + "之前"
                                     : "在" + Label(head_field) + "之后找不到") +
                   NearMissWords(tail),
               fatal);
  }
}

PageFetchReport FetchReport(const std::string& address, const FetchedPage& page,
                            const PageFailure& failure) {
  // fetched is the negation of the failure, and bytes counts the page text as fetched.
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
  // The copy has its removal setting emptied so the cut below gives the text with everything else
  // the rule does but before any removal.
  NovelRule without = rule;
  PutSetting(&without.settings, kPurgeKey, std::string());
  const std::vector<std::string> purges = ReadRuleSettings(rule.settings).purges;
  // Without removal lines there is nothing to check, and no cut is made.
  if (purges.empty()) return checks;
  FixedRuleSource fields(without);
  std::string text = CutChapter(number, address, page, fields).text;
  for (const std::string& purge : purges) {
    PurgeCheck check;
    check.pattern = purge;
    std::vector<std::string> removed;
    // Each removal runs on the text the earlier ones left, so its count shows what it takes out in
    // that order.
    text = RemoveMatches(text, purge, &removed);
    check.removed = static_cast<int>(removed.size());
    // At most three samples, each cut to its first 40 characters.
    for (size_t k = 0; k < removed.size() && k < kListedAddresses; ++k) {
      check.samples.push_back(FirstCharacters(removed[k], 40));
    }
    checks.push_back(std::move(check));
  }
  return checks;
}

// Fetches one page for the report; a failure is a problem of the site.
FetchedPage FetchForReport(const std::string& address, PageFetcher& fetcher,
                           const CheckOptions& options, PageFetchReport* fetch) {
  PageFailure failure;
  FetchedPage page = FetchPage(fetcher, address, options.fetch, nullptr, &failure);
  *fetch = FetchReport(address, page, failure);
  return page;
}

// The marker searches of a chapter page, as the cut saw them.
void SearchChapterMarkers(std::string_view text, const NovelRule& rule, ChapterCheck* check) {
  check->title_head = SearchHead(text, rule.TitleHead);
  if (check->title_head.found) {
    // The tail is searched from just past the expanded head, so a tail that occurs only before or
    // inside the head is not found.
    size_t from = check->title_head.place.offset + ExpandQuotePlaceholder(rule.TitleHead).size();
    check->title_tail = SearchTail(text, rule.TitleTail, from);
  }
  check->content_head = SearchHead(text, rule.ContentHead);
  if (check->content_head.found) {
    size_t from =
        check->content_head.place.offset + ExpandQuotePlaceholder(rule.ContentHead).size();
    check->content_tail = SearchTail(text, rule.ContentTail, from);
  }
}

// What the cut of a fetched chapter tells about the rule.
void ChapterProblems(const ChapterCheck& check, const std::string& where, bool fatal,
                     RuleReport& report) {
  MarkerProblems(report, where, RuleField::TitleHead, RuleField::TitleTail, check.title_head,
                 check.title_tail, fatal);
  MarkerProblems(report, where, RuleField::ContentHead, RuleField::ContentTail,
                 check.content_head, check.content_tail, fatal);
  // Both markers found yet nothing between them is blamed on the tail field.
  if (check.title_head.found && check.title_tail.found && check.title.empty()) {
    AddProblem(report, RuleField::TitleTail, where + "：标题头和标题尾截出的标题是空的", fatal);
  }
  if (check.content_head.found && check.content_tail.found && check.text_bytes == 0) {
    AddProblem(report, RuleField::ContentTail, where + "：内容头和内容尾截出的正文是空的",
               fatal);
  }
  // Long-title and title-tag findings are always warnings, even for chapter 1; a 250-byte title,
  // for example, exceeds the 200-byte limit.
  if (check.title.size() > kLongTitle) {
    AddProblem(report, RuleField::TitleTail,
               where + "：标题长 " + std::to_string(check.title.size()) +
                   " 字节；标题头和标题尾截出的不只是标题",
               false);
  }
  if (check.text_holds_title_tag) {
    AddProblem(report, RuleField::ContentHead,
               where + "：正文里有网页的 <title>；内容头和内容尾截出的不只是章节正文", false);
  }
}

ChapterCheck CheckChapter(int number, const std::string& address, const NovelRule& rule,
                          PageFetcher& fetcher, const CheckOptions& options,
                          RuleReport& report) {
  ChapterCheck check;
  check.number = number;
  check.has_address = !address.empty();
  const std::string where = "第 " + std::to_string(number) + " 章";
  // Only chapter 1's problems are fatal, in line with WouldDownload, which looks at the first
  // chapter checked.
  const bool fatal = number == 1;
  // A link that gives no address is recorded with has_address false, and nothing is fetched.
  if (!check.has_address) {
    check.fetch.address = address;
    AddProblem(report, RuleField::LinkPattern, where + "：链接没有给出 http(s) 地址", fatal);
    return check;
  }
  FixedRuleSource fields(rule);
  std::unique_ptr<ChapterPaging> paging = MakeChapterPaging(fields);
  PageFailure failure;
  FetchedPage page =
      FetchChapter(fetcher, address, std::string(), paging.get(), options.fetch, nullptr, &failure);
  check.fetch = FetchReport(address, page, failure);
  // One page plus each further page the chapter paging fetched.
  check.pages = 1 + static_cast<int>(page.more_texts.size());
  if (!check.fetch.fetched) {
    AddProblem(report, std::nullopt,
               where + "：网页获取失败（" + GbkToUtf8(check.fetch.failure) + "）", fatal);
    return check;
  }
  // The worker's own cut.
  NovelChapter chapter = CutChapter(number, address, page, fields);
  // Checked on the same fetched page as the cut, before the marker search.
  check.purges = CheckPurges(number, address, page, rule);
  check.title = chapter.title;
  check.text_bytes = chapter.text.size();
  check.text_characters = NonBlankCharacters(chapter.text);
  check.entry_preview =
      FirstCharacters(ChapterEntry(number, chapter.title, chapter.text), kPreviewCharacters);
  check.text_holds_title_tag =
      FindBytes(chapter.text, "<title", 0, true) != std::string_view::npos;
  // Markers are searched in the first page's text only, not in the further pages.
  SearchChapterMarkers(page.text, rule, &check);
  ChapterProblems(check, where, fatal, report);
  return check;
}

// Counts and a few examples of the chapter addresses, one at a time.
class AddressTally {
 public:
  // catalog_address_ is held by reference, so the tally must not outlive the string passed in; the
  // catalog host is read once here for the host comparison.
  AddressTally(const std::string& catalog_address, RuleReport& report)
      : catalog_address_(catalog_address), report_(report) {
    std::string path;
    AddressHostAndPath(catalog_address, &catalog_host_, &path);
  }

  void Add(std::string_view link) {
    // A link like the one before resolves the same: lists repeat, and a
    // hostile page repeats one link millions of times.
    if (link != last_link_) {
      last_link_ = link;
      last_address_ = ChapterAddress(catalog_address_, link);
    }
    const std::string& address = last_address_;
    // Every match counts, including those without an address; first_addresses keeps the first
    // three, and last_ is a sliding window of the latest three.
    ++report_.matches;
    if (report_.first_addresses.size() < kListedAddresses) report_.first_addresses.push_back(address);
    last_.push_back(address);
    if (last_.size() > kListedAddresses) last_.pop_front();
    // An empty address is counted apart and takes no part in the repeat or host checks.
    if (address.empty()) {
      ++report_.links_without_address;
      return;
    }
    // Addresses are remembered by a 64-bit hash: eight bytes each, however
    // long the list.
    if (!seen_.insert(std::hash<std::string>()(address)).second) {
      ++report_.repeated_count;
      // repeated_count counts every repeat, while repeated_addresses keeps up to three distinct
      // examples.
      if (report_.repeated_addresses.size() < kListedAddresses &&
          std::find(report_.repeated_addresses.begin(), report_.repeated_addresses.end(),
                    address) == report_.repeated_addresses.end()) {
        report_.repeated_addresses.push_back(address);
      }
    }
    std::string host, path;
    // Only addresses whose host can be read are compared with the catalog's host; the others are
    // not counted as foreign.
    if (AddressHostAndPath(address, &host, &path) && host != catalog_host_) {
      ++report_.other_host_count;
      if (report_.other_host_addresses.size() < kListedAddresses) {
        report_.other_host_addresses.push_back(address);
      }
    }
  }

  // Must be called after the last Add; it copies the window of latest addresses into the report.
  void Finish() { report_.last_addresses.assign(last_.begin(), last_.end()); }

 private:
  const std::string& catalog_address_;
  RuleReport& report_;
  std::string catalog_host_;
  // The latest addresses, at most kListedAddresses of them, oldest first.
  std::deque<std::string> last_;
  // The last raw link and its resolved address, reused when the next link is identical.
  std::string last_link_, last_address_;
  // Hashes of the addresses seen so far.
  std::unordered_set<size_t> seen_;
};

// The catalog region as ExtractBetween finds it, and its problems.
void CheckRegion(std::string_view page, const NovelRule& rule, RuleReport& report) {
  report.catalog_head = SearchHead(page, rule.CatalogHead);
  if (report.catalog_head.found) {
    // The region starts just past the expanded head: a head at byte 100 that expands to 12 bytes
    // starts it at 112, and a tail at 500 gives a length of 388.
    report.region_begin =
        report.catalog_head.place.offset + ExpandQuotePlaceholder(rule.CatalogHead).size();
    report.catalog_tail = SearchTail(page, rule.CatalogTail, report.region_begin);
    if (report.catalog_tail.found) {
      report.region_length = report.catalog_tail.place.offset - report.region_begin;
    }
  }
  // Catalog marker problems are always fatal.
  MarkerProblems(report, "目录页", RuleField::CatalogHead, RuleField::CatalogTail,
                 report.catalog_head, report.catalog_tail, true);
}

// The matches of the expression over the whole page, counted, not kept.
int CountMatchesInPage(std::string_view page, std::string_view pattern) {
  // A failed compile leaves the count at 0; CheckLinks calls this only when the link step reported
  // a compiling pattern.
  std::unique_ptr<CompiledRegex> regex =
      CompiledRegex::Compile(pattern, {.ignoreCase = false, .multiline = false, .global = true});
  int count = 0;
  if (regex) {
    regex->ForEachMatch(page, [&](const RegexMatch&) {
      ++count;
      return true;
    });
  }
  return count;
}

// The worker's own catalog step over the region, tallied; the expression's
// problems.
// Visits the catalog's chapter links as the download finds them: those of
// every page when the rule pages its catalog (`paged`, read once), else
// those of the first page's region.
ChapterLinksResult VisitCatalogLinks(std::string_view page, const NovelRule& rule,
                                     const ChapterLinksResult* paged,
                                     const std::function<void(std::string_view link)>& visit) {
  if (paged == nullptr) {
    return VisitChapterLinks(page, rule.CatalogHead, rule.CatalogTail, rule.LinkPattern, visit);
  }
  // The stored links are replayed to the visitor; the returned result carries only the failure and
  // its error text, no links.
  for (const std::string& link : paged->links) visit(link);
  ChapterLinksResult result;
  result.failure = paged->failure;
  result.error = paged->error;
  return result;
}

void CheckLinks(std::string_view page, const NovelRule& rule, const std::string& address,
                const ChapterLinksResult* paged, RuleReport& report) {
  AddressTally tally(address, report);
  ChapterLinksResult links = VisitCatalogLinks(page, rule, paged,
                                               [&](std::string_view link) { tally.Add(link); });
  tally.Finish();
  using Failure = ChapterLinksResult::Failure;
  // Only an empty or uncompilable pattern counts as not compiling; an engine error still counts as
  // compiling.
  report.pattern_compiles =
      links.failure != Failure::kBadPattern && links.failure != Failure::kEmptyPattern;
  if (links.failure == Failure::kPageFailed) {
    AddProblem(report, std::nullopt, GbkToUtf8(links.error), true);
  } else if (links.failure == Failure::kEmptyPattern) {
    AddProblem(report, RuleField::LinkPattern, "正则式是空的", true);
  } else if (links.failure == Failure::kBadPattern) {
    report.pattern_error = links.error;
    AddProblem(report, RuleField::LinkPattern,
               "正则式无法编译（" + GbkToUtf8(links.error) + "）", true);
  } else if (links.failure == Failure::kEngineError) {
    report.pattern_error = links.error;
    AddProblem(report, RuleField::LinkPattern,
               "正则式匹配超出引擎的限制（" + GbkToUtf8(links.error) + "）", true);
    // As the download: no chapter at all.
    report.matches = report.links_without_address = report.repeated_count = 0;
    report.other_host_count = 0;
    report.first_addresses.clear();
    report.last_addresses.clear();
    report.repeated_addresses.clear();
    report.other_host_addresses.clear();
  }
  // matches_in_page is counted over the first page only, while matches may cover every page of a
  // paged catalog, so the difference is clamped at 0; 50 in the page and 40 in the region give 10
  // outside.
  if (report.pattern_compiles) {
    report.matches_in_page = CountMatchesInPage(page, rule.LinkPattern);
    report.matches_outside = std::max(0, report.matches_in_page - report.matches);
  }
  // No match inside a found region is fatal; when a marker is missing, its own problem already
  // explains the empty result.
  if (links.failure == Failure::kNoMatch && report.catalog_head.found &&
      report.catalog_tail.found) {
    AddProblem(report, RuleField::LinkPattern,
               "目录区域里没有匹配（整个网页里有 " + std::to_string(report.matches_in_page) +
                   " 个）",
               true);
  }
}

// Problems of the addresses the links give.
void AddressProblems(std::string_view page, RuleReport& report) {
  // The region counts as too narrow only when more matches lie outside than inside, such as 30
  // outside against 12 inside; the warning names where the region ends.
  if (report.matches > 0 && report.matches_outside > report.matches) {
    PagePlace end = PlaceOf(page, report.region_begin + report.region_length);
    AddProblem(report, RuleField::CatalogTail,
               "目录区域太窄：区域外有 " + std::to_string(report.matches_outside) +
                   " 个匹配，区域内只有 " + std::to_string(report.matches) + " 个（区域止于" +
                   PlaceWords(end) + "）",
               false);
  }
  if (report.links_without_address > 0) {
    AddProblem(report, RuleField::LinkPattern,
               std::to_string(report.links_without_address) + " 个匹配没有给出 http(s) 地址",
               false);
  }
  if (report.repeated_count > 0) {
    AddProblem(report, RuleField::CatalogTail,
               std::to_string(report.repeated_count) + " 个匹配重复了前面的地址（这些章节会下载两次）",
               false);
  }
  if (report.other_host_count > 0) {
    AddProblem(report, RuleField::LinkPattern,
               std::to_string(report.other_host_count) + " 个地址指向别的网站", false);
  }
}

// The address of chapter `n` (1-based), found by running the catalog step
// again: the report does not keep every address.
std::string AddressOfChapter(std::string_view page, const NovelRule& rule,
                             const ChapterLinksResult* paged, const std::string& address, int n) {
  // Counts links as they are visited and resolves only the n-th; stays empty when there are fewer
  // than n.
  std::string found;
  int seen = 0;
  VisitCatalogLinks(page, rule, paged, [&](std::string_view link) {
    if (++seen == n) found = ChapterAddress(address, link);
  });
  return found;
}

// Chapter 1, K and the last one.
void CheckChapters(std::string_view page, const NovelRule& rule, const ChapterLinksResult* paged,
                   const std::string& address, PageFetcher& fetcher, const CheckOptions& options,
                   RuleReport& report) {
  const int count = report.matches;
  // Without a chosen chapter K is the middle one: 9 matches give K = 5 and the list 1, 5, 9; 2
  // matches give K = 1 and the list 1, 2; 1 match gives just 1.
  int k = options.chapter > 0 ? options.chapter : (count + 1) / 2;
  // A chosen chapter beyond the count draws a warning and is left out below, since k is then above
  // count.
  if (options.chapter > count) {
    AddProblem(report, std::nullopt,
               "要求检查第 " + std::to_string(options.chapter) + " 章，但只匹配到 " +
                   std::to_string(count) + " 个链接",
               false);
  }
  std::vector<int> numbers = {1};
  if (k > 1 && k <= count) numbers.push_back(k);
  if (count > 1 && count != k) numbers.push_back(count);
  for (int n : numbers) {
    // Chapter 1 and the last come from the tally's kept lists, which hold entries because
    // CheckRule calls this only with matches; any other chapter reruns the catalog step.
    std::string chapter_address =
        n == 1       ? report.first_addresses.front()
        : n == count ? report.last_addresses.back()
                     : AddressOfChapter(page, rule, paged, address, n);
    report.chapters.push_back(
        CheckChapter(n, chapter_address, rule, fetcher, options, report));
  }
}

// Report lines are built by a writer that remembers the field of each.
class ReportWriter {
 public:
  // field tags the line with the rule field it concerns, or none.
  void Line(std::string text, std::optional<RuleField> field = std::nullopt) {
    lines_.push_back({std::move(text), field});
  }

  // A marker line gives its place when found; otherwise it says whether the marker occurs only
  // before the head or not at all, then adds one indented line per near miss.
  void Marker(RuleField field, std::string_view marker, const MarkerResult& result) {
    std::string line = "  " + Label(field) + " " + Shown(marker) + "：";
    if (result.found) {
      Line(line + "位于" + PlaceWords(result.place), field);
      return;
    }
    Line(line + (result.only_before ? "只出现在头标记之前" : "找不到"), field);
    for (const NearMiss& miss : result.near_misses) {
      Line("    相近（" + miss.kind + "不同）位于" + PlaceWords(miss.place) + "：" +
               Shown(miss.found),
           field);
    }
  }

  void Fetch(const PageFetchReport& fetch) {
    std::string line = "  状态 " + std::to_string(fetch.http_status) + "，" +
                       std::to_string(fetch.bytes) + " 字节";
    if (!fetch.charset.empty()) line += "，字符集 " + fetch.charset;
    Line(line);
  }

  // GBK text converted to UTF-8 and made printable for a report line.
  static std::string Shown(std::string_view gbk) { return Printable(GbkToUtf8(gbk)); }

  static std::string Printable(std::string text) {
    for (char& c : text) {
      // Control bytes and DEL become spaces so a value cannot break or garble a line; bytes of
      // UTF-8 multibyte characters are 0x80 or above and stay untouched.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
  }

  // Moves the lines out; call it once, after all lines are written.
  std::vector<ReportLine> Take() { return std::move(lines_); }

 private:
  std::vector<ReportLine> lines_;
};

// The book as the catalog names it, and the settings after the eight fields.
void BookAndSettingsLines(const RuleReport& report, ReportWriter& out) {
  if (!report.book_title.empty()) out.Line("  书籍名称 " + ReportWriter::Shown(report.book_title));
  if (!report.book_author.empty()) out.Line("  作者 " + ReportWriter::Shown(report.book_author));
  if (report.rule.settings.empty()) return;
  out.Line("第八行之后的设置");
  for (const RuleSetting& setting : report.rule.settings) {
    out.Line("  " + ReportWriter::Shown(setting.key) + " = " + ReportWriter::Shown(setting.value));
  }
  // The page count is written only inside the settings block, so it is not shown when there are no
  // settings.
  if (report.catalog_pages > 1) {
    out.Line("  目录共读了 " + std::to_string(report.catalog_pages) + " 页");
  }
}

// How many pages a chapter had, and what each removal line took out of it.
void ChapterSettingLines(const ChapterCheck& chapter, ReportWriter& out) {
  if (chapter.pages > 1) out.Line("  本章共 " + std::to_string(chapter.pages) + " 页");
  for (const PurgeCheck& purge : chapter.purges) {
    out.Line("  净化 " + ReportWriter::Shown(purge.pattern) + "：去掉 " +
             std::to_string(purge.removed) + " 处");
    for (const std::string& sample : purge.samples) {
      out.Line("    - " + ReportWriter::Shown(sample));
    }
  }
}

void CatalogLines(const RuleReport& report, ReportWriter& out) {
  const NovelRule& rule = report.rule;
  // The address line and the failure line are tagged CatalogAddress.
  out.Line("目录页 " + ReportWriter::Shown(report.catalog.address), RuleField::CatalogAddress);
  if (!report.catalog.fetched) {
    out.Line("  获取失败：" + ReportWriter::Shown(report.catalog.failure), RuleField::CatalogAddress);
    return;
  }
  out.Fetch(report.catalog);
  out.Line("  书名 " + ReportWriter::Shown(report.catalog_title));
  out.Line("  输出文件 " + ReportWriter::Printable(report.output_file_name));
  BookAndSettingsLines(report, out);
  out.Line("目录区域");
  out.Marker(RuleField::CatalogHead, rule.CatalogHead, report.catalog_head);
  // The tail line and the region line need the markers found, as CheckRegion searched the tail
  // only after a found head.
  if (report.catalog_head.found) {
    out.Marker(RuleField::CatalogTail, rule.CatalogTail, report.catalog_tail);
  }
  if (report.catalog_head.found && report.catalog_tail.found) {
    out.Line("  区域：从第 " + std::to_string(report.region_begin) + " 字节起，共 " +
             std::to_string(report.region_length) + " 字节");
  }
}

void LinkLines(const RuleReport& report, ReportWriter& out) {
  constexpr RuleField kPattern = RuleField::LinkPattern;
  out.Line("正则式 " + ReportWriter::Shown(report.rule.LinkPattern), kPattern);
  if (!report.pattern_compiles) {
    std::string line = "  无法编译";
    if (!report.pattern_error.empty()) line += "：" + ReportWriter::Shown(report.pattern_error);
    out.Line(line, kPattern);
    return;
  }
  out.Line("  目录区域里有 " + std::to_string(report.matches) + " 个匹配，区域外另有 " +
               std::to_string(report.matches_outside) + " 个",
           kPattern);
  for (const std::string& a : report.first_addresses) out.Line("  开头：" + ReportWriter::Shown(a));
  // The last three are listed only above three matches; with three or fewer they are the same
  // addresses as the first ones.
  if (report.matches > static_cast<int>(kListedAddresses)) {
    for (const std::string& a : report.last_addresses) out.Line("  结尾：" + ReportWriter::Shown(a));
  }
  if (report.repeated_count > 0) {
    // front() has an element here because a positive count means the first repeat was kept as an
    // example; the same holds for the other-host list below.
    out.Line("  重复的地址：" + std::to_string(report.repeated_count) + " 个（例如 " +
                 ReportWriter::Shown(report.repeated_addresses.front()) + "）",
             RuleField::CatalogTail);
  }
  if (report.other_host_count > 0) {
    out.Line("  别的网站上的地址：" + std::to_string(report.other_host_count) + " 个（例如 " +
                 ReportWriter::Shown(report.other_host_addresses.front()) + "）",
             kPattern);
  }
}

void ChapterLines(const RuleReport& report, const ChapterCheck& chapter, ReportWriter& out) {
  const NovelRule& rule = report.rule;
  out.Line("第 " + std::to_string(chapter.number) + " 章 " +
           ReportWriter::Shown(chapter.fetch.address));
  // A chapter without an address or without a page has no marker lines; the report says why and
  // stops.
  if (!chapter.has_address) {
    out.Line("  链接没有给出地址", RuleField::LinkPattern);
    return;
  }
  if (!chapter.fetch.fetched) {
    out.Line("  获取失败：" + ReportWriter::Shown(chapter.fetch.failure));
    return;
  }
  out.Fetch(chapter.fetch);
  out.Marker(RuleField::TitleHead, rule.TitleHead, chapter.title_head);
  if (chapter.title_head.found) out.Marker(RuleField::TitleTail, rule.TitleTail, chapter.title_tail);
  out.Marker(RuleField::ContentHead, rule.ContentHead, chapter.content_head);
  if (chapter.content_head.found) {
    out.Marker(RuleField::ContentTail, rule.ContentTail, chapter.content_tail);
  }
  out.Line("  标题 " + ReportWriter::Shown(chapter.title), RuleField::TitleHead);
  out.Line("  正文 " + std::to_string(chapter.text_bytes) + " 字节，" +
               std::to_string(chapter.text_characters) + " 个字符",
           RuleField::ContentHead);
  std::string preview = GbkToUtf8(chapter.entry_preview);
  // CRLF and lone CR become LF so the preview splits into report lines the same way whatever the
  // page used.
  preview = ReplaceAll(ReplaceAll(preview, "\r\n", "\n"), "\r", "\n");
  size_t start = 0;
  while (true) {
    // With no further LF, find returns npos, substr takes the rest, and the loop ends after
    // writing it.
    size_t end = preview.find('\n', start);
    out.Line("  | " + ReportWriter::Printable(preview.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  ChapterSettingLines(chapter, out);
}

void ProblemLines(const RuleReport& report, ReportWriter& out) {
  if (report.problems.empty()) {
    out.Line("没有发现问题。");
  } else {
    out.Line("问题：");
    for (const RuleProblem& problem : report.problems) {
      // Fatal problems are written as errors and the rest as warnings, with the field label first
      // when there is one.
      std::string line = problem.fatal ? "  错误 " : "  警告 ";
      if (problem.field) line += "[" + Label(*problem.field) + "] ";
      out.Line(line + problem.message, problem.field);
    }
  }
  // The verdict line comes last, from WouldDownload.
  out.Line(report.WouldDownload() ? "规则可以下载。" : "规则无法下载。");
}

}  // namespace

PagePlace PlaceOf(std::string_view page, size_t offset) {
  PagePlace place;
  // offset is reported as given, but counting stops at the page end.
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
  // An empty expanded marker or a start beyond the page has no near miss.
  if (expanded.empty() || from > page.size()) return misses;
  // add ignores a search that found nothing, so each kind below adds at most one entry, in the
  // order tried.
  auto add = [&](std::string kind, size_t at, size_t end) {
    if (at == std::string_view::npos) return;
    misses.push_back({std::move(kind), std::string(page.substr(at, end - at)), PlaceOf(page, at)});
  };
  // In SearchHead and SearchTail this runs only after an exact search from the same start failed,
  // so a hit here differs in case.
  size_t at = FindBytes(page, expanded, from, true);
  add("大小写", at, at + expanded.size());
  std::string swapped = SwapQuotes(expanded);
  if (swapped != expanded) {
    at = FindBytes(page, swapped, from);
    // The swapped form is tried exactly first, then ignoring case.
    if (at == std::string_view::npos) at = FindBytes(page, swapped, from, true);
    add("引号", at, at + swapped.size());
  }
  std::vector<std::string> line_forms;
  // Marker line ends written as CRLF are tried as LF and as CR, and LF ones as CRLF; only the
  // first form found is reported.
  if (expanded.find("\r\n") != std::string::npos) {
    line_forms.push_back(ReplaceAll(expanded, "\r\n", "\n"));
    line_forms.push_back(ReplaceAll(expanded, "\r\n", "\r"));
  } else if (expanded.find('\n') != std::string::npos) {
    line_forms.push_back(ReplaceAll(expanded, "\n", "\r\n"));
  }
  for (const std::string& form : line_forms) {
    at = FindBytes(page, form, from);
    if (at != std::string_view::npos) {
      add("换行", at, at + form.size());
      break;
    }
  }
  size_t end = 0;
  // end is set only on a hit, just past the last byte that is no blank.
  at = FindIgnoringBlanks(page, expanded, from, &end);
  if (at != std::string_view::npos) add("空白", at, end);
  // The placeholder misspelt: a full-width "#", or "引号" without "#".
  const std::string placeholder = Utf8ToGbk("#引号");
  const std::string word = Utf8ToGbk("引号");
  // The full-width form is tried first; only when it is absent is the bare word replaced. The
  // correct placeholder is shielded as \x01 so its own word is not replaced, then it too becomes a
  // double quote.
  std::string fixed = ReplaceAll(marker, Utf8ToGbk("＃引号"), "\"");
  if (fixed == std::string(marker)) {
    std::string protected_form = ReplaceAll(marker, placeholder, "\x01");
    fixed = ReplaceAll(ReplaceAll(protected_form, word, "\""), "\x01", "\"");
  }
  // A repair that equals the proper expansion means nothing was misspelt, so no near miss is
  // added.
  if (fixed != ExpandQuotePlaceholder(marker)) {
    at = FindBytes(page, fixed, from);
    add("#引号 的写法", at, at + fixed.size());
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
  // A value outside the listed fields gives an empty name.
  return "";
}

bool RuleReport::WouldDownload() const {
  // A rule would download only when links matched, chapter 1 was the first chapter checked, and
  // that check is ok.
  return matches > 0 && !chapters.empty() && chapters.front().number == 1 &&
         chapters.front().ok();
}

RuleReport CheckRule(const NovelRule& rule, PageFetcher& fetcher, const CheckOptions& options) {
  RuleReport report;
  report.rule = rule;
  // The address is trimmed first; an empty one ends the check with a fatal problem before any
  // fetch.
  std::string address = TrimAddress(rule.CatalogAddress);
  if (address.empty()) {
    AddProblem(report, RuleField::CatalogAddress, "目录地址是空的", true);
    return report;
  }
  FetchedPage catalog = FetchForReport(address, fetcher, options, &report.catalog);
  if (!report.catalog.fetched) {
    AddProblem(report, RuleField::CatalogAddress,
               "目录页获取失败（" + GbkToUtf8(report.catalog.failure) + "）", true);
    return report;
  }
  std::string_view page = catalog.text;
  report.catalog_title = CatalogTitle(page);
  report.output_file_name = OutputFileName(report.catalog_title, address);
  BookMeta meta = ReadBookMeta(page);
  report.book_title = std::move(meta.title);
  report.book_author = std::move(meta.author);
  // Title, output name and book data are read from the catalog page before the region check, and
  // none of them stops the check.
  CheckRegion(page, rule, report);
  // A paged catalog is read whole once, by the download's own step.
  std::optional<ChapterLinksResult> paged;
  // When the settings page the catalog, all its pages are read once here and reused by CheckLinks
  // and AddressOfChapter; otherwise pages stays null and the link step reads the first page's
  // region.
  if (ReadRuleSettings(rule.settings).PagedCatalog()) {
    FixedRuleSource fields(rule);
    paged = CatalogLinks(fetcher, address, catalog.text, fields, options.fetch, nullptr,
                         &report.catalog_pages);
  }
  const ChapterLinksResult* pages = paged ? &*paged : nullptr;
  CheckLinks(page, rule, address, pages, report);
  AddressProblems(page, report);
  // Chapters are fetched only when some link matched.
  if (report.matches > 0) CheckChapters(page, rule, pages, address, fetcher, options, report);
  return report;
}

std::vector<ReportLine> ReportLines(const RuleReport& report) {
  ReportWriter out;
  CatalogLines(report, out);
  // Link lines need a fetched catalog; chapter lines follow in the order checked, and problems
  // come last.
  if (report.catalog.fetched) LinkLines(report, out);
  for (const ChapterCheck& chapter : report.chapters) ChapterLines(report, chapter, out);
  ProblemLines(report, out);
  return out.Take();
}

std::string FormatReport(const RuleReport& report) {
  std::string text;
  // Each line ends with a newline, and the field tags are dropped.
  for (const ReportLine& line : ReportLines(report)) text += line.text + "\n";
  return text;
}

}  // namespace marrowleaf
