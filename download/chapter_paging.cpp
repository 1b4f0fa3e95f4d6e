/*
 * Decides which links on a chapter page lead to further pages of the same chapter, and fetches
 * them as a chain. ChapterPaging::Make compiles the rule's next-page expression and its optional
 * same-chapter expression. NextPage returns the first new next-page match that SameChapter
 * accepts, judged either by that expression or by IsFurtherPage's address comparison. FetchChapter
 * fetches the first page and follows NextPage until no address is left, the cap is passed or a
 * fetch fails. On failure it returns no texts at all.
 */
#include "download/chapter_paging.h"

#include <algorithm>

#include "download/chapter_link.h"
#include "text/gbk.h"
#include "web/url.h"

namespace marrowleaf {

namespace {

constexpr std::string_view kPageParameter = "page=";

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

// An address cut into what the same-chapter test compares.
struct AddressParts {
  std::string origin;  // scheme, host and port
  std::string stem;    // the path without the last segment's extension
  std::string ext;     // that extension with its dot; empty when none
  std::string query;   // without a page=N parameter
  std::string page;    // N of page=N; empty when absent
};

bool SplitPageAddress(std::string_view address, AddressParts* parts) {
  Target target;
  if (!SplitAddress(address, &target)) return false;
  // Scheme, host and port are compared as one string, so a different port is a different origin.
  parts->origin = (target.secure ? "https://" : "http://") + target.host + ":" + target.port;
  std::string_view object = target.object;
  size_t question = object.find('?');
  std::string_view path = object.substr(0, question);
  std::string_view query = question == std::string_view::npos ? "" : object.substr(question + 1);
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot counts as an extension only after the last slash and not directly after it. "/b/.x" and
  // "/a.b/c" therefore have no extension.
  bool has_ext = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash + 1);
  parts->stem = std::string(path.substr(0, has_ext ? dot : path.size()));
  parts->ext = has_ext ? std::string(path.substr(dot)) : std::string();
  // The query without its page=N parameter.
  parts->query.clear();
  parts->page.clear();
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    // Only an all-digit page=N is taken out, and the last one wins. "page=x" stays part of the
    // query.
    if (item.starts_with(kPageParameter) && AllDigits(item.substr(kPageParameter.size()))) {
      parts->page = std::string(item.substr(kPageParameter.size()));
    } else {
      if (!parts->query.empty()) parts->query += '&';
      parts->query += item;
    }
    // The remaining items keep their order: "a=1&page=2&b=3" gives the query "a=1&b=3" and the
    // page "2".
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return true;
}

// The stem without a page suffix "_N", "-N" or "/N"; nullopt when it has none.
std::optional<std::string> WithoutPageSuffix(std::string_view stem) {
  size_t end = stem.size();
  size_t digits = end;
  while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') --digits;
  // There must be digits, a separator before them and something before the separator. "/b/12_3"
  // gives "/b/12", and "_3" gives nothing.
  if (digits == end || digits < 2) return std::nullopt;
  char separator = stem[digits - 1];
  if (separator != '_' && separator != '-' && separator != '/') return std::nullopt;
  return std::string(stem.substr(0, digits - 1));
}

// This recognises a first page that is itself numbered, as in "/b/12_1".
bool NumberedOne(std::string_view stem) {
  return stem.size() >= 2 && stem.back() == '1' &&
         std::string_view("_-/").find(stem[stem.size() - 2]) != std::string_view::npos;
}

}  // namespace

std::string LinkText(const RegexMatch& match) {
  // The first capture group is used when it matched; otherwise the whole match.
  if (!match.groups.empty() && match.groups[0].matched) return match.groups[0].text;
  return match.text;
}

bool IsFurtherPage(std::string_view first, std::string_view candidate) {
  AddressParts a;
  AddressParts b;
  if (!SplitPageAddress(first, &a) || !SplitPageAddress(candidate, &b)) return false;
  if (a.origin != b.origin || a.query != b.query) return false;
  // On the same path, the candidate is a further page only when its page=N is present and differs
  // from the first's. "ch.php?id=5" followed by "ch.php?id=5&page=2" qualifies.
  if (a.stem == b.stem && a.ext == b.ext) return !b.page.empty() && b.page != a.page;
  // On different paths, the page parameters must agree, which covers both being absent.
  if (b.page != a.page) return false;
  bool folder = a.stem.ends_with('/');
  // A first address ending in "/" may be followed by one with an extension: after "/b/12/",
  // "/b/12/2.html" qualifies because its base "/b/12" plus "/" equals the stem.
  if (b.ext != a.ext && !folder) return false;
  std::optional<std::string> base = WithoutPageSuffix(b.stem);
  if (!base) return false;
  // "/b/12.html" followed by "/b/12_2.html" qualifies because the base "/b/12" equals the stem.
  if (*base == a.stem || (folder && *base + "/" == a.stem)) return true;
  // "/b/12_1.html" followed by "/b/12_2.html" qualifies because both stems reduce to "/b/12".
  return NumberedOne(a.stem) && WithoutPageSuffix(a.stem) == base;
}

std::unique_ptr<ChapterPaging> ChapterPaging::Make(const RuleSettings& settings,
                                                   std::string catalog_address,
                                                   std::string* error) {
  // A rule without chapter paging gives null and sets no error. FetchChapter then fetches only the
  // first page.
  if (!settings.PagedChapters()) return nullptr;
  std::unique_ptr<ChapterPaging> paging(new ChapterPaging());
  std::string why;
  // The expression is global, so FindAll returns every next-page match on a page.
  paging->next_ = CompiledRegex::Compile(settings.chapter_next, {.global = true}, &why);
  if (!paging->next_) {
    if (error) *error = Utf8ToGbk(std::string(kChapterNextKey) + "无效：") + why;
    return nullptr;
  }
  // When the setting is kSameChapterAuto, same_ stays null and IsFurtherPage decides.
  if (settings.same_chapter != kSameChapterAuto) {
    paging->same_ = CompiledRegex::Compile(settings.same_chapter, {.global = false}, &why);
    if (!paging->same_) {
      if (error) *error = Utf8ToGbk(std::string(kSameChapterKey) + "无效：") + why;
      return nullptr;
    }
  }
  paging->cap_ = settings.chapter_page_cap;
  paging->catalog_address_ = std::move(catalog_address);
  return paging;
}

bool ChapterPaging::SameChapter(const std::string& first, const std::string& candidate) const {
  // With an expression, any match in the candidate is enough, whatever the first address.
  if (same_) return !same_->FindAll(candidate).empty();
  return IsFurtherPage(first, candidate);
}

std::string ChapterPaging::NextPage(std::string_view page, const std::string& first,
                                    const std::string& current,
                                    const std::string& next_chapter,
                                    const std::vector<std::string>& seen) const {
  for (const RegexMatch& match : next_->FindAll(page)) {
    // Links are resolved against the page they were found on, not the chapter's first page.
    std::string address = ChapterAddress(current, LinkText(match));
    // Empty addresses, the next chapter, the catalog and pages already fetched are never followed.
    // A page 2 that links back to page 1 therefore ends the chain.
    if (address.empty() || address == next_chapter || address == catalog_address_) continue;
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    if (SameChapter(first, address)) return address;
  }
  return std::string();
}

FetchedPage FetchChapter(PageFetcher& fetcher, const std::string& address,
                         const std::string& next_chapter, const ChapterPaging* paging,
                         const WorkerOptions& options, StatusSink* status, PageFailure* failure) {
  PageFailure why;
  FetchedPage page = FetchPage(fetcher, address, options, status, &why);
  // seen lists the fetched addresses in order, first page included, and back() is the current
  // page.
  std::vector<std::string> seen = {address};
  // The pointer is moved to the newest text after each push_back. Each search looks in the page
  // fetched last.
  const std::string* last_text = &page.text;
  while (paging != nullptr && !why.failed()) {
    std::string next = paging->NextPage(*last_text, address, seen.back(), next_chapter, seen);
    if (next.empty()) break;
    // With one address in seen, the next page is number 2. With a cap of 3, reaching a fourth page
    // sets kPageCap before anything is fetched.
    const int number = static_cast<int>(seen.size()) + 1;
    if (number > paging->cap()) {
      why.kind = PageFailure::Kind::kPageCap;
      why.detail = std::to_string(paging->cap());
      break;
    }
    seen.push_back(next);
    FetchedPage more = FetchPage(fetcher, next, options, status, &why);
    if (why.failed()) {
      // The failure records the number of the failing page, for example 2 for the first further
      // page.
      why.page = number;
      break;
    }
    page.more_texts.push_back(std::move(more.text));
    page.more_utf8_texts.push_back(std::move(more.utf8_text));
    last_text = &page.more_texts.back();
  }
  // Any failure discards every text, the first page's included, so a partly fetched chapter is
  // never returned.
  if (why.failed()) {
    page.text.clear();
    page.utf8_text.clear();
    page.more_texts.clear();
    page.more_utf8_texts.clear();
  }
  if (failure != nullptr) *failure = std::move(why);
  return page;
}

}  // namespace marrowleaf
