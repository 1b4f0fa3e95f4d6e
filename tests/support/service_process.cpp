/*
 * Runs helper programs for tests (tinyproxy, nginx and the openssl command) as child processes
 * whose stdout and stderr go to a log file. ServiceProcess spawns a server, then polls until its
 * loopback port accepts a connection or the child exits. On destruction it stops the server with
 * SIGTERM, then SIGKILL. TinyProxy and TlsSite each write a configuration into their own temporary
 * folder for a freshly probed port, and retry up to kStartAttempts times when the server does not
 * come up. MakeTestCertificates runs three openssl commands in order: the CA, the server key with
 * its request, then the signing.
 */
#include "tests/support/service_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// Passed to posix_spawn so each child inherits the test's environment.
extern char** environ;

namespace marrowleaf::test {

namespace {

using Clock = std::chrono::steady_clock;

// Starts argv with stdout and stderr appended to `log`; -1 on failure.
pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  // The actions run in the child in this order. fd 1 opens the log in append mode, so output from
  // retries and from successive commands piles up in one file. Then fd 2 becomes a copy of fd 1,
  // so both streams share that file.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // stdin comes from /dev/null so a child never reads from the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // args[0] must be a full path, since posix_spawn does not search PATH. rc is an error number,
  // and pid is only meaningful when rc is 0.
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool Accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Runs a command to its end; true when it exits with 0.
bool Run(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  pid_t pid = Spawn(argv, log);
  if (pid < 0) return false;
  int status = 0;
  // Retries waitpid when a signal interrupts it, so the child is always reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal counts as a failure, the same as a non-zero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // Creates missing parent folders, e.g. www/sub for a TlsSite file "/sub/a.html".
  std::filesystem::create_directories(path.parent_path());
  WriteBytes(path, bytes);
}

constexpr int kStartAttempts = 3;

}  // namespace

// Binding to port 0 makes the kernel choose a free port, which getsockname reads back. Closing the
// socket frees the port again, but another process can take it before the server binds, which is
// why the servers retry with a new port.
uint16_t FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

ServiceProcess::ServiceProcess(const std::vector<std::string>& argv, uint16_t port,
                               const std::filesystem::path& log) {
  pid_ = Spawn(argv, log);
  if (pid_ < 0) return;
  // Polls every 20 ms for at most 10 s.
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid returns the pid only once the child has ended. Checking this before
    // the probe stops a dead child from costing the full ten seconds.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // exited: the port was taken, or the configuration is bad
      return;
    }
    if (Accepts(port)) {
      ready_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ServiceProcess::~ServiceProcess() {
  // Nothing to stop when the spawn failed or the child was already reaped.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child still runs.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool MakeTestCertificates(const std::filesystem::path& dir, TestCertificates* out,
                          std::string* error) {
  // All three openssl commands append to this one log; on failure its contents become *error.
  const std::filesystem::path log = dir / "openssl.log";
  const std::string ca_key = (dir / "ca.key").string();
  const std::string request = (dir / "server.csr").string();
  const std::filesystem::path extensions = dir / "server.ext";
  out->ca_file = dir / "ca.pem";
  out->cert_file = dir / "server.pem";
  out->key_file = dir / "server.key";
  WriteFile(extensions,
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
  // Shared options: a new P-256 EC key, with -nodes leaving the key file unencrypted.
  const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:prime256v1", "-nodes"};
  // A self-signed CA valid for 2 days, marked able to sign certificates.
  std::vector<std::string> make_ca = {"/usr/bin/openssl", "req", "-x509"};
  make_ca.insert(make_ca.end(), ec.begin(), ec.end());
  make_ca.insert(make_ca.end(),
                 {"-keyout", ca_key, "-out", out->ca_file.string(), "-days", "2", "-subj",
                  "/CN=Marrowleaf Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                  "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  std::vector<std::string> make_request = {"/usr/bin/openssl", "req"};
  make_request.insert(make_request.end(), ec.begin(), ec.end());
  make_request.insert(make_request.end(), {"-keyout", out->key_file.string(), "-out", request,
                                           "-subj", "/CN=127.0.0.1"});
  // The CA signs the request. -CAcreateserial creates the serial file it needs on first use.
  std::vector<std::string> sign = {"/usr/bin/openssl", "x509", "-req", "-in", request,
                                   "-CA", out->ca_file.string(), "-CAkey", ca_key,
                                   "-CAcreateserial", "-out", out->cert_file.string(),
                                   "-days", "2", "-extfile", extensions.string()};
  // && stops at the first failing command, so nothing is signed with a missing key.
  if (Run(make_ca, log) && Run(make_request, log) && Run(sign, log)) return true;
  *error = ReadBytes(log);
  return false;
}

TinyProxy::TinyProxy(const std::string& user, const std::string& password) {
  const std::filesystem::path config = dir_.path() / "tinyproxy.conf";
  // Each attempt takes a new port and rewrites the configuration. The loop stops as soon as a
  // server is ready.
  for (int attempt = 0; attempt < kStartAttempts && !ready(); ++attempt) {
    port_ = FreeLoopbackPort();
    WriteFile(config, "Port " + std::to_string(port_) +
                          "\n"
                          "Listen 127.0.0.1\n"
                          "Timeout 10\n"
                          "MaxClients 20\n"
                          "Allow 127.0.0.1\n"
                          "LogLevel Connect\n"
                          "LogFile \"" + (dir_.path() / "tinyproxy.log").string() + "\"\n"
                          "PidFile \"" + (dir_.path() / "tinyproxy.pid").string() + "\"\n"
                          "BasicAuth " + user + " " + password + "\n");
    // Resetting first stops and reaps the previous failed process. Otherwise make_unique would
    // start the new one while the old one still ran.
    process_.reset();
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config.string()}, port_,
        dir_.path() / "stdout.log");
  }
}

// Stops the server before dir_ removes the folder that holds its configuration and log.
TinyProxy::~TinyProxy() { process_.reset(); }

std::string TinyProxy::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::Log() const { return ReadBytes(dir_.path() / "tinyproxy.log"); }

TlsSite::TlsSite(const TestCertificates& certificates,
                 const std::map<std::string, std::string>& files) {
  const std::filesystem::path& d = dir_.path();
  // substr(1) drops the leading slash, so "/a.html" lands at www/a.html; appending an absolute
  // path would replace d entirely.
  for (const auto& [path, bytes] : files) WriteFile(d / "www" / path.substr(1), bytes);
  // nginx needs writable temp paths; they all point under this folder.
  std::filesystem::create_directories(d / "tmp");
  const std::filesystem::path config = d / "nginx.conf";
  for (int attempt = 0; attempt < kStartAttempts && !ready(); ++attempt) {
    port_ = FreeLoopbackPort();
    const std::string p = d.string();
    // daemon off and master_process off keep a single nginx process in the foreground, so the
    // spawned pid is the server and SIGTERM reaches it. The log format records the connection
    // serial, the request count on that connection and TLS session reuse.
    WriteFile(config,
              "daemon off;\n"
              "master_process off;\n"
              "worker_processes 1;\n"
              "pid " + p + "/nginx.pid;\n"
              "error_log " + p + "/error.log;\n"
              "events { worker_connections 64; }\n"
              "http {\n"
              "  log_format marrowleaf '$request $status c=$connection n=$connection_requests "
              "tls=$ssl_session_reused';\n"
              "  access_log " + p + "/access.log marrowleaf;\n"
              "  client_body_temp_path " + p + "/tmp/body;\n"
              "  proxy_temp_path " + p + "/tmp/proxy;\n"
              "  fastcgi_temp_path " + p + "/tmp/fastcgi;\n"
              "  uwsgi_temp_path " + p + "/tmp/uwsgi;\n"
              "  scgi_temp_path " + p + "/tmp/scgi;\n"
              "  default_type text/html;\n"
              "  server {\n"
              "    listen 127.0.0.1:" + std::to_string(port_) + " ssl http2;\n"
              "    ssl_certificate " + certificates.cert_file.string() + ";\n"
              "    ssl_certificate_key " + certificates.key_file.string() + ";\n"
              "    root " + p + "/www;\n"
              "  }\n"
              "}\n");
    process_.reset();
    // -p sets the prefix and -e the early error log, so even startup errors land in the folder.
    process_ = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", p, "-c", config.string(), "-e",
                                 p + "/error.log"},
        port_, d / "stdout.log");
  }
}

TlsSite::~TlsSite() { process_.reset(); }

std::string TlsSite::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TlsSite::AccessLog() const { return ReadBytes(dir_.path() / "access.log"); }

}  // namespace marrowleaf::test
