#include "rules/infer_pages.h"

#include <algorithm>

#include "download/chapter_link.h"
#include "download/chapter_paging.h"
#include "rules/infer_words.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/html_text.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

constexpr size_t kNpos = std::string_view::npos;
constexpr std::string_view kPageParameter = "page=";
// Catalogs run to a few hundred pages; a larger number is a chapter's.
constexpr long kMaxCatalogPage = 1000;
// The address part of an expression: anything up to the attribute's end.
constexpr std::string_view kAnyAddress = R"([^"'\s>]*)";
constexpr std::string_view kAttributeEnd = R"()(?=["'\s>]))";

// An address or attribute value on the page, as written and resolved.
struct PageLink {
  std::string written;  // GBK
  std::string address;
};

// Every <a href> and <option value> of the page, in document order.
std::vector<PageLink> PageLinks(std::string_view page, const std::string& address) {
  HtmlDocument doc = ParseHtml(page);
  std::vector<PageLink> links;
  for (const HtmlToken& token : doc.tokens) {
    if (token.kind != HtmlTokenKind::kStartTag) continue;
    std::string_view value;
    if (doc.Name(token) == "a") value = doc.AttributeValue(token, "href");
    if (doc.Name(token) == "option") value = doc.AttributeValue(token, "value");
    std::string written = TrimSpaces(value);
    if (written.empty() || written[0] == '#' || StartsWithIgnoreCase(written, "javascript:")) {
      continue;
    }
    std::string resolved = ChapterAddress(address, written);
    if (!resolved.empty()) links.push_back({std::move(written), std::move(resolved)});
  }
  return links;
}

bool Listed(const std::vector<std::string>& chapters, const std::string& address) {
  return std::find(chapters.begin(), chapters.end(), address) != chapters.end();
}

// Where the digits of the page number begin in a written address: those of
// "page=N", else the last run of digits; kNpos when there are none.
size_t PageDigits(std::string_view written, size_t* end) {
  size_t at = FindBytes(written, kPageParameter);
  if (at != kNpos && at + kPageParameter.size() < written.size() &&
      IsAsciiDigit(written[at + kPageParameter.size()])) {
    at += kPageParameter.size();
  } else {
    at = kNpos;
    for (size_t i = written.size(); i > 0; --i) {
      if (IsAsciiDigit(written[i - 1])) {
        at = i - 1;
        while (at > 0 && IsAsciiDigit(written[at - 1])) --at;
        break;
      }
    }
  }
  if (at == kNpos) return kNpos;
  *end = at;
  while (*end < written.size() && IsAsciiDigit(written[*end])) ++(*end);
  return at;
}

// A chapter's next-page expression from the link to its page 2: any
// address ending in the same kind of page suffix ("_N.html", "-N",
// "/N.html", "page=N"); the same-chapter test does the rest.
std::string ChapterNextExpression(std::string_view written) {
  size_t end = 0;
  size_t digits = PageDigits(written, &end);
  if (digits == kNpos) return "";
  size_t from = digits;
  bool query = digits >= kPageParameter.size() &&
               written.substr(digits - kPageParameter.size(), kPageParameter.size()) == kPageParameter;
  if (query) {
    from = digits - kPageParameter.size();
  } else if (from > 0 && std::string_view("_-/").find(written[from - 1]) != kNpos) {
    --from;
  } else {
    return "";
  }
  std::string suffix = query ? std::string(kAnyAddress)
                             : infer::EscapeLiteral(written.substr(end));
  return R"(href\s*=\s*["']?()" + std::string(kAnyAddress) +
         infer::EscapeLiteral(written.substr(from, digits - from)) + R"(\d+)" + suffix +
         std::string(kAttributeEnd);
}

// A catalog's next-page expression: the written address of its page 2 with
// the page number left open.
std::string CatalogNextExpression(std::string_view written) {
  size_t end = 0;
  size_t digits = PageDigits(written, &end);
  if (digits == kNpos) return "";
  return R"((?:href|value)\s*=\s*["']?()" + infer::EscapeLiteral(written.substr(0, digits)) +
         R"(\d+)" + infer::EscapeLiteral(written.substr(end)) + std::string(kAttributeEnd);
}

// The visible text the content markers cut from a page.
std::string CutText(std::string_view page, std::string_view head, std::string_view tail) {
  return VisibleText(ExtractBetween(page, head, tail));
}

// Path and query of an address, with the same scheme, host and port as
// `other` (false otherwise).
bool SameOrigin(std::string_view a, std::string_view b, std::string* object_a,
                std::string* object_b) {
  Target ta, tb;
  if (!SplitAddress(a, &ta) || !SplitAddress(b, &tb)) return false;
  if (ta.secure != tb.secure || ta.host != tb.host || ta.port != tb.port) return false;
  *object_a = ta.object;
  *object_b = tb.object;
  return true;
}

// A catalog path without "index…" and extension: "/book/12/index.html",
// "/book/12/" and "/book/12.html" are all "/book/12".
std::string CatalogStem(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  std::string_view last = slash == kNpos ? path : path.substr(slash + 1);
  if (StartsWithIgnoreCase(last, "index")) {
    path.remove_suffix(last.size() + (slash == kNpos ? 0 : 1));
  } else if (size_t dot = last.rfind('.'); dot != kNpos) {
    path.remove_suffix(last.size() - dot);
  }
  return std::string(path);
}

// The query without its page=N parameter, and N (or -1).
std::string WithoutPageParameter(std::string_view query, long* page) {
  std::string rest;
  *page = -1;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    std::string_view number = item.substr(std::min(item.size(), kPageParameter.size()));
    if (item.starts_with(kPageParameter) && !number.empty() &&
        std::all_of(number.begin(), number.end(), IsAsciiDigit)) {
      *page = std::stol(std::string(number.substr(0, 9)));
    } else {
      rest += (rest.empty() ? "" : "&") + std::string(item);
    }
    query = amp == kNpos ? std::string_view() : query.substr(amp + 1);
  }
  return rest;
}

// A catalog page path "/book/12/index_2.html", "/book/12/2/", "/book/12_2"
// cut into its stem "/book/12" and number 2; false when it has no number.
bool PagePathStem(std::string_view path, std::string* stem, long* number) {
  while (path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot != kNpos && (slash == kNpos || dot > slash)) path.remove_suffix(path.size() - dot);
  size_t digits = path.size();
  while (digits > 0 && IsAsciiDigit(path[digits - 1])) --digits;
  if (digits == path.size() || path.size() - digits > 6) return false;
  *number = std::stol(std::string(path.substr(digits)));
  std::string_view rest = path.substr(0, digits);
  for (std::string_view separator : {"/index_", "/index-", "/index", "/list_", "/", "_", "-"}) {
    if (rest.ends_with(separator)) {
      *stem = CatalogStem(rest.substr(0, rest.size() - separator.size()));
      return true;
    }
  }
  return false;
}

// The stem of the catalog's own path; a catalog addressed as its page 1
// ("/index/7/1/", "index_1.html") has the stem of its other pages.
std::string OwnStem(std::string_view path) {
  std::string stem;
  long number = 0;
  if (PagePathStem(path, &stem, &number) && number == 1) return stem;
  return CatalogStem(path);
}

}  // namespace

bool IsCatalogPage(std::string_view catalog, std::string_view candidate, long* number) {
  std::string own, other;
  if (!SameOrigin(catalog, candidate, &own, &other)) return false;
  auto split = [](const std::string& object, std::string_view* path, std::string_view* query) {
    size_t question = object.find('?');
    *path = std::string_view(object).substr(0, question);
    *query = question == kNpos ? std::string_view() : std::string_view(object).substr(question + 1);
  };
  std::string_view own_path, own_query, path, query;
  split(own, &own_path, &own_query);
  split(other, &path, &query);
  long own_page = -1, page = -1;
  std::string own_rest = WithoutPageParameter(own_query, &own_page);
  std::string rest = WithoutPageParameter(query, &page);
  if (rest != own_rest) return false;
  if (page >= 0) {
    *number = page;
    return page >= 2 && page <= kMaxCatalogPage && own_page != page &&
           CatalogStem(path) == CatalogStem(own_path);
  }
  std::string stem;
  return PagePathStem(path, &stem, number) && *number >= 2 && *number <= kMaxCatalogPage &&
         stem == OwnStem(own_path);
}

PagingFound FindChapterPaging(PageFetcher& fetcher, const WorkerOptions& options,
                              const std::string& address, std::string_view page,
                              const std::vector<std::string>& chapters,
                              std::string_view content_head, std::string_view content_tail) {
  PagingFound found;
  for (const PageLink& link : PageLinks(page, address)) {
    if (link.address == address || Listed(chapters, link.address)) continue;
    if (!IsFurtherPage(address, link.address)) continue;
    std::string expression = ChapterNextExpression(link.written);
    if (expression.empty()) continue;
    // The page the download would fetch next.
    RuleSettings settings;
    settings.chapter_next = expression;
    std::unique_ptr<ChapterPaging> paging = ChapterPaging::Make(settings, "", nullptr);
    if (!paging) continue;
    std::string next = paging->NextPage(page, address, address, "", {address});
    if (next.empty() || Listed(chapters, next)) continue;
    PageFailure failure;
    FetchedPage second = FetchPage(fetcher, next, options, nullptr, &failure);
    if (failure.failed()) continue;
    std::string text = CutText(second.text, content_head, content_tail);
    if (infer::IsBlankText(text) || text == CutText(page, content_head, content_tail)) continue;
    found.expression = std::move(expression);
    found.second_page = std::move(next);
    return found;
  }
  return found;
}

PagingFound FindCatalogPaging(PageFetcher& fetcher, const WorkerOptions& options,
                              const std::string& address, std::string_view page,
                              const std::vector<std::string>& chapters, std::string_view head,
                              std::string_view tail, std::string_view pattern) {
  PagingFound found;
  const std::vector<PageLink> links = PageLinks(page, address);
  const PageLink* second = nullptr;
  long lowest = 0;
  for (const PageLink& link : links) {
    long number = 0;
    if (link.address == address || Listed(chapters, link.address)) continue;
    if (!IsCatalogPage(address, link.address, &number)) continue;
    if (second == nullptr || number < lowest) {
      second = &link;
      lowest = number;
    }
  }
  if (second == nullptr) return found;
  std::string expression = CatalogNextExpression(second->written);
  PageFailure failure;
  FetchedPage next = FetchPage(fetcher, second->address, options, nullptr, &failure);
  if (expression.empty() || failure.failed()) return found;
  ChapterLinksResult more = ChapterLinks(next.text, head, tail, pattern);
  bool new_chapters = std::any_of(more.links.begin(), more.links.end(), [&](const std::string& link) {
    std::string chapter = ChapterAddress(second->address, link);
    return !chapter.empty() && !Listed(chapters, chapter);
  });
  if (!new_chapters) return found;
  found.expression = std::move(expression);
  found.second_page = second->address;
  return found;
}

}  // namespace marrowleaf
