/*
 * Table tests for html_text. HtmlParagraphs is run against sloppy page markup, HtmlInlineText
 * against titles, and VisibleText, VisibleTextStart and NonBlankCharacters against GBK-style
 * bytes. Each row carries a name that is attached to any failure. The VisibleText rows also check
 * that every prefix length, from zero to one past the full result, gives the same start.
 */
#include "text/html_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marrowleaf {
namespace {

using Paragraphs = std::vector<std::string>;

// Expected paragraphs are UTF-8 and trimmed. In the control-character row, the split literals keep
// a hex escape from swallowing the next letter, since "\x1Bb" would read as one escape. That row
// traces as: \x01 and \x1B dropped, \xFF one U+FFFD, the cut "\xE4\xB8" before "&" one U+FFFD,
// "&#7;" dropped, and the cut "\xE4\xB8" before "e" one U+FFFD.
TEST(HtmlParagraphsTest, SloppyPageMarkupBecomesPlainParagraphs) {
  struct Case {
    const char* name;
    std::string html;
    Paragraphs paragraphs;
  } cases[] = {
      {"br runs with nbsp indents and CR LF",
       "&nbsp;&nbsp;&nbsp;&nbsp;一。<br />\r\n<br />\r\n&nbsp;&nbsp;&nbsp;&nbsp;二。",
       {"一。", "二。"}},
      {"br without slash and without line breaks", "一<br><br>二<BR/><br/>三", {"一", "二", "三"}},
      {"open p without close, full-width indents", "<p>　　一<p>　　二", {"一", "二"}},
      {"p on indented lines", "\n    <p>一</p>\n    <p>二</p>\n", {"一", "二"}},
      {"plain line breaks", "一\n二\r三\r\n\r\n四", {"一", "二", "三", "四"}},
      {"script and style dropped whole",
       "一<script>if (a<b && c>d) document.write('<p>广告</p>');</script>二"
       "<STYLE type=\"text/css\">p { color: red }</STYLE>三",
       {"一二三"}},
      {"script left open drops the rest", "一<script>show('广告')", {"一"}},
      {"inline tags dropped, text kept",
       "<font color=red>报告</font>错误<b>粗</b><STRONG>强</STRONG><A href=\"/x?a=1&b=2\">链</A>"
       "<span class=\"x\">字</span>",
       {"报告错误粗强链字"}},
      {"block tags break", "<div align=center>一</div><div>二</div>三<li>四", {"一", "二", "三", "四"}},
      {"comments dropped", "<!--go-->一<!-- 广告 <p>x</p> -->二<!--over-->", {"一二"}},
      {"comment left open drops the rest", "一<!-- 广告", {"一"}},
      {"tag left open drops the rest", "一<font color=\"red", {"一"}},
      {"quoted > inside an attribute", "一<a title=\"a>b\">二</a>", {"一二"}},
      {"declarations and processing instructions", "<!DOCTYPE html><?xml x?>一", {"一"}},
      {"named references", "上一页&lt;&rarr;&copy;&amp;&quot;&#39;&hellip;",
       {"上一页<→©&\"'…"}},
      {"numeric references", "&#20320;&#x597D;&#X4E16;&#xe621;", {"你好世\xEE\x98\xA1"}},
      {"reference without semicolon, old names only", "&nbsp一&copy2&rarr", {"一©2&rarr"}},
      {"bare ampersands stay text", "A&B &ajax=1&cid=2 & &; &#; &#x;",
       {"A&B &ajax=1&cid=2 & &; &#; &#x;"}},
      {"bare less-than stays text", "1 < 2 <3 <中", {"1 < 2 <3 <中"}},
      {"end tag of no name is dropped as browsers do", "一</ 广告>二</>三", {"一二三"}},
      {"bad numeric references become U+FFFD", "&#0;&#xD800;&#x110000;&#99999999999;",
       {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"controls dropped, malformed UTF-8 replaced per ill-formed part",
       std::string("a\x01\x1B" "b\xFF" "c\xE4\xB8", 8) + "&#7;" + "d\xE4\xB8" "e",
       {"ab\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d\xEF\xBF\xBD" "e"}}, 
      {"references to a line break break", "一&#10;二", {"一", "二"}},
      {"nbsp runs alone make no paragraph", "&nbsp;&nbsp;<br>　　<br>\t<br>", {}},
      {"template content hidden, title hidden", "一<template><p>模板</p></template>二<title>题</title>",
       {"一二"}},
      {"textarea content shows as text", "<textarea>a<b>&amp;</textarea>", {"a<b>&"}},
      {"end-tag opener at the very end is text", "一</", {"一</"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    // The row name labels any failure.
    EXPECT_EQ(HtmlParagraphs(c.html), c.paragraphs) << c.name;
  }
}

TEST(HtmlParagraphsTest, TitlesBecomeOneLine) {
  // The leading space and trailing CR LF are trimmed, &amp; decodes, and the font tags vanish
  // while their text stays.
  EXPECT_EQ(HtmlInlineText(" 第四章 队友&amp;朋友<font>（求收藏）</font>\r\n"),
            "第四章 队友&朋友（求收藏）");
  // A <br> makes two paragraphs, which are rejoined with one space.
  EXPECT_EQ(HtmlInlineText("上<br>下"), "上 下");
  // Script content alone leaves no paragraph, so the result is empty, not a space.
  EXPECT_EQ(HtmlInlineText("<script>x</script>"), "");
}

// The references row traces as: &lt; gives "<"; &nbsp;, &#160; and &ensp; give nothing; &#20320;
// gives "?"; &amp; gives "&".
TEST(VisibleTextTest, ShowsWhatAReaderSeesWithoutBlanks) {
  struct Case {
    const char* name;
    std::string gbk;
    std::string visible;
  } cases[] = {
      {"tags, comments and scripts dropped", "<p>a <b>b</b><!-- c --><script>d</script></p>e", "abe"},
      {"blanks and full-width spaces dropped", "\xA1\xA1" "a\t\r\n b", "ab"},
      {"references: ASCII kept, no-break dropped, others one mark",
       "&lt;&nbsp;&#160;&ensp;&#20320;&amp;", "<?&"},
      {"unknown reference stays text", "&zz;", "&zz;"},
      {"double-byte characters kept whole", "\xB0\xA1 x", "\xB0\xA1x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibleText(c.gbk), c.visible) << c.name;
    // Its start alone is the same start, up to any length.
    for (size_t n = 0; n <= c.visible.size() + 1; ++n) {
      // substr clamps, so a limit at or past the full size must return the whole result.
      EXPECT_EQ(VisibleTextStart(c.gbk, n), c.visible.substr(0, n)) << c.name << " " << n;
    }
  }
  // Counting: a double-byte character once, a reference once, a blank never.
  EXPECT_EQ(NonBlankCharacters("\xB0\xA1 &#20320;&nbsp;\xA1\xA1" "a"), 3);
}

}  // namespace
}  // namespace marrowleaf
