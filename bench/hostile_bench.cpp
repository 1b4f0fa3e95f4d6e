// Times and peak memory of rule inference, the rule tester and the
// download's cut on hostile pages of about 5 MB (bench/hostile_pages.h).
// Each case runs in a child process of its own, so that its peak memory is
// its own. Prints one line per case: name, page size, seconds, peak memory
// and the outcome. Build with -DMARROWLEAF_BUILD_BENCH=ON; run in Release:
//   build/bench/hostile_bench [megabytes]
// With --write DIR it writes the pages of the inference cases to DIR instead
// (unclosed.html, pairs.html, title.html), for bench/hostile_cli.py, which
// measures `marrowleaf-cli infer` on them as a user meets it:
//   build/bench/hostile_bench --write DIR [megabytes]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <utility>

#include "bench/hostile_pages.h"
#include "rules/rule_check.h"
#include "rules/rule_infer.h"
#include "text/extract_between.h"
#include "web/charset.h"

namespace marrowleaf {
namespace {

// Serves `page` for every address.
class SamePage : public PageFetcher {
 public:
  explicit SamePage(std::string page) : page_(std::move(page)) {}
  FetchedPage Fetch(const std::string&) override {
    FetchedPage page;
    page.http_status = 200;
    page.status_text = "HTTP/1.1 200 OK";
    page.text = page_;
    return page;
  }

 private:
  std::string page_;
};

struct Case {
  const char* name;
  std::function<std::string()> page;                  // built before the clock starts
  std::function<std::string(const std::string&)> run;  // returns the outcome
};

void RunInChild(const Case& c) {
  std::fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    std::string page = c.page();
    auto start = std::chrono::steady_clock::now();
    std::string outcome = c.run(page);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-34s %6.1f MB %7.2f s  peak %6.1f MB  %s\n", c.name, static_cast<double>(page.size()) / 1048576.0,
                seconds, static_cast<double>(usage.ru_maxrss) / 1024.0, outcome.c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

std::string Outcome(bool ok, const std::string& failure) { return ok ? "ok" : "refused: " + failure; }

int WritePages(const std::string& folder, size_t size) {
  const std::pair<const char*, std::string> pages[] = {
      {"unclosed.html", bench::UnclosedLinkDivs(size)},
      {"pairs.html", bench::DistinctLinkPairs(size)},
      {"title.html", bench::HugeTitleManyBlocks(size, 500000)},
  };
  for (const auto& [name, page] : pages) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << page;
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name);
      return 1;
    }
  }
  return 0;
}

}  // namespace
}  // namespace marrowleaf

int main(int argc, char** argv) {
  using namespace marrowleaf;
  const bool write = argc > 2 && std::string(argv[1]) == "--write";
  const int size_arg = write ? 3 : 1;
  const size_t size = static_cast<size_t>((argc > size_arg ? std::atof(argv[size_arg]) : 5.0) * 1048576);
  if (write) return WritePages(argv[2], size);
  const std::string address = "http://site.test/b/";
  static std::string marker;
  const Case cases[] = {
      {"infer catalog: unclosed <div><a>", [&] { return bench::UnclosedLinkDivs(size); },
       [&](const std::string& page) {
         CatalogInference r = InferCatalog(page, address);
         return Outcome(r.ok, r.failure) + " (" + std::to_string(r.addresses.size()) + " links)";
       }},
      {"infer catalog: distinct link pairs", [&] { return bench::DistinctLinkPairs(size); },
       [&](const std::string& page) {
         CatalogInference r = InferCatalog(page, address);
         return Outcome(r.ok, r.failure);
       }},
      {"infer chapter: huge title, blocks",
       [&] { return bench::HugeTitleManyBlocks(size, 500000); },
       [&](const std::string& page) {
         std::string second = page;
         ChapterInference r = InferChapter({{page, ""}, {second, ""}});
         return Outcome(r.ok, r.failure);
       }},
      {"infer whole: unclosed <div><a>", [&] { return bench::UnclosedLinkDivs(size); },
       [&](const std::string& page) {
         SamePage site(page);
         InferResult r = InferRule(address, site, {});
         return Outcome(r.ok, r.failure);
       }},
      {"download cut: 256 KB tail", [&] { return bench::RepeatedNearMisses(size, 256 << 10, &marker); },
       [&](const std::string& page) {
         std::string cut = ExtractBetween(page, "", marker);
         return std::string(cut.size() + marker.size() == page.size() ? "ok" : "wrong cut");
       }},
      {"decode: stray bytes in UTF-8", [&] { return bench::StrayBytesInUtf8(size); },
       [&](const std::string& page) {
         std::string text = DecodePageText(page, page, "");
         return std::string(text.size() * 7 > page.size() * 4 ? "ok" : "wrong length");
       }},
      {"check: 256 KB tail, near misses",
       [&] { return bench::RepeatedNearMisses(size, 256 << 10, &marker); },
       [&](const std::string& page) {
         SamePage site(page);
         NovelRule rule;
         rule.CatalogAddress = address;
         rule.CatalogTail = marker.substr(0, marker.size() / 2) + " " + marker.substr(marker.size() / 2);
         rule.LinkPattern = "x";
         RuleReport report = CheckRule(rule, site, {});
         return std::string(report.WouldDownload() ? "would download" : "refused (as it should)");
       }},
  };
  for (const Case& c : cases) RunInChild(c);
  return 0;
}
