/*
 * Implements the loopback server: the constructor binds and listens, then starts an accept thread,
 * and each accepted socket gets its own worker thread that wraps it in a Connection and runs the
 * handler. Connection::ReadRequest keeps unread bytes in pending_, so requests sent back to back
 * on one keep-alive connection are split at their blank line and Content-Length, and each is
 * passed to TestServer::Record under the shared mutex. The destructor wakes accept, then shuts the
 * still-open connections so blocked handlers return and their threads can be joined.
 */
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace marrowleaf::test {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Scanning starts after the first CR LF, so the request line is never read as a header; each line
// splits at its first colon and only spaces are stripped from the value. Example: head "GET /
// HTTP/1.1\r\nHost: a\r\n" with name "host" gives "a".
std::string HttpRequest::Header(std::string_view name) const {
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    if (end == std::string::npos) end = head.size();
    std::string_view line(head.data() + start, end - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos &&
        EqualsIgnoreCase(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end;
  }
  return "";
}

bool Connection::ReadRequest(HttpRequest* request) {
  char buffer[65536];
  size_t head_end;
  // Bytes past the blank line stay in pending_ for the body or the next request on the same
  // connection.
  while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  HttpRequest r;
  // head keeps the last header line's CR LF but not the blank line, so Header's loop ends exactly
  // at head's end.
  r.head = pending_.substr(0, head_end + 2);
  size_t line_end = r.head.find("\r\n");
  std::string line = r.head.substr(0, line_end);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
  if (sp1 != std::string::npos) {
    r.method = line.substr(0, sp1);
    r.target = line.substr(sp1 + 1, (sp2 == std::string::npos ? line.size() : sp2) - sp1 - 1);
  }
  size_t length = 0;
  std::string content_length = r.Header("Content-Length");
  if (!content_length.empty()) length = std::stoul(content_length);
  // Example: head_end 30 and Content-Length 5 give 30 + 4 + 5 = 39 bytes for this request.
  size_t total = head_end + 4 + length;
  while (pending_.size() < total) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  r.body = pending_.substr(head_end + 4, length);
  r.raw = pending_.substr(0, total);
  // Only this request's bytes are dropped; a following pipelined request stays for the next call.
  pending_.erase(0, total);
  server_->Record(r);
  *request = std::move(r);
  return true;
}

bool Connection::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the test program; a partial send loops on the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Connection::Close() {
  // shutdown, not close: the worker thread still owns and closes the descriptor, and a recv
  // blocked on it returns 0.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

TestServer::TestServer(Handler handler, uint16_t port, std::string host)
    : handler_(std::move(handler)), address_(std::move(host)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1) {
    ::close(listen_fd_);
    throw std::runtime_error("bad address " + address_);
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  // With port 0 the kernel chose the port; reading it back is what Url and port() report.
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, so the loop sees every field already set.
  accept_thread_ = std::thread([this] { AcceptLoop(); });
}

TestServer::~TestServer() {
  // Set before the shutdown so the woken accept returns instead of retrying.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  ::close(listen_fd_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes handlers blocked in recv; without it the joins below could wait forever on an idle
    // client.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) t.join();
}

void TestServer::AcceptLoop() {
  while (!stopping_) {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ++connections_;
    // Raises peak_open_ to open unless another thread already stored more; a failed
    // compare_exchange_weak reloads peak and retries.
    int open = ++open_;
    for (int peak = peak_open_.load(); open > peak && !peak_open_.compare_exchange_weak(peak, open);) {
    }
    // The fd is listed under the lock before its thread starts, and the worker removes it before
    // closing, so the destructor never shuts a closed or reused descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      Connection connection(fd, this);
      handler_(connection);
      {
        std::lock_guard<std::mutex> inner(mutex_);
        std::erase(open_fds_, fd);
      }
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      // Counted down only after close, so RestartPeakWhenIdle sees zero only when the sockets are
      // really gone.
      --open_;
    });
  }
}

bool TestServer::RestartPeakWhenIdle(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // Polls every 2 ms until no connection thread remains or the deadline passes.
  while (open_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  peak_open_ = 0;
  return true;
}

std::string TestServer::Url(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> TestServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TestServer::Record(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
}

// Content-Length always comes from the body size; headers must end each line with CR LF.
std::string FormatResponse(const Response& response) {
  return "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason +
         "\r\n" + response.headers +
         "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n" +
         response.body;
}

TestServer::Handler SiteHandler(
    std::function<std::optional<Response>(const HttpRequest&)> route) {
  return [route = std::move(route)](Connection& connection) {
    HttpRequest request;
    while (connection.ReadRequest(&request)) {
      std::optional<Response> response = route(request);
      if (!response) response = Response{404, "Not Found", "", "<html>not found</html>"};
      if (request.method == "HEAD") {
        std::string head = FormatResponse(*response);
        // HEAD gets the same status and Content-Length as GET, with the body bytes cut off.
        head.resize(head.size() - response->body.size());
        if (!connection.Write(head)) return;
      } else if (!connection.Write(FormatResponse(*response))) {
        return;
      }
    }
  };
}

TestServer::Handler StaticSite(std::map<std::string, Response> pages) {
  return SiteHandler([pages = std::move(pages)](const HttpRequest& request)
                         -> std::optional<Response> {
    // The key must match the whole target, query string included.
    auto it = pages.find(request.target);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace marrowleaf::test
