// The bookshelf through the built command-line program: resume after a kill
// at any moment, two processes on one novel, the failure list and the shelf
// listing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "rules/rule_files.h"
#include "shelf/bookshelf.h"
#include "tests/support/cli_process.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::HttpRequest;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::TestServer;
using test::WriteBytes;

using test::CliRun;
using test::FinishCli;
using test::RunCli;
using test::StartCli;

// A novel of `chapters` small chapters. Chapters in `failing` answer 503;
// one chapter can be held back until Release().
class Novel {
 public:
  explicit Novel(int chapters, std::string title = "长篇")
      : chapters_(chapters),
        title_(std::move(title)),
        server_(test::SiteHandler([this](const HttpRequest& r) { return Route(r); })) {}
  ~Novel() { Release(); }

  std::string Catalog() const { return server_.Url("/n/"); }
  size_t RequestCount() const { return server_.Requests().size(); }
  // The chapter numbers of the chapter pages asked for after the first
  // `seen` requests.
  std::vector<int> ChaptersAskedAfter(size_t seen) const {
    std::vector<int> numbers;
    std::vector<HttpRequest> requests = server_.Requests();
    for (size_t i = seen; i < requests.size(); ++i) {
      if (requests[i].target != "/n/") numbers.push_back(std::atoi(requests[i].target.c_str() + 3));
    }
    return numbers;
  }
  void SetChapters(int chapters) { chapters_ = chapters; }
  // Waits (at most 10 s) until a request beyond the first `seen` arrived:
  // the program started has got as far as fetching.
  void WaitForRequestAfter(size_t seen) const {
    for (int i = 0; i < 2000 && RequestCount() <= seen; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void SetFailing(std::set<int> failing) {
    std::lock_guard<std::mutex> hold(mutex_);
    failing_ = std::move(failing);
  }
  // Hold(0) holds the catalog page.
  void Hold(int chapter) {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = chapter;
  }
  void Release() {
    std::lock_guard<std::mutex> hold(mutex_);
    held_ = -1;
    released_.notify_all();
  }
  bool Waiting() const { return waiting_.load(); }

 private:
  std::optional<Response> Route(const HttpRequest& request) {
    const int chapters = chapters_;
    if (request.target == "/n/") {
      std::unique_lock<std::mutex> hold(mutex_);
      if (held_ == 0) {
        waiting_ = true;
        released_.wait(hold, [&] { return held_ != 0; });
        waiting_ = false;
      }
      const int listed = chapters_;  // as it is once the catalog is let go
      std::string page = GbkFrom("<title>" + title_ + "</title><ul>");
      for (int n = 1; n <= listed; ++n) page += "<a href=\"" + std::to_string(n) + ".html\">";
      return Response{200, "OK", "", page + "</ul>"};
    }
    int n = std::atoi(request.target.c_str() + 3);
    if (n < 1 || n > chapters) return std::nullopt;
    std::unique_lock<std::mutex> hold(mutex_);
    if (held_ == n) {
      waiting_ = true;
      released_.wait(hold, [&] { return held_ != n; });
      waiting_ = false;
    }
    if (failing_.count(n)) return Response{503, "Service Unavailable", "", ""};
    return Response{200, "OK", "",
                    GbkFrom("<h1>第") + std::to_string(n) + GbkFrom("回</h1><div id=\"content\">正文") +
                        std::to_string(n) + "</div>"};
  }

  std::atomic<int> chapters_;
  const std::string title_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<int> failing_;
  int held_ = -1;
  std::atomic<bool> waiting_{false};
  TestServer server_;
};

std::filesystem::path SaveRule(const std::string& catalog, const ScopedTempDir& dir) {
  std::filesystem::path path = WriteRuleFile(test::ListRule(catalog), dir.path());
  EXPECT_FALSE(path.empty());
  return path;
}

// Kills the program at random moments of a download and of the update that
// follows; the update after that must leave the file byte for byte as a clean
// download writes it.
TEST(ShelfCliTest, KilledAnywhereUpdateResumesByteForByte) {
  Novel novel(200);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  std::filesystem::path clean_folder = dir / "clean";
  std::filesystem::create_directory(clean_folder);
  auto begun = std::chrono::steady_clock::now();
  CliRun clean = RunCli({"--no-bookshelf", "--retries", "0", "-o", clean_folder.string(),
                      rule.string()}, dir.path());
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begun);
  ASSERT_EQ(clean.code, 0) << clean.err;
  const std::string expected = ReadBytes(clean_folder / "长篇.txt");
  ASSERT_GT(expected.size(), 200u * 20);

  std::mt19937 random(20261213);
  constexpr int kTrials = 60;
  int resumed_partial = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    ScopedTempDir work;
    std::string shelf = (work / "shelf.sqlite3").string();
    std::string out = (work / "out").string();
    std::filesystem::create_directory(out);
    // Some trials have chapters that fail, to be repaired in place later.
    std::set<int> failing;
    if (trial % 3 == 1) {
      for (int i = 0; i < 4; ++i) failing.insert(1 + static_cast<int>(random() % 200));
    }
    novel.SetFailing(failing);
    std::vector<std::string> common = {"--bookshelf", shelf, "--retries", "0", "-o", out};
    std::vector<std::string> download = common;
    download.push_back(rule.string());
    std::uniform_int_distribution<long> when(0, took.count() * 11 / 10);
    // The random moment counts from the first fetch, not from the start of
    // a process that a busy machine may take long to start.
    size_t seen = novel.RequestCount();
    pid_t child = StartCli(download, work.path());
    novel.WaitForRequestAfter(seen);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(child, SIGKILL);
    FinishCli(child, work.path());
    novel.SetFailing({});
    if (std::filesystem::exists(work / "out" / "长篇.txt")) ++resumed_partial;

    std::vector<std::string> update = common;
    update.insert(update.begin(), "update");
    update.push_back(rule.string());
    if (trial % 2 == 0) {
      seen = novel.RequestCount();
      child = StartCli(update, work.path());
      novel.WaitForRequestAfter(seen);
      std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
      ::kill(child, SIGKILL);
      FinishCli(child, work.path());
    }
    CliRun last = RunCli(update, work.path());
    EXPECT_EQ(last.code, 0) << "trial " << trial << "\n" << last.err;
    std::string got = ReadBytes(work / "out" / "长篇.txt");
    EXPECT_TRUE(got == expected) << "trial " << trial << ": " << got.size() << " bytes, expected "
                                 << expected.size() << "\n" << last.err;
    if (got != expected) break;
  }
  // The kills must have hit downloads in progress, not only before or after.
  EXPECT_GT(resumed_partial, kTrials / 4);
}

// The chapter numbers of a book's chapter documents, or nullopt when the
// book does not open as a whole zip archive.
std::optional<std::vector<int>> BookChapterNumbers(const std::filesystem::path& book) {
  int code = 0;
  zip_t* archive = zip_open(book.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) return std::nullopt;
  std::vector<int> numbers;
  bool whole = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
    // Every member must read back whole (its CRC is checked at the end).
    zip_file_t* member = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    char buffer[8192];
    zip_int64_t n = 0;
    while (member != nullptr && (n = zip_fread(member, buffer, sizeof buffer)) > 0) {
    }
    whole = whole && member != nullptr && n == 0;
    if (member != nullptr) zip_fclose(member);
    if (name.starts_with("OEBPS/text/c")) numbers.push_back(std::atoi(name.c_str() + 12));
  }
  zip_discard(archive);
  if (!whole) return std::nullopt;
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<int> OneTo(int last) {
  std::vector<int> numbers;
  for (int n = 1; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

size_t FilesIn(const std::filesystem::path& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                           std::filesystem::directory_iterator()));
}

// epubcheck's report on `books` (one Java process), or empty when it is not
// installed.
std::string EpubcheckReport(const std::vector<std::filesystem::path>& books) {
  const char* from_env = std::getenv("EPUBCHECK_JAR");
  std::string jar = from_env ? from_env : "/usr/share/java/epubcheck.jar";
  if (!std::filesystem::exists(jar) || std::system("command -v java >/dev/null") != 0) {
    return std::string();
  }
  std::string command = "java -cp '" + jar + "' '" MARROWLEAF_SOURCE_DIR
                        "/tests/support/EpubCheckAll.java'";
  for (const std::filesystem::path& book : books) command += " '" + book.string() + "'";
  std::string report;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return report;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) report.append(buffer, n);
  ::pclose(pipe);
  return report;
}

// Kills updates of a book at random moments, each adding chapters: the book
// is always whole, the old one or the new one, and the update after the
// last kill writes every chapter.
TEST(ShelfCliTest, KilledAnywhereEpubUpdateLeavesTheOldBookOrTheNew) {
  Novel novel(30);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  const std::string shelf = (dir / "shelf.sqlite3").string();
  const std::filesystem::path out = dir / "out";
  std::filesystem::create_directory(out);
  const std::filesystem::path book = out / "长篇.epub";
  const std::vector<std::string> common = {"--bookshelf", shelf, "--retries", "0", "-o",
                                           out.string()};
  std::vector<std::string> download = common;
  download.insert(download.end(), {"--format", "epub", rule.string()});
  ASSERT_EQ(RunCli(download, dir.path()).code, 0);
  std::vector<std::string> update = common;
  update.insert(update.begin(), "update");
  update.push_back(rule.string());
  novel.SetChapters(40);
  auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(RunCli(update, dir.path()).code, 0);
  auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begun);

  std::mt19937 random(20261213);
  std::uniform_int_distribution<long> when(0, took.count() * 2);
  std::vector<std::filesystem::path> kept;
  int chapters = 40, old_books = 0, new_books = 0;
  for (int trial = 0; trial < 16; ++trial) {
    const std::string before = ReadBytes(book);
    std::optional<std::vector<int>> old_numbers = BookChapterNumbers(book);
    ASSERT_TRUE(old_numbers) << "trial " << trial;
    chapters += 5;
    novel.SetChapters(chapters);
    size_t seen = novel.RequestCount();
    pid_t child = StartCli(update, dir.path());
    novel.WaitForRequestAfter(seen);
    std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
    ::kill(child, SIGKILL);
    FinishCli(child, dir.path());
    std::optional<std::vector<int>> numbers = BookChapterNumbers(book);
    ASSERT_TRUE(numbers) << "trial " << trial << ": the book is not whole";
    if (ReadBytes(book) == before) {
      ++old_books;
    } else {
      ++new_books;
      EXPECT_EQ(*numbers, OneTo(static_cast<int>(numbers->size()))) << "trial " << trial;
      EXPECT_GE(numbers->size(), old_numbers->size()) << "trial " << trial;
      kept.push_back(dir / ("trial" + std::to_string(trial) + ".epub"));
      std::filesystem::copy_file(book, kept.back());
    }
  }
  CliRun last = RunCli(update, dir.path());
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(BookChapterNumbers(book), OneTo(chapters));
  EXPECT_EQ(FilesIn(out), 1u) << "only the book stays";
  kept.push_back(book);
  // Kills must have come both before and after a new book was in place.
  EXPECT_GT(old_books, 0);
  EXPECT_GT(new_books, 0);
  std::string report = EpubcheckReport(kept);
  if (report.empty()) GTEST_SKIP() << "epubcheck not installed";
  for (const std::filesystem::path& checked : kept) {
    EXPECT_NE(report.find("RESULT 0 " + checked.string()), std::string::npos)
        << checked << "\n" << report;
  }
}

// A first EPUB download killed before its book was written: update goes on
// from the chapters it stored, fetching only the others.
TEST(ShelfCliTest, KilledFirstEpubDownloadResumesWithUpdate) {
  Novel novel(60);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  const std::string shelf = (dir / "shelf.sqlite3").string();
  const std::filesystem::path out = dir / "out";
  std::filesystem::create_directory(out);
  const std::vector<std::string> common = {"--bookshelf", shelf, "--retries", "0", "-o",
                                           out.string()};
  std::vector<std::string> download = common;
  // The recorder writes to the shelf in batches when the next chapter is
  // stored: a pause between pages lets batches go out before the kill.
  download.insert(download.end(), {"--format", "epub", "--delay", "60", rule.string()});
  novel.Hold(40);
  pid_t child = StartCli(download, dir.path());
  for (int i = 0; i < 2000 && !novel.Waiting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(novel.Waiting());
  ::kill(child, SIGKILL);
  FinishCli(child, dir.path());
  novel.Release();
  const std::filesystem::path book = out / "长篇.epub";
  ASSERT_FALSE(std::filesystem::exists(book));
  EXPECT_EQ(FilesIn(out), 1u) << "one spool file";

  std::set<int> recorded;
  {
    Bookshelf check;
    ASSERT_TRUE(check.Open(shelf, nullptr));
    std::optional<ShelfNovel> row = check.NovelByFile(std::filesystem::absolute(book));
    ASSERT_TRUE(row);
    for (const ShelfChapter& c : check.Chapters(row->id)) recorded.insert(c.number);
  }
  ASSERT_FALSE(recorded.empty());
  size_t seen = novel.RequestCount();
  std::vector<std::string> update = common;
  update.insert(update.begin(), "update");
  update.push_back(rule.string());
  CliRun resumed = RunCli(update, dir.path());
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  std::vector<int> asked = novel.ChaptersAskedAfter(seen);
  EXPECT_EQ(asked.size(), 60 - recorded.size());
  for (int n : asked) EXPECT_EQ(recorded.count(n), 0u) << "chapter " << n << " fetched again";
  EXPECT_EQ(BookChapterNumbers(book), OneTo(60));
  EXPECT_EQ(FilesIn(out), 1u) << "only the book stays";
}

TEST(ShelfCliTest, SecondProcessOnANovelSaysBusy) {
  Novel novel(3);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  std::string shelf = (dir / "shelf.sqlite3").string();
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "b");
  ASSERT_EQ(RunCli({"--bookshelf", shelf, "-o", (dir / "a").string(), rule.string()},
                   dir / "a").code, 0);
  novel.Hold(2);
  // While a plain download runs, an update says the novel is busy.
  pid_t first = StartCli({"--bookshelf", shelf, "-o", (dir / "a").string(), rule.string()},
                      dir / "a");
  for (int i = 0; i < 500 && !novel.Waiting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(novel.Waiting());
  CliRun busy = RunCli({"update", "--bookshelf", shelf, "-o", (dir / "a").string(), rule.string()},
                    dir / "b");
  EXPECT_EQ(busy.code, 1);
  EXPECT_NE(busy.err.find("另一个下载正在处理"), std::string::npos) << busy.err;
  novel.Release();
  EXPECT_EQ(FinishCli(first, dir / "a").code, 0);
  // Two whole copies: a second download appends the novel again.
  std::string bytes = ReadBytes(dir / "a" / "长篇.txt");
  EXPECT_EQ(bytes.substr(bytes.size() / 2), bytes.substr(0, bytes.size() / 2));
  // Once it is done, the update goes on: nothing new.
  CliRun idle = RunCli({"update", "--bookshelf", shelf, (dir / "a" / "长篇.txt").string()},
                       dir / "b");
  EXPECT_EQ(idle.code, 0) << idle.err;
  EXPECT_NE(idle.err.find("已是最新"), std::string::npos) << idle.err;
}

// Ctrl-C says once, in Chinese, what was written and the command that goes
// on; that command finishes the novel.
TEST(ShelfCliTest, InterruptSaysOnceHowToGoOn) {
  Novel novel(4);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  std::filesystem::path folder = dir / "it's here";
  std::filesystem::create_directory(folder);
  std::string shelf = (dir / "shelf.sqlite3").string();
  novel.Hold(3);
  pid_t child = StartCli({"--bookshelf", shelf, "-o", folder.string(), rule.string()}, dir.path());
  for (int i = 0; i < 500 && !novel.Waiting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(novel.Waiting());
  ::kill(child, SIGINT);
  novel.Release();
  CliRun stopped = FinishCli(child, dir.path());
  EXPECT_EQ(stopped.code, 128 + SIGINT);
  const std::string file = (folder / "长篇.txt").string();
  const std::string quoted_file = "'" + (dir / "it'\\''s here" / "长篇.txt").string() + "'";
  EXPECT_EQ(stopped.err, "[1/4] 第1回\n[2/4] 第2回\n[3/4] 第3回\n"
                         "已停止，已写入3章；继续：marrowleaf-cli update --bookshelf '" +
                             shelf + "' " + quoted_file + "\n");
  EXPECT_EQ(stopped.out, file + "\n");

  CliRun resumed = RunCli({"update", "--bookshelf", shelf, file}, dir.path());
  EXPECT_EQ(resumed.code, 0) << resumed.err;
  EXPECT_NE(ReadBytes(file).find(GbkFrom("第4章 第4回")), std::string::npos);
}

// A book and a UTF-8 file on the shelf are updated in their formats, with
// the parallelism the update was last given.
TEST(ShelfCliTest, UpdateKeepsTheFormatAndRemembersTheParallelism) {
  Novel novel(6);
  novel.SetFailing({2});
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  std::string shelf = (dir / "shelf.sqlite3").string();
  for (const char* format : {"epub", "txt-utf8"}) {
    std::filesystem::path folder = dir / format;
    std::filesystem::create_directory(folder);
    CliRun run = RunCli({"--bookshelf", shelf, "--retries", "0", "--format", format, "-o",
                         folder.string(), rule.string()}, dir.path());
    EXPECT_EQ(run.code, 3) << format << run.err;
  }
  const std::filesystem::path book = dir / "epub" / "长篇.epub";
  const std::filesystem::path text = dir / "txt-utf8" / "长篇.txt";
  ASSERT_TRUE(std::filesystem::exists(book));
  ASSERT_TRUE(std::filesystem::exists(text));
  std::string book_before = ReadBytes(book);
  novel.SetFailing({});
  for (const std::filesystem::path& file : {book, text}) {
    CliRun bad = RunCli({"update", "--bookshelf", shelf, "--parallel", "17", file.string()},
                        dir.path());
    EXPECT_EQ(bad.code, 2) << bad.err;
    CliRun update = RunCli({"update", "--bookshelf", shelf, "--parallel", "4", "--retries", "1",
                            file.string()}, dir.path());
    EXPECT_EQ(update.code, 0) << update.err;
  }
  EXPECT_NE(ReadBytes(book), book_before);
  Bookshelf check;
  ASSERT_TRUE(check.Open(shelf, nullptr));
  std::vector<ShelfNovel> novels = check.Novels();
  ASSERT_EQ(novels.size(), 2u);
  for (const ShelfNovel& row : novels) {
    EXPECT_EQ(row.parallel, 4) << row.output_file;
    EXPECT_EQ(row.retries, 1) << row.output_file;
    EXPECT_EQ(row.failed, 0) << row.output_file;
    EXPECT_EQ(row.chapters, 6) << row.output_file;
  }
}

TEST(ShelfCliTest, FailuresAreListedAtTheEndAndOnTheShelf) {
  Novel novel(30);
  std::set<int> failing;
  for (int n = 4; n <= 28; ++n) failing.insert(n);
  novel.SetFailing(failing);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  std::string shelf = (dir / "shelf.sqlite3").string();
  CliRun run = RunCli({"--bookshelf", shelf, "--retries", "0", "-o", dir.path().string(),
                    rule.string()}, dir.path());
  EXPECT_EQ(run.code, 3);
  EXPECT_NE(run.err.find("25章失败：\n  4\t" + novel.Catalog() + "4.html\t服务器返回状态码 503\n"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("  23\t"), std::string::npos);
  EXPECT_EQ(run.err.find("  24\t"), std::string::npos);
  EXPECT_NE(run.err.find("  ……另有5章\n"), std::string::npos);

  CliRun list = RunCli({"shelf", "--bookshelf", shelf}, dir.path());
  EXPECT_EQ(list.code, 0);
  EXPECT_TRUE(list.out.starts_with("编号  书名                          章数    失败  更新时间          文件\n"))
      << list.out;
  EXPECT_NE(list.out.find("长篇"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("      30      25  "), std::string::npos) << list.out;
  CliRun failed = RunCli({"shelf", "--bookshelf", shelf, "--failed", "长篇"}, dir.path());
  EXPECT_EQ(failed.code, 0);
  EXPECT_EQ(std::count(failed.out.begin(), failed.out.end(), '\n'), 25) << failed.out;
  EXPECT_TRUE(failed.out.starts_with("4\t" + novel.Catalog() + "4.html\t服务器返回状态码 503\n"))
      << failed.out;

  // The update repairs them; nothing is left on the list.
  novel.SetFailing({});
  CliRun update = RunCli({"update", "--bookshelf", shelf, (dir / "长篇.txt").string()}, dir.path());
  EXPECT_EQ(update.code, 0) << update.err;
  failed = RunCli({"shelf", "--bookshelf", shelf, "--failed", "1"}, dir.path());
  EXPECT_EQ(failed.out, "");
  CliRun removed = RunCli({"shelf", "--bookshelf", shelf, "--remove", "1"}, dir.path());
  EXPECT_EQ(removed.code, 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "长篇.txt"));
  list = RunCli({"shelf", "--bookshelf", shelf}, dir.path());
  EXPECT_EQ(list.err, "书架 " + shelf + " 是空的\n");
}

TEST(ShelfCliTest, UnusableShelfLeavesTheDownloadWorking) {
  Novel novel(2);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  WriteBytes(dir / "a-file", "");
  CliRun run = RunCli({"--bookshelf", (dir / "a-file" / "shelf.sqlite3").string(), "-o",
                    dir.path().string(), rule.string()}, dir.path());
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("无法使用"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("marrowleaf-cli: 不使用书架，照常下载\n"), std::string::npos) << run.err;
  EXPECT_FALSE(ReadBytes(dir / "长篇.txt").empty());
}


// The novel's file as a download without the shelf writes it, in a folder of
// its own.
std::string CleanCopy(const std::filesystem::path& rule, const std::filesystem::path& folder,
                      const std::string& name = "长篇.txt") {
  std::filesystem::create_directories(folder);
  CliRun run = RunCli({"--no-bookshelf", "--retries", "0", "-o", folder.string(), rule.string()},
                      folder);
  EXPECT_EQ(run.code, 0) << run.err;
  return ReadBytes(folder / name);
}

// The hidden files an update works with, left in `folder`.
std::vector<std::string> HiddenFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}

// Bytes after the last recorded entry: the program's own (a torn or whole
// copy of the entry it would write, zero bytes a power cut left) are cut
// back and fetched again; anything else is the user's and stays, and so does
// a file with a byte changed inside a middle entry.
TEST(ShelfCliTest, OnlyTheProgramsOwnBytesAreCutBack) {
  Novel novel(4);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  const std::string expected = CleanCopy(rule, dir / "clean");
  const std::string entry4 = expected.substr(expected.find(GbkFrom("第4章")));
  const std::string first3 = expected.substr(0, expected.size() - entry4.size());
  struct Case {
    const char* name;
    std::string bytes;  // the file's bytes, chapter 4 no longer recorded
    bool cut_back;      // true: the update restores the clean file
  };
  std::string middle_changed = expected;
  middle_changed[expected.find(GbkFrom("正文2"))] = 'X';
  const Case cases[] = {
      {"whole unrecorded entry", expected, true},
      {"torn entry", first3 + entry4.substr(0, entry4.size() / 2), true},
      {"torn heading", first3 + entry4.substr(0, 3), true},
      {"zero bytes", first3 + std::string(entry4.size(), '\0'), true},
      {"torn entry then zeros", first3 + entry4.substr(0, 5) + std::string(40, '\0'), true},
      {"the user's chapter", first3 + GbkFrom("第4章 我写的\r\n\r\n自己的正文\r\n\r\n"), false},
      {"the user's line", first3 + GbkFrom("读到这里了\n"), false},
      {"a byte changed in a middle entry", middle_changed, false},
  };
  for (const Case& c : cases) {
    ScopedTempDir work;
    std::string shelf = (work / "shelf.sqlite3").string();
    ASSERT_EQ(RunCli({"--bookshelf", shelf, "-o", work.path().string(), rule.string()},
                     work.path()).code, 0);
    {
      Bookshelf books;
      ASSERT_TRUE(books.Open(shelf, nullptr));
      ASSERT_TRUE(books.db().Exec("DELETE FROM chapters WHERE number = 4"));
    }
    const std::filesystem::path file = work / "长篇.txt";
    WriteBytes(file, c.bytes);
    CliRun update = RunCli({"update", "--bookshelf", shelf, file.string()}, work.path());
    if (c.cut_back) {
      EXPECT_EQ(update.code, 0) << c.name << "\n" << update.err;
      EXPECT_TRUE(ReadBytes(file) == expected) << c.name;
    } else {
      EXPECT_EQ(update.code, 1) << c.name << "\n" << update.err;
      EXPECT_TRUE(ReadBytes(file) == c.bytes) << c.name;
      EXPECT_NE(update.err.find("未"), std::string::npos) << c.name << "\n" << update.err;
    }
  }
}

// A link put in the place of the novel's file is never written through, not
// even with --force: neither to an unrelated file nor to a copy elsewhere.
TEST(ShelfCliTest, NoWriteThroughALinkPutInTheFilesPlace) {
  Novel novel(3);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  std::string shelf = (dir / "shelf.sqlite3").string();
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory(dir / "elsewhere");
  ASSERT_EQ(RunCli({"--bookshelf", shelf, "-o", (dir / "a").string(), rule.string()},
                   dir.path()).code, 0);
  const std::filesystem::path file = dir / "a" / "长篇.txt";
  const std::string copy_bytes = ReadBytes(file);
  novel.SetChapters(5);
  WriteBytes(dir / "elsewhere" / "unrelated.txt", "not a novel\n");
  WriteBytes(dir / "elsewhere" / "copy.txt", copy_bytes);
  for (const char* target : {"unrelated.txt", "copy.txt"}) {
    std::filesystem::remove(file);
    std::filesystem::create_symlink(dir / "elsewhere" / target, file);
    const std::string before = ReadBytes(dir / "elsewhere" / target);
    for (bool force : {false, true}) {
      std::vector<std::string> args = {"update", "--bookshelf", shelf};
      if (force) args.push_back("--force");
      args.push_back(file.string());
      CliRun update = RunCli(args, dir.path());
      EXPECT_EQ(update.code, 1) << target << (force ? " forced\n" : "\n") << update.err;
      EXPECT_NE(update.err.find("链接"), std::string::npos) << update.err;
      EXPECT_TRUE(ReadBytes(dir / "elsewhere" / target) == before) << target;
    }
  }
}

// A file of the novel that the shelf does not know (the shelf lost) is
// adopted when it holds the catalog's first chapters: only the new ones are
// appended. A file that holds something else is left alone.
TEST(ShelfCliTest, UpdateAdoptsAFileTheShelfLostAndRefusesAStrangeOne) {
  Novel novel(5);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  const std::string expected = CleanCopy(rule, dir / "clean");
  novel.SetChapters(3);
  std::filesystem::path out = dir / "out";
  CleanCopy(rule, out);
  novel.SetChapters(5);
  std::string shelf = (dir / "shelf.sqlite3").string();
  std::vector<std::string> update = {"update", "--bookshelf", shelf, "-o", out.string(),
                                     rule.string()};
  CliRun adopted = RunCli(update, dir.path());
  EXPECT_EQ(adopted.code, 0) << adopted.err;
  EXPECT_TRUE(ReadBytes(out / "长篇.txt") == expected) << ReadBytes(out / "长篇.txt").size();
  EXPECT_EQ(novel.RequestCount() > 0, true);
  CliRun again = RunCli(update, dir.path());
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.err.find("已是最新"), std::string::npos) << again.err;

  for (std::string strange : {std::string("my notes\n"), GbkFrom("第1章 别的书\r\n\r\n别的\r\n\r\n")}) {
    ScopedTempDir other;
    std::string other_shelf = (other / "shelf.sqlite3").string();
    WriteBytes(other / "长篇.txt", strange);
    CliRun refused = RunCli({"update", "--bookshelf", other_shelf, "-o", other.path().string(),
                             rule.string()}, other.path());
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_TRUE(ReadBytes(other / "长篇.txt") == strange);
    EXPECT_NE(refused.err.find("已经存在"), std::string::npos) << refused.err;
  }
}

// An update started while a plain download still reads the catalog never
// downloads alongside it.
TEST(ShelfCliTest, UpdateWaitsForADownloadStillReadingItsCatalog) {
  Novel novel(3);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  const std::string expected = CleanCopy(rule, dir / "clean");
  std::string shelf = (dir / "shelf.sqlite3").string();
  std::filesystem::path out = dir / "out";
  std::filesystem::create_directory(out);
  novel.Hold(0);
  pid_t first = StartCli({"--bookshelf", shelf, "-o", out.string(), rule.string()}, out);
  for (int i = 0; i < 500 && !novel.Waiting(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(novel.Waiting());
  CliRun busy = RunCli({"update", "--bookshelf", shelf, "-o", out.string(), rule.string()},
                       dir.path());
  EXPECT_EQ(busy.code, 1) << busy.err;
  novel.Release();
  EXPECT_EQ(FinishCli(first, out).code, 0);
  EXPECT_TRUE(ReadBytes(out / "长篇.txt") == expected);
}

// A kill at a step of the rewrite that repairs a failed chapter: the next
// update finishes the work and leaves no hidden file behind.
TEST(ShelfCliTest, KilledRewriteLeavesNothingBehindAfterTheNextRun) {
  Novel novel(4);
  ScopedTempDir dir;
  std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
  const std::string expected = CleanCopy(rule, dir / "clean");
  for (const char* point : {"rewrite-fsync", "before-rename", "after-rename"}) {
    for (bool next_is_download : {false, true}) {
      ScopedTempDir work;
      std::string shelf = (work / "shelf.sqlite3").string();
      novel.SetFailing({2});
      ASSERT_EQ(RunCli({"--bookshelf", shelf, "--retries", "0", "-o", work.path().string(),
                        rule.string()}, work.path()).code, 3);
      novel.SetFailing({});
      const std::filesystem::path file = work / "长篇.txt";
      {
        test::ScopedEnv kill("MARROWLEAF_KILL_AT", point);
        EXPECT_EQ(RunCli({"update", "--bookshelf", shelf, file.string()}, work.path()).code, -1)
            << point;
      }
      CliRun next = next_is_download
                        ? RunCli({"--bookshelf", shelf, "-o", work.path().string(), rule.string()},
                                 work.path())
                        : RunCli({"update", "--bookshelf", shelf, file.string()}, work.path());
      EXPECT_EQ(next.code, 0) << point << "\n" << next.err;
      std::vector<std::string> hidden = HiddenFiles(work.path());
      EXPECT_TRUE(hidden.empty()) << point << ": " << hidden.front();
      if (!next_is_download) {
        EXPECT_TRUE(ReadBytes(file) == expected) << point;
      }
    }
  }
}

// A deleted file downloaded again starts its record afresh, so its failed
// chapters can still be repaired; so can those of a novel whose title fills
// the whole file name.
TEST(ShelfCliTest, TheShelfStaysTrueAfterARedownloadAndForLongTitles) {
  std::string long_title;
  for (int i = 0; i < 80; ++i) long_title += "长";
  for (const std::string& title : {std::string("长篇"), long_title}) {
    Novel novel(6, title);
    ScopedTempDir dir;
    std::filesystem::path rule = SaveRule(novel.Catalog(), dir);
    const std::string name = title + ".txt";
    const std::string expected = CleanCopy(rule, dir / "clean", name);
    std::string shelf = (dir / "shelf.sqlite3").string();
    std::vector<std::string> download = {"--bookshelf", shelf, "--retries", "0", "-o",
                                         dir.path().string(), rule.string()};
    novel.SetFailing({3});
    ASSERT_EQ(RunCli(download, dir.path()).code, 3);
    std::filesystem::remove(dir / name);
    ASSERT_EQ(RunCli(download, dir.path()).code, 3);
    novel.SetFailing({});
    CliRun update = RunCli({"update", "--bookshelf", shelf, (dir / name).string()}, dir.path());
    EXPECT_EQ(update.code, 0) << update.err;
    EXPECT_TRUE(ReadBytes(dir / name) == expected) << title.size();
    Bookshelf books;
    ASSERT_TRUE(books.Open(shelf, nullptr));
    ASSERT_EQ(books.Novels().size(), 1u);
    EXPECT_EQ(books.Novels().front().chapters, 6);
    EXPECT_EQ(books.Novels().front().failed, 0);
  }
}

// --delay accepts no more than the fetcher honours, for the download and the
// update alike.
TEST(ShelfCliTest, DelayAcceptsWhatTheFetcherHonours) {
  ScopedTempDir dir;
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--delay", "60001", "rule.txt"},
        std::vector<std::string>{"update", "--delay", "60001", "rule.txt"}}) {
    CliRun run = RunCli(args, dir.path());
    EXPECT_EQ(run.code, 2) << run.err;
    EXPECT_NE(run.err.find("60000"), std::string::npos) << run.err;
  }
}

// `shelf --check` reads the whole shelf: 0 and a word when it is sound; 1,
// SQLite's findings and what happens next when a page is damaged; the next
// use moves the damaged shelf aside.
TEST(ShelfCliTest, CheckSaysWhetherTheShelfIsSound) {
  ScopedTempDir dir;
  const std::string shelf_file = (dir / "shelf.sqlite3").string();
  {
    Bookshelf shelf;
    ASSERT_TRUE(shelf.Open(shelf_file, nullptr));
    ShelfNovel novel;
    novel.output_file = dir / "长篇.txt";
    std::int64_t id = shelf.AddOrRefreshNovel(novel, nullptr);
    std::vector<ShelfChapter> rows(300);
    for (int n = 1; n <= 300; ++n) {
      rows[n - 1].number = n;
      rows[n - 1].address = "http://site.test/chapter-" + std::to_string(n) + "/" +
                            std::string(150, 'x');
      rows[n - 1].fetched = true;
    }
    ASSERT_TRUE(shelf.RecordChapters(id, rows, nullptr));
    ASSERT_TRUE(shelf.db().Exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  CliRun sound = RunCli({"shelf", "--check", "--bookshelf", shelf_file}, dir.path());
  EXPECT_EQ(sound.code, 0) << sound.err;
  EXPECT_NE(sound.out.find("书架完好"), std::string::npos) << sound.out;

  std::string bytes = ReadBytes(shelf_file);
  size_t at = bytes.find("/chapter-150/");
  ASSERT_NE(at, std::string::npos);
  for (size_t i = at / 4096 * 4096; i < at / 4096 * 4096 + 4096; ++i) bytes[i] = '\xA5';
  WriteBytes(shelf_file, bytes);
  CliRun damaged = RunCli({"shelf", "--check", "--bookshelf", shelf_file}, dir.path());
  EXPECT_EQ(damaged.code, 1) << damaged.err;
  EXPECT_NE(damaged.err.find("书架已损坏"), std::string::npos) << damaged.err;
  EXPECT_NE(damaged.err.find(".broken-"), std::string::npos) << damaged.err;

  CliRun listed = RunCli({"shelf", "--bookshelf", shelf_file}, dir.path());
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.err.find(shelf_file + ".broken-"), std::string::npos) << listed.err;
  CliRun usage = RunCli({"shelf", "--check", "--remove", "1", "--bookshelf", shelf_file},
                        dir.path());
  EXPECT_EQ(usage.code, 2);
}

}  // namespace
}  // namespace marrowleaf
