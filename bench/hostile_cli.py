#!/usr/bin/env python3
"""Peak memory of `marrowleaf-cli infer` on the hostile pages, as a user meets it.

Writes the pages with `hostile_bench --write`, serves them from a loopback
server and runs `marrowleaf-cli infer` under `/usr/bin/time -v` once per page,
plus once on a tiny site for the process's own baseline. Prints, per case, the
page size, the wall time, the peak RSS, and both peak / page and
(peak - baseline) / page.

  bench/hostile_cli.py BUILD_DIR [megabytes]

The server answers like this (every page GBK):
  /unclosed/..., /pairs/...   the hostile page, for the catalog and every chapter
  /title/                     a small catalog of 30 chapters
  /title/N.html               the chapter page with the huge title
  /tiny/, /tiny/N.html        a small catalog and small chapter pages (baseline)
"""
import http.server
import os
import re
import subprocess
import sys
import tempfile
import threading
import time


def small_catalog():
    links = "".join('<li><a href="%d.html">第%d章 风起</a></li>\n' % (n, n) for n in range(1, 31))
    return ("<html><head><title>测试小说</title></head><body><h1>测试小说</h1>"
            "<ul class=\"list\">\n" + links + "</ul></body></html>").encode("gbk")


def small_chapter(number):
    text = "".join("这是第%d章的正文，第%d段。<br/>\n" % (number, k) for k in range(40))
    return ("<html><head><title>第%d章 风起_测试小说</title></head><body><h1>第%d章 风起</h1>"
            "<div id=\"content\">%s</div><div class=\"foot\">下一章</div></body></html>"
            % (number, number, text)).encode("gbk")


def make_handler(folder):
    pages = {}

    def page(name):
        if name not in pages:
            with open(os.path.join(folder, name + ".html"), "rb") as f:
                pages[name] = f.read()
        return pages[name]

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            parts = self.path.split("/")
            case, rest = parts[1], "/".join(parts[2:])
            match = re.match(r"(\d+)\.html$", rest)
            if case in ("unclosed", "pairs"):
                body = page(case)
            elif case == "title":
                body = small_catalog() if rest == "" else page("title")
            elif case == "tiny":
                body = small_catalog() if rest == "" else small_chapter(int(match.group(1)) if match else 1)
            else:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=gbk")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def run_infer(cli, url, workdir, case):
    start = time.monotonic()
    rule = os.path.join(workdir, case + ".rule.txt")
    result = subprocess.run(["/usr/bin/time", "-v", cli, "infer", "-o", rule, url],
                            capture_output=True, cwd=workdir)
    seconds = time.monotonic() - start
    err = result.stderr.decode("utf-8", "replace")
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1))
    said = [line for line in (result.stdout.decode("utf-8", "replace") + err).splitlines()
            if line.strip() and not line.startswith(("\t", "Command exited"))]
    return seconds, peak_kb * 1024, result.returncode, (said[-1] if said else "")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    megabytes = sys.argv[2] if len(sys.argv) > 2 else "5"
    cli = os.path.abspath(os.path.join(build, "marrowleaf-cli"))
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(build, "bench", "hostile_bench"), "--write", folder, megabytes], check=True)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(folder))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d/" % server.server_address[1]
        _, baseline, code, said = run_infer(cli, base + "tiny/", folder, "tiny")
        print("baseline (tiny site): peak %.1f MB, exit %d, %s" % (baseline / 1048576, code, said))
        for case in ("unclosed", "pairs", "title"):
            size = os.path.getsize(os.path.join(folder, case + ".html"))
            seconds, peak, code, said = run_infer(cli, base + case + "/", folder, case)
            print("%-9s %5.1f MB page %6.2f s  peak %6.1f MB  peak/page %5.2fx  (peak-baseline)/page %5.2fx  exit %d  %s"
                  % (case, size / 1048576, seconds, peak / 1048576, peak / size, (peak - baseline) / size, code, said))
        server.shutdown()


if __name__ == "__main__":
    main()
