// Generated novel sites of varied layouts, for tests and benchmarks of rule
// inference: the chapter list as ul/li, dl/dd, a table or divs, with or
// without volumes, a "latest chapters" block before it, other books in a
// side bar; chapter pages with the title in h1/h2/h3/div, the text as <br>
// lines or <p> paragraphs, an advertisement inside it, an id per chapter on
// the text element; GBK or UTF-8; relative, root or absolute links. Every
// site knows its truth: the chapter addresses, and each chapter's title and
// text as the page shows them.
#ifndef MARROWLEAF_TESTS_SUPPORT_SITE_GENERATOR_H_
#define MARROWLEAF_TESTS_SUPPORT_SITE_GENERATOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "download/page_fetcher.h"
#include "web/charset.h"
#include "text/gbk.h"

namespace marrowleaf::test {

// The enum orders match the name arrays kLists and kLinks in GenerateSite, which index them by
// value.
struct SiteLayout {
  enum class List { kUl, kDl, kTable, kDiv };
  enum class Links { kRelative, kRoot, kAbsolute };
  List list = List::kUl;
  Links links = Links::kRoot;
  bool volumes = false;
  bool latest = false;      // a "latest chapters" block before the list
  bool sidebar = false;     // links to other books beside the list
  bool ad = false;          // an advertisement block inside the text
  bool chapter_id = false;  // the text element carries the chapter's id
  bool gbk = false;         // pages in GBK (else UTF-8)
  // Values above 3 also take the div.title branch.
  int title_style = 0;      // 0 h1, 1 h2 with class, 2 div.bookname > h1, 3 div.title
  bool paragraphs = false;  // <p> paragraphs (else &nbsp; lines and <br />)
  int chapters = 30;
  int paragraphs_per_chapter = 12;
  // Harder cases: 1 link texts without chapter numbers, 2 no title element
  // (the title only in <title>), 3 another book's chapter list beside.
  int hard = 0;
};

// address is always absolute, whatever link form the page uses. text_without_ad equals text when
// the chapter has no advertisement.
struct GeneratedChapter {
  std::string address;
  std::string title;  // GBK: the title element's visible text
  std::string text;   // GBK: the text element's visible text
  std::string text_without_ad;
};

// bodies hold the bytes as served, GBK or UTF-8 per the layout, keyed by absolute address.
struct GeneratedSite {
  std::string catalog_address;
  std::map<std::string, std::string> bodies;  // address -> response body
  std::vector<GeneratedChapter> chapters;     // the truth, in list order
  std::string description;
};

// Deterministic generator: one seed gives the same site on every run and platform. With seed 0 the
// state starts at 1.
class SiteRandom {
 public:
  explicit SiteRandom(uint64_t seed) : state_(seed * 2654435761ULL + 1) {}
  uint32_t Next() {
    // Multiply and add modulo 2^64, by unsigned wraparound. The top 31 bits (state >> 33) are
    // returned.
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  // A value in [0, n); n must be positive.
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  // Chance(35) is true for 35 of the 100 equally likely draws 0..99.
  bool Chance(int percent) { return Below(100) < percent; }

 private:
  uint64_t state_;
};

// The pool is read in 3-byte steps, one UTF-8 character each. Every index is multiplied by 3, so a
// character is never split. The result is `characters` characters, or 3 × characters bytes.
inline std::string SiteWords(SiteRandom& random, int characters) {
  static constexpr std::string_view kPool =
      "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动"
      "同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自"
      "二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日"
      "那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变"
      "条只没结解问意建月公无系军很情者最立代想夜行舟记寒霜灯梦歌剑星河云风雪";
  std::string out;
  for (int i = 0; i < characters; ++i) {
    out.append(kPool.substr(3 * static_cast<size_t>(random.Below(static_cast<int>(kPool.size() / 3))), 3));
  }
  return out;
}

// 7 gives kDigits[7]. 15 gives 十 then kDigits[5]. 10 gives 十 alone. 20 gives kDigits[2] then 十.
// From 100 up, Arabic digits are returned.
inline std::string ChineseNumeral(int n) {
  static const char* kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
  if (n < 10) return kDigits[n];
  if (n < 20) return std::string("十") + (n % 10 ? kDigits[n % 10] : "");
  if (n < 100) return std::string(kDigits[n / 10]) + "十" + (n % 10 ? kDigits[n % 10] : "");
  return std::to_string(n);
}

// A site for `seed`; the layout is drawn from the seed too unless given.
inline GeneratedSite GenerateSite(uint64_t seed, const SiteLayout* given = nullptr) {
  // Every value below comes from this one stream in a fixed order. Reordering or adding a draw
  // changes every site made from a given seed. A given layout skips the layout draws, so the same
  // seed then yields different words.
  SiteRandom random(seed);
  SiteLayout layout;
  if (given) {
    layout = *given;
  } else {
    layout.list = static_cast<SiteLayout::List>(random.Below(4));
    layout.links = static_cast<SiteLayout::Links>(random.Below(3));
    layout.volumes = random.Chance(35);
    layout.latest = random.Chance(40);
    layout.sidebar = random.Chance(40);
    layout.ad = random.Chance(35);
    layout.chapter_id = random.Chance(25);
    layout.gbk = random.Chance(50);
    layout.title_style = random.Below(4);
    layout.paragraphs = random.Chance(50);
    // 8..67 chapters and 6..19 paragraphs. One site in five is hard, with a case from 1 to 3.
    layout.chapters = 8 + random.Below(60);
    layout.paragraphs_per_chapter = 6 + random.Below(14);
    layout.hard = random.Chance(20) ? 1 + random.Below(3) : 0;
  }
  GeneratedSite site;
  // Hosts repeat every 1000 seeds (5 and 1005 share one), but the book number is drawn separately.
  const std::string host = "www.site" + std::to_string(seed % 1000) + ".com";
  const std::string origin = "http://" + host;
  const int book = 1000 + random.Below(90000);
  const std::string book_path = "/book/" + std::to_string(book) + "/";
  site.catalog_address = origin + book_path;
  const std::string book_name = SiteWords(random, 2 + random.Below(3));
  const std::string site_name = SiteWords(random, 3) + "网";
  const std::string charset = layout.gbk ? "gbk" : "utf-8";
  // Pages are built in UTF-8 and encoded once, as whole pages, at the end.
  auto encode = [&](const std::string& utf8) { return layout.gbk ? Utf8ToGbk(utf8) : utf8; };

  static const char* kLists[] = {"ul", "dl", "table", "div"};
  static const char* kLinks[] = {"relative", "root", "absolute"};
  site.description = std::string("seed ") + std::to_string(seed) + " list=" +
                     kLists[static_cast<int>(layout.list)] + " links=" +
                     kLinks[static_cast<int>(layout.links)] + (layout.volumes ? " volumes" : "") +
                     (layout.latest ? " latest" : "") + (layout.sidebar ? " sidebar" : "") +
                     (layout.ad ? " ad" : "") + (layout.chapter_id ? " chapter-id" : "") +
                     (layout.gbk ? " gbk" : " utf-8") + " title=" +
                     std::to_string(layout.title_style) + (layout.paragraphs ? " p" : " br") +
                     " n=" + std::to_string(layout.chapters) +
                     (layout.hard ? " hard=" + std::to_string(layout.hard) : "");

  // Chapters: ids rising by varying steps.
  struct Chapter {
    int id;
    std::string title_utf8;
    std::string href;
  };
  std::vector<Chapter> chapters;
  // Ids rise by 1 to 3 per chapter, so they strictly increase and every file name is unique.
  int id = 100000 + random.Below(800000);
  for (int n = 1; n <= layout.chapters; ++n) {
    id += 1 + random.Below(3);
    // Each chapter independently gets an Arabic or a Chinese number.
    std::string number = random.Chance(50) ? std::to_string(n) : ChineseNumeral(n);
    std::string title = layout.hard == 1 ? SiteWords(random, 3 + random.Below(5))
                                         : "第" + number + "章 " + SiteWords(random, 2 + random.Below(5));
    std::string file = std::to_string(id) + ".html";
    // All three forms resolve to the same absolute address that truth.address records.
    std::string href = layout.links == SiteLayout::Links::kRelative ? file
                       : layout.links == SiteLayout::Links::kRoot   ? book_path + file
                                                                    : origin + book_path + file;
    chapters.push_back({id, title, href});
  }
  // The title appears both as the title attribute and as the link text.
  auto item = [&](const Chapter& c) {
    return "<a href=\"" + c.href + "\" title=\"" + c.title_utf8 + "\">" + c.title_utf8 + "</a>";
  };

  std::string head = "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
                     "content=\"text/html; charset=" + charset + "\" />\n";
  std::string header =
      "<div class=\"header\"><a href=\"/\">" + site_name + "</a> <a href=\"/sort/1/\">玄幻</a> "
      "<a href=\"/sort/2/\">都市</a> <a href=\"/top/\">排行</a></div>\n";
  std::string footer = "<div class=\"footer\"><p>" + site_name +
                       " 版权所有</p><a href=\"/about.html\">关于我们</a></div>\n"
                       "<script>stats();</script>\n</body>\n</html>\n";

  // The catalog.
  std::string catalog = head + "<title>" + book_name + "最新章节_" + site_name +
                        "</title>\n</head>\n<body>\n" + header;
  catalog += "<div class=\"info\"><h1>" + book_name + "</h1><p>作者：" + SiteWords(random, 3) +
             "</p><p>" + SiteWords(random, 40) + "</p></div>\n";
  if (layout.latest) {
    catalog += "<div class=\"latest\"><h3>最新章节</h3>\n<ul>\n";
    // Up to six of the last chapters, newest first: k = 0 is chapters[chapters - 1].
    for (int k = 0; k < 6 && k < layout.chapters; ++k) {
      catalog += "<li>" + item(chapters[static_cast<size_t>(layout.chapters - 1 - k)]) + "</li>\n";
    }
    catalog += "</ul></div>\n";
  }
  // A decoy list from another book (book + 17), of the same length, with numbered chapter links
  // 501, 502, ….
  if (layout.hard == 3) {
    catalog += "<div class=\"other\"><h3>" + SiteWords(random, 4) + "</h3>\n<ul>\n";
    int other = book + 17;
    for (int k = 1; k <= layout.chapters; ++k) {
      catalog += "<li><a href=\"/book/" + std::to_string(other) + "/" + std::to_string(500 + k) +
                 ".html\">第" + std::to_string(k) + "章 " + SiteWords(random, 4) + "</a></li>\n";
    }
    catalog += "</ul></div>\n";
  }
  if (layout.sidebar) {
    catalog += "<div class=\"side\"><h3>热门推荐</h3>\n<ul>\n";
    // Six other books, at book + 7, + 20, + 33 and so on.
    for (int k = 0; k < 6; ++k) {
      catalog += "<li><a href=\"/book/" + std::to_string(book + 7 + k * 13) + "/\">" +
                 SiteWords(random, 4) + "</a></li>\n";
    }
    catalog += "</ul></div>\n";
  }
  // Two or three volumes when volumes are on; otherwise one group holding every chapter.
  const int volume_count = layout.volumes ? 2 + random.Below(2) : 1;
  // Splits chapters into even runs: with 10 chapters and 3 volumes, indices 0..3 go to volume 0,
  // 4..6 to volume 1 and 7..9 to volume 2.
  auto volume_of = [&](int index) { return index * volume_count / layout.chapters; };
  // Draws new words on every call, so each call also advances the random stream.
  auto volume_title = [&](int v) { return "第" + ChineseNumeral(v + 1) + "卷 " + SiteWords(random, 3); };
  switch (layout.list) {
    case SiteLayout::List::kUl: {
      catalog += "<div class=\"chapters\">\n";
      // One ul per volume; each pass scans all chapters and keeps those of volume v.
      for (int v = 0; v < volume_count; ++v) {
        if (layout.volumes) catalog += "<h3 class=\"vol\">" + volume_title(v) + "</h3>\n";
        catalog += "<ul class=\"list\">\n";
        for (int i = 0; i < layout.chapters; ++i) {
          if (volume_of(i) == v) catalog += "<li>" + item(chapters[static_cast<size_t>(i)]) + "</li>\n";
        }
        catalog += "</ul>\n";
      }
      catalog += "</div>\n";
      break;
    }
    case SiteLayout::List::kDl: {
      catalog += "<div id=\"list\">\n<dl>\n";
      // Without volumes, the dl opens with a single dt heading for the main text.
      if (!layout.volumes) catalog += "<dt>《" + book_name + "》正文</dt>\n";
      for (int i = 0; i < layout.chapters; ++i) {
        if (layout.volumes && (i == 0 || volume_of(i) != volume_of(i - 1))) {
          catalog += "<dt>" + volume_title(volume_of(i)) + "</dt>\n";
        }
        catalog += "<dd>" + item(chapters[static_cast<size_t>(i)]) + "</dd>\n";
      }
      catalog += "</dl>\n</div>\n";
      break;
    }
    case SiteLayout::List::kTable: {
      catalog += "<table class=\"css\" cellspacing=\"1\">\n";
      int column = 0;
      for (int i = 0; i < layout.chapters; ++i) {
        // A volume heading closes any half-filled row first, then starts a full-width row.
        if (layout.volumes && (i == 0 || volume_of(i) != volume_of(i - 1))) {
          if (column != 0) catalog += "</tr>\n";
          catalog += "<tr><th colspan=\"3\">" + volume_title(volume_of(i)) + "</th></tr>\n";
          column = 0;
        }
        // Three chapter cells per row.
        if (column == 0) catalog += "<tr>";
        catalog += "<td class=\"ccss\">" + item(chapters[static_cast<size_t>(i)]) + "</td>";
        if (++column == 3) {
          catalog += "</tr>\n";
          column = 0;
        }
      }
      // Closes the last row when the chapter count is not a multiple of three.
      if (column != 0) catalog += "</tr>\n";
      catalog += "</table>\n";
      break;
    }
    case SiteLayout::List::kDiv: {
      catalog += "<div class=\"catalog\">\n";
      for (int i = 0; i < layout.chapters; ++i) {
        if (layout.volumes && (i == 0 || volume_of(i) != volume_of(i - 1))) {
          catalog += "<div class=\"volume\">" + volume_title(volume_of(i)) + "</div>\n";
        }
        catalog += "<div class=\"item\">" + item(chapters[static_cast<size_t>(i)]) + "</div>\n";
      }
      catalog += "</div>\n";
      break;
    }
  }
  catalog += footer;
  site.bodies[site.catalog_address] = encode(catalog);

  // The chapter pages.
  for (int i = 0; i < layout.chapters; ++i) {
    const Chapter& c = chapters[static_cast<size_t>(i)];
    GeneratedChapter truth;
    // Built from the id, not from href, so the address is absolute for every link form.
    truth.address = origin + book_path + std::to_string(c.id) + ".html";
    std::string page = head + "<title>" + c.title_utf8 + "_" + book_name + "_" + site_name +
                       "</title>\n</head>\n<body>\n" + header;
    page += "<div class=\"path\"><a href=\"/\">" + site_name + "</a> &gt; <a href=\"" + book_path +
            "\">" + book_name + "</a></div>\n";
    // Hard case 2 maps to -1, which writes no title element; the title is then only in <title>.
    switch (layout.hard == 2 ? -1 : layout.title_style) {
      case -1: break;
      case 0: page += "<h1>" + c.title_utf8 + "</h1>\n"; break;
      case 1: page += "<h2 class=\"chapter-title\">" + c.title_utf8 + "</h2>\n"; break;
      case 2: page += "<div class=\"bookname\">\n<h1>" + c.title_utf8 + "</h1>\n</div>\n"; break;
      default: page += "<div class=\"title\">" + c.title_utf8 + "</div>\n"; break;
    }
    // The first chapter's previous link and the last chapter's next link both point at the
    // catalog.
    std::string prev = i > 0 ? chapters[static_cast<size_t>(i - 1)].href : book_path;
    std::string next = i + 1 < layout.chapters ? chapters[static_cast<size_t>(i + 1)].href : book_path;
    std::string nav = "<div class=\"nav\"><a href=\"" + prev + "\">上一章</a> <a href=\"" +
                      book_path + "\">目录</a> <a href=\"" + next + "\">下一章</a></div>\n";
    page += nav;
    page += layout.chapter_id ? "<div class=\"content\" id=\"chapter-" + std::to_string(c.id) + "\">"
                              : "<div id=\"content\">";
    std::string text, ad_text;
    // The position falls in 1..paragraphs_per_chapter-2: with 6 paragraphs, the ad comes before
    // paragraph 1, 2, 3 or 4, never first and never after the last.
    int ad_at = layout.ad ? 1 + random.Below(std::max(1, layout.paragraphs_per_chapter - 2)) : -1;
    std::string body;
    for (int p = 0; p < layout.paragraphs_per_chapter; ++p) {
      if (p == ad_at) {
        std::string words = "请收藏本站" + SiteWords(random, 4);
        body += "<div class=\"ad\"><script>ad1();</script>" + words +
                "<a href=\"/app.html\">下载APP</a></div>";
        ad_text = words + "下载APP";
        // The ad words go into text at the same point as in the page, because the ad is visible
        // text inside the text element.
        text += ad_text;
      }
      std::string line = SiteWords(random, 20 + random.Below(60)) + "，" + SiteWords(random, 10) + "。";
      text += line;
      // The &nbsp; indents and <br /> tags go only into the page, never into text.
      body += layout.paragraphs ? "<p>" + line + "</p>\n" : "&nbsp;&nbsp;&nbsp;&nbsp;" + line + "<br /><br />\n";
    }
    page += body + "</div>\n" + nav + footer;
    truth.title = Utf8ToGbk(c.title_utf8);
    // Visible text: blanks dropped, as VisibleText leaves it.
    auto visible = [](std::string s) {
      std::string out;
      for (char ch : s) {
        if (ch != ' ') out.push_back(ch);
      }
      return Utf8ToGbk(out);
    };
    truth.title = visible(c.title_utf8);
    truth.text = visible(text);
    std::string without = text;
    // Removes the first occurrence of the ad text; ad_text is empty when this chapter has no ad.
    if (!ad_text.empty()) without.erase(without.find(ad_text), ad_text.size());
    truth.text_without_ad = visible(without);
    site.bodies[truth.address] = encode(page);
    site.chapters.push_back(std::move(truth));
  }
  return site;
}

// The site behind the fetch seam; pages are decoded as a real fetch decodes
// them.
class GeneratedSiteFetcher : public PageFetcher {
 public:
  // Keeps a reference, so the GeneratedSite must outlive the fetcher.
  explicit GeneratedSiteFetcher(const GeneratedSite& site) : site_(site) {}
  FetchedPage Fetch(const std::string& url) override {
    FetchedPage page;
    auto it = site_.bodies.find(url);
    // An unknown address returns 404 with no text and does not count as a fetch.
    if (it == site_.bodies.end()) {
      page.http_status = 404;
      page.status_text = "HTTP/1.1 404 Not Found";
      return page;
    }
    // Counts only pages that were found, so tests can check how many pages were read.
    ++fetches;
    const std::string& body = it->second;
    page.http_status = 200;
    page.status_text = "HTTP/1.1 200 OK";
    // The headers name no charset; only the page's own meta tag states one.
    page.headers = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
    // The second argument is the body cut at its first NUL byte, or the whole body when there is
    // none, since find returns npos.
    page.text = DecodePageText(body, std::string_view(body).substr(0, body.find('\0')), page.headers);
    page.charset = CharsetDecision(body, body, page.headers);
    return page;
  }
  int fetches = 0;

 private:
  const GeneratedSite& site_;
};

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_SITE_GENERATOR_H_
