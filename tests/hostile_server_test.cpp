// Downloads from servers that misbehave: every case runs the whole worker
// against a loopback site whose third chapter is served badly, and checks
// that nothing crashes, the bad chapter gets the right message (or comes
// through whole), and every other chapter is written byte for byte.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "download/worker.h"
#include "tests/support/scoped_temp_dir.h"
#include "tests/support/test_novel.h"
#include "tests/support/test_server.h"
#include "text/gbk.h"
#include "web/web_request.h"

namespace marrowleaf {
namespace {

using test::Connection;
using test::FormatResponse;
using test::HttpRequest;
using test::ReadBytes;
using test::Response;
using test::ScopedTempDir;
using test::TestServer;
using test::Entry;
using test::GbkFrom;
using test::ListRule;
using test::QuickOptions;
using test::RecordingStatus;
using Clock = std::chrono::steady_clock;

constexpr int kChapters = 5;
constexpr int kHostileChapter = 3;
const std::string kHostileTarget = "/b/3.html";

std::string ChapterTitle(int n) { return GbkFrom("第") + std::to_string(n) + GbkFrom("回 风起"); }
std::string ChapterText(int n) {
  return GbkFrom("正文") + std::to_string(n) + GbkFrom("，一二三。") + "\r\n" + GbkFrom("第二段。");
}
std::string ChapterPage(std::string_view title, std::string_view text,
                        std::string_view charset = "gbk") {
  return "<html><head><meta charset=\"" + std::string(charset) + "\"></head><h1>" +
         std::string(title) + "</h1><div id=\"content\">" + std::string(text) +
         "</div></html>";
}
std::string ChapterPage(int n) { return ChapterPage(ChapterTitle(n), ChapterText(n)); }

NovelRule Rule(const std::string& address) { return ListRule(address); }

WorkerOptions Options(const ScopedTempDir& dir, int retries) {
  return QuickOptions(dir.path(), retries, 1);
}

std::string Entry(int n) { return Entry(n, ChapterTitle(n), ChapterText(n)); }

std::string Catalog(int chapters, std::string_view filler = "") {
  std::string page = "<html><head><meta charset=\"gbk\"><title>" + GbkFrom("风云录") +
                     "</title></head><body><ul>";
  for (int n = 1; n <= chapters; ++n) {
    page += filler;
    page += "<li><a href=\"" + std::to_string(n) + ".html\">" + std::to_string(n) +
            "</a></li>";
  }
  return page + "</ul></body></html>";
}

// Answers one request for the bad chapter. Returns whether the connection
// may carry further requests.
using Behaviour = std::function<bool(Connection&, const HttpRequest&)>;

// A site with a catalog at /b/ and chapters 1..n; requests for the bad
// chapter get `hostile` as long as it is armed, the real page afterwards.
// The catalog can be given whole, or replaced by a behaviour of its own.
class HostileSite {
 public:
  HostileSite(Behaviour hostile, int hostileRequests, std::string catalog = Catalog(kChapters),
              Behaviour catalogBehaviour = nullptr)
      : hostile_(std::move(hostile)),
        catalog_behaviour_(std::move(catalogBehaviour)),
        catalog_(std::move(catalog)),
        armed_(hostileRequests),
        server_([this](Connection& c) { Serve(c); }) {}

  std::string Url(std::string_view path) const { return server_.Url(path); }
  int HostileRequests() const { return hostile_seen_.load(); }
  const TestServer& server() const { return server_; }

 private:
  void Serve(Connection& connection) {
    HttpRequest request;
    while (connection.ReadRequest(&request)) {
      bool keep = true;
      if (request.target == "/b/" && catalog_behaviour_) {
        keep = catalog_behaviour_(connection, request);
      } else if (request.target == "/b/") {
        keep = connection.Write(FormatResponse({200, "OK", "", catalog_}));
      } else if (request.target.starts_with(kHostileTarget) && armed_.fetch_sub(1) > 0) {
        ++hostile_seen_;
        keep = hostile_(connection, request);
      } else {
        int n = std::atoi(request.target.c_str() + 3);
        keep = connection.Write(FormatResponse({200, "OK", "", ChapterPage(n)}));
      }
      if (!keep) return;
    }
  }

  Behaviour hostile_;
  Behaviour catalog_behaviour_;
  std::string catalog_;
  std::atomic<int> armed_;
  std::atomic<int> hostile_seen_{0};
  TestServer server_;  // last: its threads use the members above
};

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Behaviours.
bool Reply(Connection& c, std::string_view bytes) { return c.Write(bytes); }
bool ReplyAndClose(Connection& c, std::string_view bytes) {
  c.Write(bytes);
  return false;
}
// Holds the connection open without a word until the client gives up.
bool WaitForClientToLeave(Connection& c) {
  HttpRequest ignored;
  while (c.ReadRequest(&ignored)) {
  }
  return false;
}

std::string Gzip(std::string_view data);

struct HostileCase {
  const char* name;
  Behaviour behaviour;
  std::string failure;         // GBK message of the bad chapter; "" = fetched
  std::string entry;           // its entry when it was fetched
  int requestsPerTry = 1;      // requests one fetch of the bad chapter makes
  double minSeconds = 0;       // bounds of the whole run
  double maxSeconds = 60;
};

std::vector<HostileCase> HostileCases() {
  const std::string send = WebMessageText(WebMessage::kSend);
  const std::string no_response = WebMessageText(WebMessage::kNoResponse);
  const std::string read = WebMessageText(WebMessage::kRead);
  const std::string page3 = ChapterPage(kHostileChapter);
  const std::string head3 =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page3.size()) + "\r\n";
  const std::string slow_text(10 * 1024, 'z');
  const std::string odd_set_page =
      ChapterPage(ChapterTitle(3), ChapterText(3), "x-no-such-charset");

  return {
      {"closed mid-body",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<h1>Half");
       },
       read, ""},
      {"chunked body closed mid-chunk",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(
             c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n<h1>Half");
       },
       read, ""},
      {"chunk size that is no number",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(
             c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n<h1>x</h1>\r\n0\r\n\r\n");
       },
       read, ""},
      {"headers, then silence",
       [](Connection& c, const HttpRequest&) {
         c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<h1>Half");
         return WaitForClientToLeave(c);
       },
       read, "", 1, 1.0, 4.0},
      {"no answer at all",
       [](Connection& c, const HttpRequest&) { return WaitForClientToLeave(c); },
       no_response, "", 1, 1.0, 4.0},
      // A reused connection that dies without an answer may only have timed
      // out at the server, so the client sends the request once more on a
      // fresh one.
      {"closed before the headers",
       [](Connection&, const HttpRequest&) { return false; }, no_response, "", 2},
      {"half a status line, then closed",
       [](Connection& c, const HttpRequest&) { return ReplyAndClose(c, "HTTP/1.1 20"); },
       no_response, "", 2},
      {"headers cut off before their end",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nX-A");
       },
       no_response, ""},
      {"not HTTP at all",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(c, "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
       },
       no_response, ""},
      {"redirect loop",
       [](Connection& c, const HttpRequest&) {
         return Reply(c, "HTTP/1.1 302 Found\r\nLocation: /b/3.html\r\nContent-Length: 0\r\n\r\n");
       },
       no_response, "", 11},
      {"header line beyond the client's limit",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(c, "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(200 * 1024, 'h') +
                                     "\r\nContent-Length: 2\r\n\r\nhi");
       },
       no_response, ""},
      {"slow but steady body",
       [slow_text](Connection& c, const HttpRequest&) {
         std::string page = ChapterPage(ChapterTitle(3), slow_text);
         if (!c.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                      "\r\n\r\n")) {
           return false;
         }
         for (size_t at = 0; at < page.size(); at += 1024) {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           if (!c.Write(std::string_view(page).substr(at, 1024))) return false;
         }
         return true;
       },
       "", Entry(3, ChapterTitle(3), slow_text), 1, 3.0},
      {"zero-byte body",
       [](Connection& c, const HttpRequest&) {
         return Reply(c, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
       },
       // An empty page cuts no text: a failed chapter, fetched again by an update.
       GbkFrom("没有截出正文"), ""},
      {"empty body closed without a length",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
       },
       // An empty page cuts no text: a failed chapter, fetched again by an update.
       GbkFrom("没有截出正文"), ""},
      {"gzip nobody asked for",
       [page3](Connection& c, const HttpRequest&) {
         std::string body = Gzip(page3);
         return Reply(c, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
       },
       // The page text ends at the first zero byte of the gzip header.
       // An empty page cuts no text: a failed chapter, fetched again by an update.
       GbkFrom("没有截出正文"), ""},
      {"unknown character set",
       [odd_set_page](Connection& c, const HttpRequest&) {
         return Reply(c, FormatResponse({200, "OK",
                                         "Content-Type: text/html; charset=x-no-such\r\n",
                                         odd_set_page}));
       },
       "", Entry(3)},
      {"header lines of 64 KB",
       [page3](Connection& c, const HttpRequest&) {
         std::string big(64 * 1024, 'v');
         return Reply(c, FormatResponse({200, "OK",
                                         "X-Big: " + big + "\r\nSet-Cookie: s=" + big +
                                             "; path=/\r\n",
                                         page3}));
       },
       "", Entry(3)},
      {"body longer than its length, posing as the next answer",
       [head3, page3](Connection& c, const HttpRequest&) {
         return Reply(c, head3 + "\r\n" + page3 +
                             "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nEVIL!");
       },
       "", Entry(3)},
      {"header lines ending in a bare LF",
       [page3](Connection& c, const HttpRequest&) {
         return Reply(c, "HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Length: " +
                             std::to_string(page3.size()) + "\n\n" + page3);
       },
       "", Entry(3)},
      // The client refuses such a header block outright.
      {"zero byte inside a header line",
       [head3, page3](Connection& c, const HttpRequest&) {
         return Reply(c, head3 + std::string("X-Odd: a\0b\r\n\r\n", 13) + page3);
       },
       no_response, ""},
      {"status line with an odd code",
       [page3](Connection& c, const HttpRequest&) {
         return Reply(c, FormatResponse({999, "Whatever", "", page3}));
       },
       GbkFrom("服务器返回状态码 999"), ""},
  };
}

// The file of a run in which only the bad chapter may differ.
std::string ExpectedFile(const std::string& badEntry) {
  std::string file;
  for (int n = 1; n <= kChapters; ++n) {
    file += n == kHostileChapter ? badEntry : Entry(n);
  }
  return file;
}

TEST(HostileServerTest, BadChapterFailsAloneAndEverythingElseIsWritten) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    HostileSite site(c.behaviour, 1000);
    ScopedTempDir dir;
    FixedRuleSource fields(Rule(site.Url("/b/")));
    RecordingStatus status;
    Clock::time_point start = Clock::now();
    WorkerResult result = DownloadWorker(fields, status, Options(dir, 0));
    double seconds = SecondsSince(start);

    const bool fails = !c.failure.empty();
    EXPECT_EQ(result.chapters, kChapters);
    EXPECT_EQ(result.failedChapters, fails ? 1 : 0);
    EXPECT_EQ(result.outcome,
              fails ? WorkerResult::Outcome::kSomeFailed : WorkerResult::Outcome::kDone);
    EXPECT_EQ(result.status, fails ? GbkFrom("完毕，1章失败") : GbkFrom("完毕"));
    ASSERT_EQ(status.chapters.size(), static_cast<size_t>(kChapters));
    EXPECT_EQ(status.chapters[kHostileChapter - 1].failed(), fails);
    EXPECT_EQ(FailureText(status.chapters[kHostileChapter - 1].failure), c.failure);
    for (int n = 1; n <= kChapters; ++n) {
      if (n != kHostileChapter) {
        EXPECT_FALSE(status.chapters[n - 1].failed()) << n;
      }
    }
    EXPECT_EQ(ReadBytes(dir / "风云录.txt"),
              ExpectedFile(fails ? Entry(kHostileChapter, "", "") : c.entry));
    EXPECT_EQ(site.HostileRequests(), c.requestsPerTry);
    EXPECT_GE(seconds, c.minSeconds);
    EXPECT_LT(seconds, c.maxSeconds);
  }
}

// A failure that happens once is not the chapter's last word: with one more
// try the chapter comes through whole.
TEST(HostileServerTest, TransportFailuresAreTriedAgain) {
  for (const HostileCase& c : HostileCases()) {
    if (c.failure.empty() || c.failure[0] != '7') continue;  // only transport failures
    SCOPED_TRACE(c.name);
    HostileSite site(c.behaviour, c.requestsPerTry);
    ScopedTempDir dir;
    FixedRuleSource fields(Rule(site.Url("/b/")));
    RecordingStatus status;
    WorkerResult result = DownloadWorker(fields, status, Options(dir, 1));
    EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
    EXPECT_EQ(result.failedChapters, 0);
    EXPECT_EQ(ReadBytes(dir / "风云录.txt"), ExpectedFile(Entry(kHostileChapter)));
  }
}

// When the catalog page itself cannot be had, nothing is written and the
// status names the reason.
TEST(HostileServerTest, CatalogThatCannotBeFetched) {
  const struct {
    const char* name;
    Behaviour behaviour;
    WebMessage message;
  } cases[] = {
      {"closed before the headers", [](Connection&, const HttpRequest&) { return false; },
       WebMessage::kNoResponse},
      {"no answer at all",
       [](Connection& c, const HttpRequest&) { return WaitForClientToLeave(c); },
       WebMessage::kNoResponse},
      {"closed mid-body",
       [](Connection& c, const HttpRequest&) {
         return ReplyAndClose(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<ul><a href=");
       },
       WebMessage::kRead},
      {"redirect loop",
       [](Connection& c, const HttpRequest&) {
         return Reply(c, "HTTP/1.1 301 Moved\r\nLocation: /b/\r\nContent-Length: 0\r\n\r\n");
       },
       WebMessage::kNoResponse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostileSite site(nullptr, 0, "", c.behaviour);
    ScopedTempDir dir;
    FixedRuleSource fields(Rule(site.Url("/b/")));
    RecordingStatus status;
    WorkerResult result = DownloadWorker(fields, status, Options(dir, 0));
    EXPECT_EQ(result.outcome, WorkerResult::Outcome::kCatalogFailed);
    EXPECT_EQ(result.status, GbkFrom("目录页获取失败：") + WebMessageText(c.message));
    EXPECT_EQ(status.statuses, std::vector<std::string>{result.status});
    EXPECT_TRUE(result.outputFile.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// The body the server sent, compressed without being asked, reaches the
// caller as it came.
TEST(HostileServerTest, UnaskedGzipIsHandedOverUndecoded) {
  const std::string body = Gzip(ChapterPage(1));
  HostileSite site(
      [&](Connection& c, const HttpRequest&) {
        return Reply(c, "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
      },
      1);
  std::string status, received;
  std::string page = WebRequest({.url = site.Url(kHostileTarget), .statusText = &status,
                                 .responseBody = &received});
  EXPECT_EQ(status, "200 OK");
  EXPECT_EQ(received, body);
  EXPECT_EQ(page, body.substr(0, body.find('\0')));
}

// Peak resident memory of the process so far, in MB.
long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// GBK text of about `bytes` bytes: Chinese and ASCII lines.
std::string LongText(size_t bytes, char tag) {
  const std::string line = GbkFrom("天地玄黄，宇宙洪荒。") + std::string(20, tag) + "\r\n";
  std::string text;
  text.reserve(bytes + line.size());
  while (text.size() < bytes) text += line;
  return text;
}

TEST(HostileServerTest, VeryLargePages) {
  // A 20 MB catalog whose chapter list spreads over the whole page, and a
  // 5 MB chapter.
  const std::string filler = "<li>" + LongText(4 * 1024 * 1024, 'f') + "</li>";
  const std::string catalog = Catalog(kChapters, filler);
  ASSERT_GT(catalog.size(), 20u * 1024 * 1024);
  const std::string big_text = LongText(5 * 1024 * 1024, 'c');
  const std::string big_page = ChapterPage(ChapterTitle(3), big_text);
  HostileSite site([&](Connection& c, const HttpRequest&) {
                     return Reply(c, FormatResponse({200, "OK", "", big_page}));
                   },
                   1, catalog);
  ScopedTempDir dir;
  FixedRuleSource fields(Rule(site.Url("/b/")));
  RecordingStatus status;
  Clock::time_point start = Clock::now();
  WorkerResult result = DownloadWorker(fields, status, Options(dir, 0));
  double seconds = SecondsSince(start);
  EXPECT_EQ(result.outcome, WorkerResult::Outcome::kDone);
  EXPECT_EQ(result.chapters, kChapters);
  EXPECT_TRUE(ReadBytes(dir / "风云录.txt") == ExpectedFile(Entry(3, ChapterTitle(3), big_text)));
  RecordProperty("seconds", std::to_string(seconds));
  RecordProperty("peak_megabytes", std::to_string(PeakMegabytes()));
  std::printf("20 MB catalog + 5 MB chapter: %.2f s, peak RSS of the test process %ld MB\n",
              seconds, PeakMegabytes());
}

// A gzip member holding `data` in stored (uncompressed) deflate blocks.
std::string Gzip(std::string_view data) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  crc ^= 0xFFFFFFFFu;
  auto little_endian = [](std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  std::string out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
  size_t at = 0;
  do {
    size_t length = std::min<size_t>(data.size() - at, 65535);
    bool last = at + length == data.size();
    out.push_back(last ? 1 : 0);
    little_endian(&out, static_cast<uint32_t>(length), 2);
    little_endian(&out, static_cast<uint32_t>(~length & 0xFFFF), 2);
    out.append(data.substr(at, length));
    at += length;
  } while (at < data.size());
  little_endian(&out, crc, 4);
  little_endian(&out, static_cast<uint32_t>(data.size()), 4);
  return out;
}

}  // namespace
}  // namespace marrowleaf
