// WebRequest against servers that would otherwise cost unbounded memory or
// time, or lead a secure fetch onto plain http: a body without end, a
// response that trickles in, a redirect from https to http, and memory that
// runs out in the middle of a transfer.
#include "web/web_request.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/service_process.h"
#include "tests/support/test_server.h"

// Allocations on a thread that armed this limit fail from that size up, so
// a test can make memory run out inside one transfer. Every plain form of
// new and delete is replaced, so they stay one matching family (which the
// compiler cannot see, hence the pragma).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
thread_local size_t fail_allocations_from = 0;  // 0: never fail

void* Allocate(size_t size) {
  if (fail_allocations_from != 0 && size >= fail_allocations_from) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace marrowleaf {
namespace {

using test::Connection;
using test::HttpRequest;
using test::ScopedTempDir;
using test::ServiceProcess;
using test::TestCertificates;
using test::TestServer;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Everything a call can write, preset so that untouched outputs show.
struct Outputs {
  std::string status = "before", headers = "before", body = "before", body_failure = "before",
              location = "before";
  std::optional<WebMessage> failure = WebMessage::kNoPlatform;
  bool refused_downgrade = true;

  WebRequestParams Params(std::string url) {
    WebRequestParams params{.url = std::move(url), .responseHeaders = &headers,
                            .redirectLocation = &location, .statusText = &status,
                            .responseBody = &body};
    params.bodyFailure = &body_failure;
    params.failure = &failure;
    params.refusedDowngrade = &refused_downgrade;
    return params;
  }
};

// Writes `head`, then `piece` over and over until `limit` bytes of pieces
// are out or the client has gone.
TestServer::Handler Flood(std::string head, std::string piece, size_t limit) {
  return [head, piece, limit](Connection& c) {
    HttpRequest request;
    if (!c.ReadRequest(&request) || !c.Write(head)) return;
    for (size_t sent = 0; sent < limit && c.Write(piece); sent += piece.size()) {
    }
  };
}

std::string Chunk(const std::string& data) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

// Peak resident memory, from a mark the test can reset.
bool ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

long PeakMemoryKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// A body beyond the limit ends the transfer there: the page fails with
// 713, nothing of it is handed over, and what was held is given back.
TEST(WebRequestLimitsTest, BodyBeyondTheLimitFailsAndIsDropped) {
  const std::string piece(64 * 1024, 'x');
  const struct {
    const char* name;
    std::string head;
    std::string piece;
    size_t max_body_bytes;
    size_t server_sends;
    long max_growth_mb;
  } cases[] = {
      {"endless chunked body, small limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Chunk(piece), 1 << 20,
       size_t{64} << 20, 40},
      {"long body of declared length, small limit",
       "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n", piece, 3 << 20,
       size_t{64} << 20, 40},
      {"redirect whose body never ends, small limit",
       "HTTP/1.1 302 Found\r\nLocation: /next\r\nTransfer-Encoding: chunked\r\n\r\n",
       Chunk(piece), 1 << 20, size_t{64} << 20, 40},
      {"body without end or length, default limit",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", piece, 0, size_t{300} << 20, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(Flood(c.head, c.piece, c.server_sends));
    Outputs out;
    WebRequestParams params = out.Params(server.Url("/"));
    params.maxBodyBytes = c.max_body_bytes;
    const bool measured = ResetPeakMemory();
    const long before = PeakMemoryKilobytes();
    Clock::time_point start = Clock::now();
    std::string page = WebRequest(params);
    const double seconds = SecondsSince(start);
    const long growth_mb = (PeakMemoryKilobytes() - before) / 1024;

    EXPECT_EQ(page, "");
    EXPECT_EQ(out.status, WebMessageText(WebMessage::kRead));
    EXPECT_EQ(out.body_failure, WebMessageText(WebMessage::kRead));
    EXPECT_EQ(out.failure, WebMessage::kRead);
    EXPECT_EQ(out.body, "before");
    EXPECT_EQ(out.headers, "before");
    EXPECT_FALSE(out.refused_downgrade);
    EXPECT_LT(seconds, 10.0);
    if (measured) {
      EXPECT_LT(growth_mb, c.max_growth_mb);
    }
    std::printf("%s: %.2f s, peak memory grew by %ld MB\n", c.name, seconds, growth_mb);
  }
}

// Up to the limit, a body comes through whole, byte for byte, however many
// blocks it was gathered in.
TEST(WebRequestLimitsTest, BodyUpToTheLimitComesThroughWhole) {
  const size_t limit = (size_t{3} << 20) + 5;
  std::string body(limit, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: ";
  TestServer server([&](Connection& c) {
    HttpRequest request;
    while (c.ReadRequest(&request)) {
      size_t size = request.target == "/over" ? limit + 1 : limit;
      std::string reply = head + std::to_string(size) + "\r\n\r\n" + body;
      if (size > limit) reply += 'z';
      if (!c.Write(reply)) return;
    }
  });
  Outputs out;
  WebRequestParams params = out.Params(server.Url("/exact"));
  params.maxBodyBytes = limit;
  EXPECT_TRUE(WebRequest(params) == body);
  EXPECT_TRUE(out.body == body);
  EXPECT_EQ(out.status, "200 OK");
  EXPECT_EQ(out.failure, std::nullopt);
  EXPECT_EQ(out.body_failure, "before");

  params.url = server.Url("/over");
  EXPECT_EQ(WebRequest(params), "");
  EXPECT_EQ(out.failure, WebMessage::kRead);
  EXPECT_EQ(out.status, WebMessageText(WebMessage::kRead));
}

// A response that keeps arriving, but slower than 1 KiB/s over a whole
// time-out, fails with 712 instead of holding the download for good.
TEST(WebRequestLimitsTest, TricklingResponseFailsWithNoResponse) {
  auto trickle = [](std::string head, std::string drop, std::chrono::milliseconds pause) {
    return [head, drop, pause](Connection& c) {
      HttpRequest request;
      if (!c.ReadRequest(&request) || !c.Write(head)) return;
      for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(pause);
        if (!c.Write(drop)) return;
      }
    };
  };
  using std::chrono::milliseconds;
  const struct {
    const char* name;
    TestServer::Handler handler;
    int timeout_seconds;
    double max_seconds;
  } cases[] = {
      {"one byte every half second, time-out 5 s",
       trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", milliseconds(500)), 5,
       8.0},
      {"250 bytes a second, time-out 1 s",
       trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100, 'x'),
               milliseconds(400)),
       1, 3.5},
      {"header lines one by one",
       trickle("HTTP/1.1 200 OK\r\n", "X-Drip: 1\r\n", milliseconds(200)), 1, 3.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server(c.handler);
    Outputs out;
    WebRequestParams params = out.Params(server.Url("/"));
    params.timeoutSeconds = c.timeout_seconds;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(WebRequest(params), "");
    const double seconds = SecondsSince(start);
    EXPECT_EQ(out.status, WebMessageText(WebMessage::kNoResponse));
    EXPECT_EQ(out.failure, WebMessage::kNoResponse);
    EXPECT_EQ(out.headers, "before");
    EXPECT_EQ(out.body, "before");
    EXPECT_EQ(out.body_failure, "before");
    EXPECT_GE(seconds, c.timeout_seconds);
    EXPECT_LT(seconds, c.max_seconds);
  }
}

// Memory that runs out inside a transfer ends it with 713; no exception
// leaves WebRequest or crosses libcurl, and the next call works.
TEST(WebRequestLimitsTest, MemoryRunningOutInATransferFailsTheRead) {
  const std::string body(2 << 20, 'm');
  TestServer server(test::StaticSite({{"/", {200, "OK", "", body}}}));
  Outputs out;
  WebRequestParams params = out.Params(server.Url("/"));
  std::string page = "before";
  fail_allocations_from = 256 * 1024;
  EXPECT_NO_THROW(page = WebRequest(params));
  fail_allocations_from = 0;
  EXPECT_EQ(page, "");
  EXPECT_EQ(out.status, WebMessageText(WebMessage::kRead));
  EXPECT_EQ(out.failure, WebMessage::kRead);
  EXPECT_EQ(out.body_failure, WebMessageText(WebMessage::kRead));
  EXPECT_EQ(out.body, "before");

  EXPECT_TRUE(WebRequest(params) == body);
  EXPECT_EQ(out.failure, std::nullopt);
}

// Trusts `file`'s CA for the life of the object through SSL_CERT_FILE,
// then puts back what the variable held.
class TrustedCa {
 public:
  explicit TrustedCa(const std::filesystem::path& file) {
    if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~TrustedCa() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }
  TrustedCa(const TrustedCa&) = delete;
  TrustedCa& operator=(const TrustedCa&) = delete;

 private:
  std::optional<std::string> old_;
};

// An https server (openssl s_server with a throwaway CA) whose answers are
// files holding whole HTTP responses, and a plain http server that records
// whether anything reached it.
class DowngradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(test::MakeTestCertificates(dir_.path(), &certificates_, &error)) << error;
    plain_.emplace(test::StaticSite({{"/plain", {200, "OK", "", "over plain http"}}}));
    tls_port_ = test::FreeLoopbackPort();
    const std::string plain = plain_->Url("/plain");
    Answer("to-http", "302 Found", "Location: " + plain + "\r\n", "moved");
    Answer("to-http-upper-case", "301 Moved",
           "Location: HTTP://127.0.0.1:" + std::to_string(plain_->port()) + "/plain\r\n", "");
    Answer("to-https", "302 Found", "Location: /page\r\n", "");
    Answer("page", "200 OK", "", "secure page");
    const std::string command =
        "cd '" + dir_.path().string() + "' && exec /usr/bin/openssl s_server -quiet -HTTP" +
        " -accept 127.0.0.1:" + std::to_string(tls_port_) + " -cert '" +
        certificates_.cert_file.string() + "' -key '" + certificates_.key_file.string() + "'";
    server_.emplace(std::vector<std::string>{"/bin/sh", "-c", command}, tls_port_,
                    dir_.path() / "s_server.log");
    ASSERT_TRUE(server_->ready()) << "openssl s_server did not start";
    trust_.emplace(certificates_.ca_file);
  }

  void Answer(const std::string& name, const std::string& status, const std::string& headers,
              const std::string& body) {
    std::ofstream(dir_.path() / name, std::ios::binary)
        << "HTTP/1.1 " << status << "\r\n"
        << headers << "Content-Length: " << body.size() << "\r\nConnection: close\r\n\r\n"
        << body;
  }

  std::string Secure(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(tls_port_) + "/" + name;
  }

  ScopedTempDir dir_;
  TestCertificates certificates_;
  std::optional<TestServer> plain_;
  uint16_t tls_port_ = 0;
  std::optional<ServiceProcess> server_;
  std::optional<TrustedCa> trust_;
};

TEST_F(DowngradeTest, RedirectFromHttpsToHttpIsTheFinalResponse) {
  const std::string plain = plain_->Url("/plain");
  const struct {
    const char* name;
    std::string url;
    std::string status;
    std::string location;
  } cases[] = {
      {"https to http", Secure("to-http"), "302 Found", plain},
      {"scheme in capitals", Secure("to-http-upper-case"), "301 Moved",
       "HTTP://127.0.0.1:" + std::to_string(plain_->port()) + "/plain"},
      // An http start is free to go to https, but not back again.
      {"http to https to http", "", "302 Found", plain},
  };
  TestServer start(test::StaticSite(
      {{"/start", {302, "Found", "Location: " + Secure("to-http") + "\r\n", ""}}}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outputs out;
    EXPECT_EQ(WebRequest(out.Params(c.url.empty() ? start.Url("/start") : c.url)), "");
    EXPECT_TRUE(out.refused_downgrade);
    EXPECT_EQ(out.failure, std::nullopt);
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(out.location, c.location);
    EXPECT_TRUE(out.headers.starts_with("HTTP/1.1 " + c.status + "\r\n")) << out.headers;
    EXPECT_EQ(out.body, "");
    EXPECT_EQ(out.body_failure, "before");
  }
  EXPECT_TRUE(plain_->Requests().empty());
}

TEST_F(DowngradeTest, OtherRedirectsAreUnchanged) {
  // From https to https is followed.
  Outputs out;
  EXPECT_EQ(WebRequest(out.Params(Secure("to-https"))), "secure page");
  EXPECT_EQ(out.status, "200 OK");
  EXPECT_FALSE(out.refused_downgrade);

  // Not following at all is the caller's choice, not a refusal.
  WebRequestParams params = out.Params(Secure("to-http"));
  params.noRedirect = true;
  EXPECT_EQ(WebRequest(params), "moved");
  EXPECT_EQ(out.status, "302 Found");
  EXPECT_FALSE(out.refused_downgrade);
  EXPECT_TRUE(plain_->Requests().empty());
}

}  // namespace
}  // namespace marrowleaf
