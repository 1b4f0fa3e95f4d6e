// A loopback HTTP server for tests: it listens on 127.0.0.1 on a free port,
// records every request it reads, and answers as the test's handler says,
// byte for byte. Each connection runs on its own thread.
#ifndef MARROWLEAF_TESTS_SUPPORT_TEST_SERVER_H_
#define MARROWLEAF_TESTS_SUPPORT_TEST_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace marrowleaf::test {

struct HttpRequest {
  std::string raw;      // request line, headers and body exactly as received
  std::string method;   // "GET"
  std::string target;   // "/path?query"
  std::string head;     // request line and header lines, CR LF each, no blank line
  std::string body;
  // Value of the first header named `name` (any letter case), or "".
  std::string Header(std::string_view name) const;
};

class TestServer;

class Connection {
 public:
  Connection(int fd, TestServer* server) : fd_(fd), server_(server) {}
  // Reads one request (head up to the blank line, then Content-Length body
  // bytes). False when the peer closed first. The request is recorded.
  bool ReadRequest(HttpRequest* request);
  // Writes all bytes; false when the peer is gone.
  bool Write(std::string_view bytes);
  // Closes the socket now (a later Write fails).
  void Close();
  int fd() const { return fd_; }

 private:
  int fd_;
  TestServer* server_;
  std::string pending_;
};

class TestServer {
 public:
  using Handler = std::function<void(Connection&)>;
  // Listens on `address`:`port` (a loopback address: 127.0.0.2 is another
  // host to the program), or on a free port when `port` is 0. Throws
  // std::runtime_error when the port cannot be had.
  explicit TestServer(Handler handler, uint16_t port = 0, std::string address = "127.0.0.1");
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://ADDRESS:PORT" + path.
  std::string Url(std::string_view path = "/") const;
  std::vector<HttpRequest> Requests() const;
  // Connections accepted so far, and the most that were open at once.
  int ConnectionCount() const { return connections_.load(); }
  int PeakConnections() const { return peak_open_.load(); }
  // Waits (up to `timeout`) until the connections of earlier clients are
  // seen closed, then counts the peak afresh. The server notices a close
  // only when its thread reads it, so a client that starts at once after
  // another may otherwise find its predecessor's connections still counted.
  // False when some stayed open.
  bool RestartPeakWhenIdle(std::chrono::milliseconds timeout);

 private:
  friend class Connection;
  void Record(const HttpRequest& request);
  void AcceptLoop();

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string address_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> open_{0};
  std::atomic<int> peak_open_{0};
  std::thread accept_thread_;
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

// One reply of a scripted site.
struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string headers;  // extra header lines, each ending in CR LF
  std::string body;
};

// "HTTP/1.1 <status> <reason>\r\n" + headers + "Content-Length: n\r\n\r\n" + body.
std::string FormatResponse(const Response& response);

// A handler that answers every request of a keep-alive connection with
// route(request), or 404 when route gives nothing.
TestServer::Handler SiteHandler(
    std::function<std::optional<Response>(const HttpRequest&)> route);

// A handler that serves fixed pages by request target; anything else is 404.
TestServer::Handler StaticSite(std::map<std::string, Response> pages);

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_TEST_SERVER_H_
