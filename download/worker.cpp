#include "download/worker.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "download/chapter_link.h"
#include "download/output_file.h"
#include "regex/regex_engine.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/gbk.h"
#include "web/connection_cache.h"
#include "web/http_headers.h"
#include "web/url.h"
#include "web/web_request.h"

namespace marrowleaf {

namespace {

constexpr int kMaxRetryAfterSeconds = 30;

struct Fetched {
  bool ok = false;
  std::string page;    // GBK; empty when the fetch failed
  std::string status;  // status text of the last try
};

// Transport failures and overloaded servers are worth another try; anything
// else (a 404, a bad address) would fail the same way again.
bool IsRetryable(const std::string& status) {
  if (IsWebFailure(status)) {
    return status == WebMessageText(WebMessage::kSend) ||
           status == WebMessageText(WebMessage::kNoResponse) ||
           status == WebMessageText(WebMessage::kRead);
  }
  int code = HttpStatusCode(status);
  return code == 429 || (code >= 500 && code <= 599);
}

// The pause a Retry-After header in whole seconds asks for (at most 30 s),
// or `fallback` when there is none.
std::chrono::milliseconds RetryPause(const std::string& headers,
                                     std::chrono::milliseconds fallback) {
  std::string value = HeaderValue(headers, "Retry-After");
  if (value.empty() || value.size() > 9 ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fallback;
  }
  return std::chrono::seconds(std::min(std::stoi(value), kMaxRetryAfterSeconds));
}

Fetched Fetch(const std::string& url, const WorkerOptions& options,
              ConnectionCache& cache) {
  for (int attempt = 0;; ++attempt) {
    Fetched result;
    std::string headers, body_failure;
    WebRequestParams params;
    params.url = url;
    params.responseHeaders = &headers;
    params.timeoutSeconds = options.timeoutSeconds;
    params.statusText = &result.status;
    params.connectionCache = &cache;
    params.bodyFailure = &body_failure;
    result.page = WebRequest(params);
    // A page cut short is no page: its status line alone would hide that.
    if (!body_failure.empty() && HttpStatusCode(result.status) < 400) {
      result.status = body_failure;
    }
    result.ok = !result.status.empty() && !IsWebFailure(result.status) &&
                HttpStatusCode(result.status) < 400;
    if (result.ok) return result;
    result.page.clear();
    if (attempt >= options.retries || !IsRetryable(result.status)) return result;
    std::this_thread::sleep_for(RetryPause(
        headers, attempt == 0 ? options.firstRetryPause : options.laterRetryPause));
  }
}

// The five clean-ups, in this order, exact case.
std::string CleanEntry(std::string entry) {
  entry = ReplaceAll(entry, "&nbsp;", " ");
  for (std::string_view tag : {"<br />", "<br/>", "<p>", "</p>"}) {
    entry = ReplaceAll(entry, tag, "");
  }
  return entry;
}

std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8); }

WorkerResult Finish(StatusSink& status, WorkerResult result,
                    WorkerResult::Outcome outcome, std::string text) {
  result.outcome = outcome;
  result.status = std::move(text);
  status.SetStatus(result.status);
  return result;
}

}  // namespace

WorkerResult DownloadWorker(RuleFieldSource& fields, StatusSink& status,
                            const WorkerOptions& options) {
  using Outcome = WorkerResult::Outcome;
  WorkerResult result;
  ConnectionCache cache;

  std::string catalog_address = TrimAddress(fields.ReadField(RuleField::CatalogAddress));
  Fetched catalog = Fetch(catalog_address, options, cache);
  if (!catalog.ok) {
    return Finish(status, result, Outcome::kCatalogFailed,
                  Gbk("目录页获取失败：") + catalog.status);
  }
  std::filesystem::path output_file =
      options.outputFolder / OutputFileName(CatalogTitle(catalog.page), catalog_address);

  std::string head = fields.ReadField(RuleField::CatalogHead);
  std::string tail = fields.ReadField(RuleField::CatalogTail);
  std::string region = ExtractBetween(catalog.page, head, tail);
  catalog.page.clear();
  catalog.page.shrink_to_fit();

  std::string pattern = fields.ReadField(RuleField::LinkPattern);
  if (pattern.empty()) {
    return Finish(status, result, Outcome::kNoLinks, Gbk("未找到章节链接"));
  }
  std::string regex_error;
  std::unique_ptr<CompiledRegex> regex = CompiledRegex::Compile(
      pattern, {.ignoreCase = false, .multiline = false, .global = true}, &regex_error);
  if (!regex) {
    return Finish(status, result, Outcome::kNoLinks,
                  Gbk("正则式无效：") + regex_error);
  }
  // Only the link texts are needed from here on: let the catalog's list and
  // the match details go, so a long novel holds no more than its links.
  std::vector<std::string> links;
  {
    std::vector<RegexMatch> matches = regex->FindAll(region);
    links.reserve(matches.size());
    for (RegexMatch& match : matches) links.push_back(std::move(match.text));
  }
  region.clear();
  region.shrink_to_fit();
  regex.reset();
  if (links.empty()) {
    return Finish(status, result, Outcome::kNoLinks, Gbk("未找到章节链接"));
  }

  result.chapters = static_cast<int>(links.size());
  for (int n = 1; n <= result.chapters; ++n) {
    ChapterProgress progress;
    progress.number = n;
    progress.total = result.chapters;
    Fetched chapter;
    std::string address = ChapterAddress(catalog_address, links[n - 1]);
    if (address.empty()) {
      chapter.status = Gbk("链接无效");
    } else {
      chapter = Fetch(address, options, cache);
    }

    std::string title_head = fields.ReadField(RuleField::TitleHead);
    std::string title_tail = fields.ReadField(RuleField::TitleTail);
    progress.title = ExtractBetween(chapter.page, title_head, title_tail);
    std::string content_head = fields.ReadField(RuleField::ContentHead);
    std::string content_tail = fields.ReadField(RuleField::ContentTail);
    std::string text = ExtractBetween(chapter.page, content_head, content_tail);

    std::string entry = Gbk("第") + std::to_string(n) + Gbk("章 ") + progress.title +
                        "\r\n\r\n" + text + "\r\n\r\n";
    status.SetStatus(progress.title);
    std::string write_error;
    bool written = AppendToFile(output_file, CleanEntry(std::move(entry)), &write_error);
    if (written) result.outputFile = output_file;

    if (!chapter.ok) {
      progress.failed = true;
      progress.failure = chapter.status;
    } else if (!written) {
      progress.failed = true;
      progress.failure = Gbk("写入失败：") + Gbk(write_error);
    }
    if (progress.failed) ++result.failedChapters;
    status.OnChapter(progress);
  }

  if (result.failedChapters > 0) {
    return Finish(status, result, Outcome::kSomeFailed,
                  Gbk("完毕，") + std::to_string(result.failedChapters) + Gbk("章失败"));
  }
  return Finish(status, result, Outcome::kDone, Gbk("完毕"));
}

}  // namespace marrowleaf
