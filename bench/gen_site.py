#!/usr/bin/env python3
"""Writes a synthetic novel site for the download benchmark.

    gen_site.py OUT_DIR CHAPTERS [TEXT_BYTES]
    gen_site.py --rule OUT_DIR CATALOG_ADDRESS RULE_FILE

Layout under OUT_DIR:
  site/book/1/index.html     catalog page, links as root paths
  site/book/1/<n>.html       chapter pages, UTF-8, declaring charset=utf-8
  paths.txt                  every page path in download order (catalog first)
  rule.txt                   the rule file (GBK, CR LF) without its address
                             line; --rule writes the whole file for an address
  expected.txt               the name of the novel file a correct download
                             writes (UTF-8) on line 1, its SHA-256 on line 2,
                             its size in bytes on line 3

Pages are deterministic: the same arguments give the same bytes. Chapter
text is about TEXT_BYTES (default 8192) bytes of UTF-8 Chinese text, in
paragraphs indented with &nbsp; and separated by <br /><br /> and a line
feed, as many real sites serve them.
"""

import hashlib
import os
import random
import sys

BOOK_TITLE = "长夜行舟记"
CATALOG_HEAD = '<div id="list">'
CATALOG_TAIL = "</dl>"
LINK_PATTERN = r"/book/1/\d+\.html"
TITLE_HEAD = "<h1>"
TITLE_TAIL = "</h1>"
CONTENT_HEAD = '<div id="content">'
CONTENT_TAIL = "</div>"

# Common characters, all inside GBK.
HANZI = (
    "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动"
    "同工也能下过子说产种面而方后多定行学法所民得经十三之进着等部度家电力里如水化高自"
    "二理起小物现实加量都两体制机当使点从业本去把性好应开它合还因由其些然前外天政四日"
    "那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道命此变"
    "条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总"
    "次品式活设及管特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指"
    "几九区强放决西被干做必战先回则任取据处队南给色光门即保治北造百规热领七海口东导器"
    "压志世金增争济阶油思术极交受联什认六共权收证改清己美再采转更单风切打白教速花带安"
    "场身车例真务具万每目至达走积示议声报斗完类八离华名确才科张信马节话米整空元况今集"
    "温传土许步群广石记需段研界拉林律叫且究观越织装影算低持音众书布复容儿须际商非验连"
    "断深难近矿千周委素技备半办青省列习响约支般史感劳便团往酸历市克何除消构府称太准精"
    "值号率族维划选标写存候毛亲快效斯院查江型眼王按格养易置派层片始却专状育厂京识适属"
    "圆包火住调满县局照参红细引听该铁价严龙飞剑舟夜雪月风云河星寒霜灯梦歌"
)
PUNCT = "，，，，。。！？；：“”"


def paragraph(rng):
    chars = []
    for _ in range(rng.randint(40, 160)):
        chars.append(rng.choice(HANZI))
        if rng.random() < 0.08:
            chars.append(rng.choice(PUNCT))
    chars.append("。")
    return "".join(chars)


def chapter_title(rng, n):
    words = "".join(rng.choice(HANZI) for _ in range(rng.randint(2, 6)))
    return f"第{n}章 {words}"


def chapter_text(rng, text_bytes):
    """The content between the content markers: HTML as the page holds it."""
    parts = []
    size = 0
    while size < text_bytes:
        p = "&nbsp;&nbsp;&nbsp;&nbsp;" + paragraph(rng) + "<br /><br />\n"
        parts.append(p)
        size += len(p.encode("utf-8"))
    return "".join(parts)


def chapter_page(n, total, title, text):
    prev_link = f"/book/1/{n - 1}.html" if n > 1 else "/book/1/index.html"
    next_link = f"/book/1/{n + 1}.html" if n < total else "/book/1/index.html"
    return f"""<!DOCTYPE html>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>{title}_{BOOK_TITLE}_书海阁</title>
<meta name="keywords" content="{BOOK_TITLE},{title}" />
<meta name="viewport" content="width=device-width, initial-scale=1" />
<link rel="stylesheet" type="text/css" href="/css/style.css" />
<script type="text/javascript" src="/js/common.js"></script>
</head>
<body>
<div class="header"><div class="logo"><a href="/">书海阁</a></div>
<div class="nav"><ul><li><a href="/">首页</a></li><li><a href="/sort/1/">玄幻小说</a></li><li><a href="/sort/2/">修真小说</a></li><li><a href="/sort/3/">都市小说</a></li><li><a href="/top/">排行榜单</a></li></ul></div></div>
<div class="box_con">
<div class="con_top"><a href="/">书海阁</a> &gt; <a href="/book/1/index.html">{BOOK_TITLE}</a> &gt; {title}</div>
<div class="bookname"><h1>{title}</h1>
<div class="bottem1"><a href="{prev_link}">上一章</a> &larr; <a href="/book/1/index.html">章节目录</a> &rarr; <a href="{next_link}">下一章</a></div></div>
<div id="content">{text}</div>
<div class="bottem2"><a href="{prev_link}">上一章</a> &larr; <a href="/book/1/index.html">章节目录</a> &rarr; <a href="{next_link}">下一章</a></div>
</div>
<div class="footer"><p>本站所有小说均来自网友上传，仅供试读。</p></div>
<script type="text/javascript">window.bookId = 1; window.chapterId = {n};</script>
</body>
</html>
"""


def catalog_page(titles):
    items = "".join(
        f'<dd><a href="/book/1/{n}.html">{t}</a></dd>\n'
        for n, t in enumerate(titles, start=1))
    return f"""<!DOCTYPE html>
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8" />
<title>{BOOK_TITLE}</title>
<meta name="keywords" content="{BOOK_TITLE},{BOOK_TITLE}最新章节" />
<link rel="stylesheet" type="text/css" href="/css/style.css" />
</head>
<body>
<div class="header"><div class="logo"><a href="/">书海阁</a></div></div>
<div id="maininfo"><div id="info"><h1>{BOOK_TITLE}</h1><p>作者：夜航船</p>
<p>最新章节：<a href="/book/1/{len(titles)}.html">{titles[-1]}</a></p></div></div>
<div id="list">
<dl>
<dt>《{BOOK_TITLE}》正文</dt>
{items}</dl>
</div>
<div class="footer"><p>本站所有小说均来自网友上传，仅供试读。</p></div>
</body>
</html>
"""


def rule_line(field):
    return "规则头|" + field + "|规则尾"


def clean(entry):
    for old, new in (("&nbsp;", " "), ("<br />", ""), ("<br/>", ""),
                     ("<p>", ""), ("</p>", "")):
        entry = entry.replace(old, new)
    return entry


def write_rule(site_dir, address, rule_file):
    """The rule file for a catalog at `address`: its first line, then the
    fields gen_site wrote."""
    with open(os.path.join(site_dir, "rule.txt"), "rb") as f:
        rest = f.read()
    with open(rule_file, "wb") as f:
        f.write(rule_line(address).encode("gbk") + b"\r\n" + rest)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--rule":
        write_rule(sys.argv[2], sys.argv[3], sys.argv[4])
        return
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    total = int(sys.argv[2])
    text_bytes = int(sys.argv[3]) if len(sys.argv) == 4 else 8192
    if total < 1:
        sys.exit("gen_site.py: CHAPTERS must be at least 1")
    book_dir = os.path.join(out_dir, "site", "book", "1")
    os.makedirs(book_dir, exist_ok=True)

    titles = []
    expected = hashlib.sha256()
    expected_size = 0
    paths = ["/book/1/index.html"]
    for n in range(1, total + 1):
        rng = random.Random(n)
        title = chapter_title(rng, n)
        text = chapter_text(rng, text_bytes)
        titles.append(title)
        with open(os.path.join(book_dir, f"{n}.html"), "wb") as f:
            f.write(chapter_page(n, total, title, text).encode("utf-8"))
        paths.append(f"/book/1/{n}.html")
        # The entry a correct download appends, in GBK.
        entry = clean(f"第{n}章 {title}\r\n\r\n{text}\r\n\r\n").encode("gbk")
        expected.update(entry)
        expected_size += len(entry)

    with open(os.path.join(book_dir, "index.html"), "wb") as f:
        f.write(catalog_page(titles).encode("utf-8"))
    with open(os.path.join(out_dir, "paths.txt"), "w") as f:
        f.write("\n".join(paths) + "\n")
    # Every field but the address; the address depends on the server's port.
    fields = [CATALOG_HEAD, CATALOG_TAIL, LINK_PATTERN, TITLE_HEAD,
              TITLE_TAIL, CONTENT_HEAD, CONTENT_TAIL]
    with open(os.path.join(out_dir, "rule.txt"), "wb") as f:
        f.write("\r\n".join(rule_line(x) for x in fields).encode("gbk"))
    with open(os.path.join(out_dir, "expected.txt"), "w") as f:
        f.write(f"{BOOK_TITLE}.txt\n{expected.hexdigest()}\n{expected_size}\n")


if __name__ == "__main__":
    main()
