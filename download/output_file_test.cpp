/*
 * Checks the output file helpers against their contracts: pulling the title out of a GBK page,
 * turning a GBK title or a catalog address into a UTF-8 name that fits in 255 bytes, and appending
 * under a lock that creates the file, waits for other writers, reports failures in UTF-8 and takes
 * back a partial write. Each test works in a folder of its own, so runs do not see each other's
 * files.
 */
#include "download/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_support.h"
#include "text/gbk.h"

namespace marrowleaf {
namespace {

using test::GbkFrom;
using test::ReadBytes;
using test::ScopedTempDir;
using test::WriteBytes;

// The titlebar case shows that the tag name must end right after "title": "<titlebar" is skipped
// and the later real title is found.
TEST(CatalogTitleTest, FirstTitleElementInAnyCaseTrimmed) {
  struct Case {
    const char* name;
    std::string page;
    std::string title;
  } cases[] = {
      {"plain", "<html><title>Book</title>", "Book"},
      {"capitals with attributes", "<TITLE lang=\"zh\">Book</TITLE>", "Book"},
      {"attributes across a line break", "<Title\r\n id=t>Book</tItLe>", "Book"},
      {"spaces and breaks trimmed", GbkFrom("<title>\r\n \t　主神崛起　 \r\n</title>"), GbkFrom("主神崛起")},
      {"inner spaces kept", "<title> A  B </title>", "A  B"},
      {"first title counts", "<title>A</title><title>B</title>", "A"},
      {"a longer tag name is no title", "<titlebar>x</titlebar><title>B</title>", "B"},
      {"no title", "<html><head></head></html>", ""},
      {"unterminated", "<title>Book", ""},
      {"empty", "<title></title>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CatalogTitle(c.page), c.title) << c.name;
}

// "." and ".." get no special treatment: the extension is added as it stands, so the name is never
// a bare dot entry. In the port case the spaces around the address and ":8080" are dropped, while
// the dot in "index.html" stays.
TEST(OutputFileNameTest, TitleBecomesAUtf8FileName) {
  struct Case {
    const char* name;
    std::string title;  // GBK
    std::string address;
    std::string file;   // UTF-8
  } cases[] = {
      {"chinese title", GbkFrom("主神崛起"), "http://h/", "主神崛起.txt"},
      {"slash", GbkFrom("上/下卷"), "http://h/", "上_下卷.txt"},
      {"control bytes", "a\tb\x7f" "c\x01", "http://h/", "a_b_c_.txt"},
      {"dot", ".", "http://h/", "..txt"},
      {"dot dot", "..", "http://h/", "...txt"},
      {"no title: host and path", "", "http://www.example.com/book/12/",
       "www.example.com_book_12.txt"},
      {"no title: port left out", "", " http://127.0.0.1:8080/b/index.html ",
       "127.0.0.1_b_index.html.txt"},
      {"no title: host only", "", "https://example.com", "example.com.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputFileName(c.title, c.address), c.file) << c.name;
}

TEST(OutputFileNameTest, LongTitleCutAtAWholeCharacter) {
  std::string title;
  for (int i = 0; i < 200; ++i) title += GbkFrom("章");  // 3 bytes each in UTF-8
  // The cut is measured on the UTF-8 name, extension included: 84 characters would give 1 + 252 +
  // 4 = 257 bytes, over the 255 limit.
  std::string name = OutputFileName("x" + title, "http://h/");
  // "x" + 83 characters + ".txt" is 254 bytes; one more character would not fit.
  std::string expected = "x";
  for (int i = 0; i < 83; ++i) expected += "章";
  EXPECT_EQ(name, expected + ".txt");
}

// 0x81 is a GBK lead byte with no trail byte after it, so it decodes to U+FFFD rather than being
// dropped or passed through as invalid UTF-8.
TEST(OutputFileNameTest, MalformedGbkStillGivesValidUtf8) {
  std::string name = OutputFileName("ab\x81", "http://h/");
  EXPECT_EQ(name, "ab\xEF\xBF\xBD.txt");  // U+FFFD
}

TEST(AppendToFileTest, CreatesThenAppendsWithoutTruncating) {
  ScopedTempDir dir;
  std::filesystem::path file = dir / "novel.txt";
  ASSERT_TRUE(AppendToFile(file, "one\r\n"));
  ASSERT_TRUE(AppendToFile(file, "two\r\n"));
  EXPECT_EQ(ReadBytes(file), "one\r\ntwo\r\n");
  // umask can only be read by setting it, so it is set to 0 and restored at once; open applies it
  // to 0644, hence the masked expectation.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            static_cast<std::filesystem::perms>(0644 & ~mask));
}

// A second descriptor holds flock on the file, so the append must block; text written by the
// holder lands before "third", which shows the append waited rather than skipped or wrote early.
TEST(AppendToFileTest, WaitsForAnotherWriterInsteadOfSkipping) {
  ScopedTempDir dir;
  std::filesystem::path file = dir / "novel.txt";
  WriteBytes(file, "first ");
  int holder = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto append = std::async(std::launch::async, [&] { return AppendToFile(file, "third"); });
  // After 200 ms the append has still not returned, so it is waiting on the lock.
  EXPECT_EQ(append.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_EQ(::write(holder, "second ", 7), 7);
  ::close(holder);  // releases the lock
  EXPECT_TRUE(append.get());
  EXPECT_EQ(ReadBytes(file), "first second third");
}

TEST(AppendToFileTest, FileThatCannotBeOpenedIsReported) {
  ScopedTempDir dir;
  std::string error;
  // A missing parent folder and a path that is a folder each give their own message.
  EXPECT_FALSE(AppendToFile(dir / "missing" / "novel.txt", "x", &error));
  EXPECT_NE(error.find("文件或文件夹不存在"), std::string::npos) << error;
  EXPECT_FALSE(AppendToFile(dir.path(), "x", &error));
  EXPECT_NE(error.find("这是一个文件夹"), std::string::npos) << error;
}

// A write that stops part way (here: the file size limit) must not leave
// half an entry behind.
TEST(AppendToFileTest, PartlyWrittenEntryIsTakenBack) {
  ScopedTempDir dir;
  std::filesystem::path file = dir / "novel.txt";
  WriteBytes(file, "whole entry\r\n");
  // Forking keeps the size limit and the ignored signal to the child process; with SIGXFSZ
  // ignored, an over-limit write fails with EFBIG instead of killing the process.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The file already holds 13 bytes, so at most 7 of the 100 fit before the write fails part
    // way.
    rlimit limit{20, 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    bool ok = AppendToFile(file, std::string(100, 'x'), &error);
    ::_exit(!ok && error.find("文件太大") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  // The child exits 0 only when the append failed with the too-large message; the file must still
  // hold just the earlier entry.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the append did not fail as expected";
  EXPECT_EQ(ReadBytes(file), "whole entry\r\n");
}

}  // namespace
}  // namespace marrowleaf
