// The chapter-text locator of rule inference: on each sample chapter page,
// the block holding the most prose and the run of its own text that is the
// chapter, the element before it that is the chapter's title (or the page's
// <title>), then the markers that cut both on every sample.
#include "rules/rule_infer.h"

#include <algorithm>

#include "rules/infer_markers.h"
#include "rules/infer_scorer.h"
#include "rules/infer_words.h"
#include "text/byte_text.h"
#include "text/extract_between.h"
#include "text/html_text.h"

namespace marrowleaf {

using namespace infer;

namespace {

constexpr size_t kNpos = std::string_view::npos;

// How many characters of the page's <title> and of the title hint a
// candidate title is compared with.
constexpr size_t kComparedTitleCharacters = 200;

struct PageAnalysis {
  bool ok = false;
  std::string failure;
  std::string_view page;
  // The page's tree while it is analysed; let go of afterwards (the tree of
  // a big page is several times the page).
  HtmlDocument doc;
  int box = -1;
  size_t box_begin = 0, box_end = 0;  // the text box's content
  size_t text_begin = 0, text_end = 0;
  int prose = 0;
  double coverage = 0;
  int title_element = -1;
  size_t title_begin = 0, title_end = 0;
  double title_score = 0;
  bool title_from_page_title = false;  // no title element: the <title>'s first part
  std::string title_separator, title_tag;
};

// Elements whose text is no prose and no title.
std::vector<char> ExcludedElements(const HtmlDocument& doc) {
  std::vector<char> excluded(doc.elements.size(), 0);
  for (size_t e = 0; e < doc.elements.size(); ++e) {
    const HtmlElement& el = doc.elements[e];
    std::string_view name = doc.Name(el);
    bool self = name == "a" || name == "select" || name == "option" || name == "textarea" ||
                name == "button" || name == "head" || name == "title" || name == "script" ||
                name == "style" || name == "noscript";
    excluded[e] = self || (el.parent >= 0 && excluded[static_cast<size_t>(el.parent)]);
  }
  return excluded;
}

// A run of the text box's own text between barriers (text of other blocks,
// excluded elements, tags that are not inline in the box).
struct Segment {
  int first = -1, last = -1;
  long weight = 0;
  int breaks = 0;  // <br> and <p> tags: paragraphs of prose
};

// A text token's weight: its characters that are not blank.
int TextWeight(const HtmlDocument& doc, const HtmlToken& token) {
  return token.kind == HtmlTokenKind::kText ? NonBlankCharacters(doc.Bytes(token)) : 0;
}

std::vector<Segment> BoxSegments(const HtmlDocument& doc, int box_element,
                                 const std::vector<char>& excluded) {
  const HtmlElement& box = doc.elements[static_cast<size_t>(box_element)];
  std::vector<Segment> segments;
  Segment current;
  auto close_segment = [&]() {
    if (current.first >= 0) segments.push_back(current);
    current = Segment();
  };
  int last_inside = box.last_token;
  for (int t = box.start_token + 1; t <= last_inside; ++t) {
    const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
    bool barrier = true;
    if (token.kind == HtmlTokenKind::kText) {
      barrier = (token.element >= 0 && excluded[static_cast<size_t>(token.element)]) ||
                doc.Owner(token.element) != box_element;
    } else if (token.kind == HtmlTokenKind::kStartTag || token.kind == HtmlTokenKind::kEndTag) {
      if (IsInlineTagName(doc.Name(token)) && doc.Name(token) != "a") {
        int e = token.element;
        int parent = e >= 0 ? (token.kind == HtmlTokenKind::kStartTag
                                   ? doc.elements[static_cast<size_t>(e)].parent
                                   : doc.elements[static_cast<size_t>(e)].parent)
                            : -1;
        barrier = e >= 0 && doc.Owner(parent) != box_element;
        if (e >= 0 && excluded[static_cast<size_t>(e)]) barrier = true;
      }
    }
    if (barrier) {
      close_segment();
      continue;
    }
    if (current.first < 0) current.first = t;
    current.last = t;
    current.weight += TextWeight(doc, token);
    if (doc.Name(token) == "br" || doc.Name(token) == "p") ++current.breaks;
  }
  close_segment();
  return segments;
}

// The block whose own text weighs most (the first of equal ones, in the
// order of their start tags) and its weight; -1 when no block holds text.
// The blocks are weighed while the page is read, with the blocks still open
// on a stack: nothing is kept for every element of a big page. A text
// token's owning block is the innermost open one.
int HeaviestBlock(const HtmlDocument& doc, const std::vector<char>& excluded, long* best_weight) {
  struct OpenBlock {
    int element;
    int last_token;
    long weight;
  };
  std::vector<OpenBlock> open;
  int best = -1;
  long best_sum = 0;
  auto close_block = [&]() {
    const OpenBlock& block = open.back();
    if (block.weight > best_sum || (block.weight == best_sum && block.weight > 0 && block.element < best)) {
      best = block.element;
      best_sum = block.weight;
    }
    open.pop_back();
  };
  for (size_t t = 0; t < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    while (!open.empty() && static_cast<size_t>(open.back().last_token) < t) close_block();
    if (token.kind == HtmlTokenKind::kStartTag && token.element >= 0 &&
        !doc.IsInline(token.element)) {
      open.push_back({token.element, doc.Element(token.element).last_token, 0});
    }
    if (token.kind != HtmlTokenKind::kText) continue;
    if (token.element >= 0 && excluded[static_cast<size_t>(token.element)]) continue;
    const int owner = doc.Owner(token.element);
    if (owner < 0) continue;
    // The owner is an open block: the innermost one, as blocks nest.
    auto it = std::find_if(open.rbegin(), open.rend(),
                           [&](const OpenBlock& block) { return block.element == owner; });
    if (it != open.rend()) it->weight += TextWeight(doc, token);
  }
  while (!open.empty()) close_block();
  *best_weight = best_sum;
  return best;
}

void FindChapterText(PageAnalysis& a) {
  const HtmlDocument& doc = a.doc;
  std::vector<char> excluded = ExcludedElements(doc);
  long best = 0;
  a.box = HeaviestBlock(doc, excluded, &best);
  if (a.box < 0 || best == 0) {
    a.failure = "章节页上没有正文";
    return;
  }
  std::vector<Segment> segments = BoxSegments(doc, a.box, excluded);
  if (segments.empty()) {
    a.failure = "章节页上没有正文";
    return;
  }
  size_t heaviest = 0;
  for (size_t s = 1; s < segments.size(); ++s) {
    if (segments[s].weight > segments[heaviest].weight) heaviest = s;
  }
  size_t from = heaviest, to = heaviest;
  long joined = segments[heaviest].weight;
  // A neighbour joins when it weighs enough, or when it is a paragraph of
  // prose itself (a short first paragraph before an advertisement).
  auto worth = [&](const Segment& segment, long need) {
    if (segment.weight >= need) return segment.weight;
    if (segment.weight >= kJoinParagraph && segment.breaks > 0) return need;
    return -1L;
  };
  for (;;) {
    long need = std::max<long>(kJoinMinimum, static_cast<long>(kJoinShare * static_cast<double>(joined)));
    long left = from > 0 ? worth(segments[from - 1], need) : -1;
    long right = to + 1 < segments.size() ? worth(segments[to + 1], need) : -1;
    if (left >= need && left >= right) {
      --from;
      joined += segments[from].weight;
    } else if (right >= need) {
      ++to;
      joined += segments[to].weight;
    } else if (left >= need) {
      --from;
      joined += segments[from].weight;
    } else {
      break;
    }
  }
  a.text_begin = doc.tokens[static_cast<size_t>(segments[from].first)].begin;
  a.text_end = doc.TokenEnd(static_cast<size_t>(segments[to].last));
  a.prose = static_cast<int>(joined);
  a.coverage = static_cast<double>(joined) / static_cast<double>(best);
  a.ok = true;
}

// The first `max_bytes` of the visible text of the page's <title>.
std::string PageTitleStart(const HtmlDocument& doc, size_t max_bytes) {
  for (size_t t = 0; t + 1 < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind == HtmlTokenKind::kStartTag && doc.Name(token) == "title") {
      const HtmlToken& next = doc.tokens[t + 1];
      if (next.kind == HtmlTokenKind::kRawText) return VisibleTextStart(doc.Bytes(next), max_bytes);
      return "";
    }
  }
  return "";
}

void FindTitle(PageAnalysis& a, std::string_view hint) {
  const HtmlDocument& doc = a.doc;
  std::vector<char> excluded = ExcludedElements(doc);
  // A title is compared by its first characters only: a real one is far
  // shorter, and a page with a huge <title> must not cost a comparison of
  // that length for every element, nor its whole text in memory.
  // (A character is at most two bytes: the first characters are in twice
  // as many bytes.)
  constexpr size_t kComparedBytes = 2 * kComparedTitleCharacters;
  auto first_characters = [](std::string_view text) {
    std::vector<unsigned> chars = Characters(text.substr(0, kComparedBytes));
    chars.resize(std::min(chars.size(), kComparedTitleCharacters));
    return chars;
  };
  std::vector<unsigned> page_title_chars = first_characters(PageTitleStart(doc, kComparedBytes));
  std::vector<unsigned> hint_chars = first_characters(hint);
  double best = -1e9;
  for (size_t e = 0; e < doc.elements.size(); ++e) {
    const HtmlElement& el = doc.elements[e];
    if (excluded[e] || !el.has_end_tag) continue;
    size_t outer_end = doc.OuterEnd(static_cast<int>(e));
    if (outer_end > a.text_begin) continue;
    size_t inner_begin = doc.InnerBegin(static_cast<int>(e));
    size_t inner_end = doc.InnerEnd(static_cast<int>(e));
    if (inner_end <= inner_begin || inner_end - inner_begin > 1500) continue;
    const std::string_view name = doc.Name(el);
    if (IsInlineTagName(name) && name != "p" && name != "span" && name != "b" && name != "strong" &&
        name != "font") {
      continue;
    }
    std::string text = VisibleText(doc.Span(inner_begin, inner_end));
    std::vector<unsigned> chars = Characters(text);
    // A title of one character is taken only when it is the link's own
    // text: a chapter called by its number ("7").
    if (chars.size() > 100 || chars.empty() || (chars.size() == 1 && chars != hint_chars)) continue;
    // Link text share.
    size_t link_chars = 0;
    for (int t = el.start_token + 1; t < el.EndToken(); ++t) {
      const HtmlToken& token = doc.tokens[static_cast<size_t>(t)];
      if (token.kind == HtmlTokenKind::kText && token.element >= 0 &&
          excluded[static_cast<size_t>(token.element)]) {
        link_chars += static_cast<size_t>(NonBlankCharacters(doc.Bytes(token)));
      }
    }
    if (link_chars * 2 >= chars.size()) continue;
    infer::TitleFeatures title;
    if (!hint_chars.empty()) {
      title.hint_run = LongestCommonSubstring(chars, hint_chars);
      title.hint_longer = std::max(chars.size(), hint_chars.size());
    }
    ChapterNumber(text, &title.chapterish);
    title.page_title_shared = LongestCommonSubstring(chars, page_title_chars);
    title.characters = chars.size();
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
      title.heading_level = name[1] - '0';
    }
    const HtmlToken& tag = doc.tokens[static_cast<size_t>(el.start_token)];
    std::string names = std::string(doc.AttributeValue(tag, "class")) + " " +
                        std::string(doc.AttributeValue(tag, "id"));
    for (std::string_view word : {"title", "name", "chapter", "bookname"}) {
      title.title_class = title.title_class || ContainsIgnoreCase(names, word);
    }
    title.distance = a.text_begin - outer_end;
    title.depth = el.depth;
    double score = infer::TitleScore(title);
    if (score > best) {
      best = score;
      a.title_element = static_cast<int>(e);
      a.title_begin = inner_begin;
      a.title_end = inner_end;
    }
  }
  a.title_score = best;
}

// Separators between a chapter's title and the book's or site's name in a
// page's <title>.
constexpr std::string_view kTitleSeparators[] = {"_", " - ", "|", " -", "-"};

// No title element: the page's <title> up to its first separator.
bool PageTitleRegion(PageAnalysis& a) {
  const HtmlDocument& doc = a.doc;
  for (size_t t = 0; t + 1 < doc.tokens.size(); ++t) {
    const HtmlToken& token = doc.tokens[t];
    if (token.kind != HtmlTokenKind::kStartTag || doc.Name(token) != "title") continue;
    const HtmlToken& raw = doc.tokens[t + 1];
    if (raw.kind != HtmlTokenKind::kRawText) return false;
    std::string_view text = doc.Bytes(raw);
    for (std::string_view separator : kTitleSeparators) {
      size_t at = FindWholeCharacters(text, separator);
      if (at == kNpos || at == 0) continue;
      a.title_begin = raw.begin;
      a.title_end = raw.begin + at;
      a.title_from_page_title = true;
      a.title_separator = std::string(separator);
      a.title_tag = std::string(doc.Bytes(token));
      return NonBlankCharacters(text.substr(0, at)) >= 2;
    }
    return false;
  }
  return false;
}

PageAnalysis Analyse(std::string_view page, std::string_view hint) {
  PageAnalysis a;
  if (page.empty()) {
    a.failure = "章节页是空的";
    return a;
  }
  if (page.size() > kMaxInferPageBytes) {
    a.failure = "章节页太大，无法分析";
    return a;
  }
  a.page = page;
  a.doc = ParseHtml(page);
  FindChapterText(a);
  if (a.ok) {
    a.box_begin = a.doc.InnerBegin(a.box);
    a.box_end = a.doc.InnerEnd(a.box);
    FindTitle(a, hint);
    if (a.title_element < 0 && !PageTitleRegion(a)) {
      a.ok = false;
      a.failure = "正文之前找不到标题";
    }
  }
  a.doc = HtmlDocument();
  return a;
}

}  // namespace

ChapterInference InferChapter(const std::vector<ChapterSample>& samples) {
  ChapterInference result;
  if (samples.empty()) {
    result.failure = "没有章节页";
    return result;
  }
  std::vector<PageAnalysis> pages;
  for (const ChapterSample& sample : samples) {
    pages.push_back(Analyse(sample.page, sample.hint));
    if (!pages.back().ok) {
      result.failure = pages.back().failure;
      return result;
    }
  }
  MarkerPair text, title;
  if (std::all_of(pages.begin(), pages.end(),
                  [](const PageAnalysis& p) { return p.title_from_page_title; })) {
    // "<title>" and the separator, when they cut each page's own title.
    const PageAnalysis& first = pages.front();
    bool everywhere = UsableMarker(first.title_tag) && UsableMarker(first.title_separator);
    for (const PageAnalysis& p : pages) {
      everywhere = everywhere &&
                   ExtractBetween(p.page, first.title_tag, first.title_separator) ==
                       p.page.substr(p.title_begin, p.title_end - p.title_begin);
    }
    if (everywhere) {
      title = {true, first.title_tag, first.title_separator, 1};
      result.notes.push_back("标题取自网页的 <title>");
    }
  }
  for (size_t primary = 0; primary < pages.size() && !(text.ok && title.ok); ++primary) {
    std::vector<std::pair<std::string_view, std::string>> other_texts, other_titles;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i == primary) continue;
      const PageAnalysis& p = pages[i];
      other_texts.push_back({p.page, VisibleText(p.page.substr(p.text_begin, p.text_end - p.text_begin))});
      other_titles.push_back(
          {p.page, VisibleText(p.page.substr(p.title_begin, p.title_end - p.title_begin))});
    }
    const PageAnalysis& a = pages[primary];
    // Each page's tree went with its analysis: the page that gives the
    // markers is read again, one page's tree at a time.
    const HtmlDocument doc = ParseHtml(a.page);
    if (!text.ok) text = ChooseMarkers(doc, a.text_begin, a.text_end, other_texts, 2);
    if (!title.ok) title = ChooseMarkers(doc, a.title_begin, a.title_end, other_titles, 2);
  }
  // The text's run may differ from page to page (an advertisement in
  // another place): the whole text box, on every page.
  for (size_t primary = 0; primary < pages.size() && !text.ok; ++primary) {
    std::vector<std::pair<std::string_view, std::string>> others;
    for (size_t i = 0; i < pages.size(); ++i) {
      if (i == primary) continue;
      const PageAnalysis& p = pages[i];
      others.push_back({p.page, VisibleText(p.page.substr(p.box_begin, p.box_end - p.box_begin))});
    }
    const PageAnalysis& a = pages[primary];
    const HtmlDocument doc = ParseHtml(a.page);
    text = ChooseMarkers(doc, a.box_begin, a.box_end, others, 2);
  }
  if (!text.ok) {
    result.failure = "找不到在两个章节页上都截出正文的内容头和内容尾";
    return result;
  }
  if (!title.ok) {
    result.failure = "找不到在两个章节页上都截出标题的标题头和标题尾";
    return result;
  }
  if (text.level == 2) result.notes.push_back("内容头和内容尾截出的正文带有一些标签");
  if (title.level == 2) result.notes.push_back("标题头和标题尾截出的标题带有一些标签");
  result.ok = true;
  result.title_head = title.head;
  result.title_tail = title.tail;
  result.content_head = text.head;
  result.content_tail = text.tail;
  const PageAnalysis& first = pages.front();
  result.confidence =
      infer::ChapterConfidence(first.prose, first.coverage, first.title_score);
  return result;
}

}  // namespace marrowleaf
