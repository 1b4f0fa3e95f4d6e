// Real servers for tests, run in the foreground for the life of one object:
// tinyproxy with Basic authentication and nginx over TLS with a throwaway
// test CA. Everything listens on 127.0.0.1 only, on a port free at start,
// and every file (configuration, logs, pid, certificates) lives in a
// temporary folder that goes with the object.
#ifndef MARROWLEAF_TESTS_SUPPORT_SERVICE_PROCESS_H_
#define MARROWLEAF_TESTS_SUPPORT_SERVICE_PROCESS_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scoped_temp_dir.h"

namespace marrowleaf::test {

// A port on 127.0.0.1 that nobody listened on a moment ago.
uint16_t FreeLoopbackPort();

// A program started with `argv` (argv[0] a path), its output going to `log`.
// The constructor waits up to 10 s until 127.0.0.1:`port` accepts a
// connection; ready() says whether it did. The destructor sends SIGTERM,
// then SIGKILL after 2 s, and reaps the process.
class ServiceProcess {
 public:
  ServiceProcess(const std::vector<std::string>& argv, uint16_t port,
                 const std::filesystem::path& log);
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A CA and a server certificate it signed for 127.0.0.1 and localhost,
// made with the openssl command; PEM files.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

// Makes the certificates in `dir`. False (with the reason in *error) when
// the openssl command fails.
bool MakeTestCertificates(const std::filesystem::path& dir, TestCertificates* out,
                          std::string* error);

// tinyproxy on 127.0.0.1 that lets in only `user` with `password` (Basic).
class TinyProxy {
 public:
  TinyProxy(const std::string& user, const std::string& password);
  ~TinyProxy();
  bool ready() const { return process_ && process_->ready(); }
  uint16_t port() const { return port_; }
  // "127.0.0.1:PORT", as WebRequest's proxyAddress.
  std::string Address() const;
  // What the proxy logged so far (requests it saw, refusals).
  std::string Log() const;

 private:
  ScopedTempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

// nginx serving fixed files over HTTPS with `certificates`. HTTP/2 is
// offered, as on most real sites. `files` maps a path such as "/a.html" to
// its bytes.
class TlsSite {
 public:
  TlsSite(const TestCertificates& certificates, const std::map<std::string, std::string>& files);
  ~TlsSite();
  bool ready() const { return process_ && process_->ready(); }
  uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path = "/") const;
  // The access log: one line per request, with its request line, status
  // and the connection's serial number and request count.
  std::string AccessLog() const;

 private:
  ScopedTempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_SERVICE_PROCESS_H_
