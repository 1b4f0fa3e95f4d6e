// WebRequest over real TLS (nginx with a throwaway CA) and through a real
// proxy (tinyproxy with Basic authentication).
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/scoped_temp_dir.h"
#include "tests/support/service_process.h"
#include "tests/support/test_server.h"
#include "tests/support/test_support.h"
#include "web/connection_cache.h"
#include "web/web_request.h"

namespace marrowleaf {
namespace {

using test::HttpRequest;
using test::Response;
using test::ScopedEnv;
using test::ScopedTempDir;
using test::StaticSite;
using test::TestCertificates;
using test::TestServer;
using test::TinyProxy;
using test::TlsSite;

// Both values are passed to TinyProxy, and they make up the only login that gets through.
constexpr char kProxyUser[] = "reader";
constexpr char kProxyPassword[] = "s3cret";

class WebRequestTlsProxyTest : public testing::Test {
 protected:
  // Runs once for the whole suite. Problems are collected in setup_error_ instead of being
  // asserted, and every test's SetUp then fails with that text. When the certificates fail, the
  // site and the proxy are never built, and SetUp stops each test before anything uses them.
  static void SetUpTestSuite() {
    dir_.emplace();
    certificates_.emplace();
    std::string error;
    if (!test::MakeTestCertificates(dir_->path(), &*certificates_, &error)) {
      setup_error_ = "openssl: " + error;
      return;
    }
    // The site is built from the certificates, so it has to come after them.
    site_.emplace(*certificates_, std::map<std::string, std::string>{
                                      {"/page.html", "<html>secure</html>"}});
    proxy_.emplace(kProxyUser, kProxyPassword);
    if (!site_->ready()) setup_error_ += "nginx did not start. ";
    if (!proxy_->ready()) setup_error_ += "tinyproxy did not start. ";
  }
  // In the reverse order of their making: the proxy and the site stop
  // before their certificates and folder go.
  static void TearDownTestSuite() {
    proxy_.reset();
    site_.reset();
    certificates_.reset();
    dir_.reset();
  }
  // Each test fails here before touching a service that is missing.
  void SetUp() override { ASSERT_EQ(setup_error_, ""); }

  // These static optionals are shared by every test in the suite. emplace and reset make the order
  // of their making and their removal explicit.
  static inline std::optional<ScopedTempDir> dir_;
  static inline std::optional<TestCertificates> certificates_;
  static inline std::optional<TlsSite> site_;
  static inline std::optional<TinyProxy> proxy_;
  static inline std::string setup_error_;
};

TEST_F(WebRequestTlsProxyTest, CertificateTrustedThroughSslCertFile) {
  ScopedEnv trust("SSL_CERT_FILE", certificates_->ca_file.c_str());
  std::string status, headers;
  std::string page = WebRequest({.url = site_->Url("/page.html"), .responseHeaders = &headers,
                                 .statusText = &status});
  EXPECT_EQ(page, "<html>secure</html>");
  EXPECT_EQ(status, "200 OK");
  // The site offers HTTP/2; the exchange stays on HTTP/1.1.
  EXPECT_EQ(headers.substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST_F(WebRequestTlsProxyTest, UntrustedCertificateIsASendFailure) {
  // Passing nullptr leaves only the system store, which does not hold the test CA. The handshake
  // fails, which gives kSend and leaves the headers untouched.
  ScopedEnv system_store_only("SSL_CERT_FILE", nullptr);
  std::string status, headers = "before";
  std::string page = WebRequest({.url = site_->Url("/page.html?untrusted"),
                                 .responseHeaders = &headers, .statusText = &status});
  EXPECT_EQ(page, "");
  EXPECT_EQ(status, WebMessageText(WebMessage::kSend));
  EXPECT_EQ(headers, "before");
  // The pause gives nginx time to write its log. The "untrusted" marker in the query string is
  // then looked for there, and its absence shows that no request line reached the site.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(site_->AccessLog().find("untrusted"), std::string::npos);
}

struct ProxyCase {
  const char* name;
  std::string user, password;
  int http_status;  // for an http target: the status that comes back
};

// A user without a password gets the same 407 as no login at all.
const ProxyCase kProxyCases[] = {
    {"right login", kProxyUser, kProxyPassword, 200},
    {"wrong password", kProxyUser, "wrong", 401},
    {"no login", "", "", 407},
    {"user without password", kProxyUser, "", 407},
};

TEST_F(WebRequestTlsProxyTest, HttpTargetThroughTheProxy) {
  TestServer origin(StaticSite({{"/p", Response{200, "OK", "", "proxied"}}}));
  for (const ProxyCase& c : kProxyCases) {
    size_t before = origin.Requests().size();
    std::string status;
    std::string page = WebRequest({.url = origin.Url("/p"), .proxyAddress = proxy_->Address(),
                                   .proxyUser = c.user, .proxyPassword = c.password,
                                   .statusText = &status});
    // The proxy's refusal is a page like any other, not a failure.
    EXPECT_EQ(HttpStatusCode(status), c.http_status) << c.name << ": " << status;
    EXPECT_EQ(origin.Requests().size() - before, c.http_status == 200 ? 1u : 0u) << c.name;
    if (c.http_status == 200) {
      EXPECT_EQ(page, "proxied");
      HttpRequest r = origin.Requests().back();
      EXPECT_EQ(r.target, "/p");
      EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
    }
  }
  // The proxy log shows the absolute address in the request line.
  EXPECT_NE(proxy_->Log().find("GET http://127.0.0.1:" + std::to_string(origin.port()) + "/p"),
            std::string::npos);
}

TEST_F(WebRequestTlsProxyTest, HttpsTargetThroughTheProxyTunnel) {
  ScopedEnv trust("SSL_CERT_FILE", certificates_->ca_file.c_str());
  for (const ProxyCase& c : kProxyCases) {
    std::string status, headers = "before";
    std::string page = WebRequest({.url = site_->Url("/page.html"), .responseHeaders = &headers,
                                   .proxyAddress = proxy_->Address(), .proxyUser = c.user,
                                   .proxyPassword = c.password, .statusText = &status});
    // For an https target, a refused tunnel is a send failure, not a page. This differs from the
    // http case above.
    if (c.http_status == 200) {
      EXPECT_EQ(page, "<html>secure</html>") << c.name;
      EXPECT_EQ(status, "200 OK") << c.name;
      // The proxy's CONNECT reply is not part of the block.
      EXPECT_EQ(headers.substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.name;
    } else {
      // A refused tunnel: no request reached the site.
      EXPECT_EQ(page, "") << c.name;
      EXPECT_EQ(status, WebMessageText(WebMessage::kSend)) << c.name;
      EXPECT_EQ(headers, "before") << c.name;
    }
  }
  EXPECT_NE(proxy_->Log().find("CONNECT 127.0.0.1:" + std::to_string(site_->port())),
            std::string::npos);
}

TEST_F(WebRequestTlsProxyTest, UnreachableProxy) {
  TestServer origin(StaticSite({{"/", Response{200, "OK", "", "direct"}}}));
  const uint16_t refused = test::FreeLoopbackPort();
  std::string status;
  // An unreachable proxy fails with kSend, and the call does not fall back to a direct connection,
  // since the origin sees nothing.
  EXPECT_EQ(WebRequest({.url = origin.Url("/"),
                        .proxyAddress = "127.0.0.1:" + std::to_string(refused),
                        .statusText = &status}),
            "");
  EXPECT_EQ(status, WebMessageText(WebMessage::kSend));
  EXPECT_TRUE(origin.Requests().empty());
}

TEST_F(WebRequestTlsProxyTest, CachedTlsConnectionIsReused) {
  ScopedEnv trust("SSL_CERT_FILE", certificates_->ca_file.c_str());
  // Only log lines written after this point are searched, so earlier tests cannot match.
  const std::string log_before = site_->AccessLog();
  ConnectionCache cache;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WebRequest({.url = site_->Url("/page.html"), .connectionCache = &cache}),
              "<html>secure</html>");
  }
  // The third request of this run went over the connection of the first.
  // nginx writes its log line just after the reply, so wait for it.
  std::string log;
  // Polls for up to 1 s (100 × 10 ms). " n=3 " is the mark the test expects for the third request
  // on one connection.
  for (int i = 0; i < 100 && log.find(" n=3 ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = site_->AccessLog().substr(log_before.size());
  }
  EXPECT_NE(log.find(" n=3 "), std::string::npos) << log;
}

// A tunnel opened with a proxy login is never used by a call without it.
TEST_F(WebRequestTlsProxyTest, CachedProxyTunnelServesOnlyItsOwnLogin) {
  ScopedEnv trust("SSL_CERT_FILE", certificates_->ca_file.c_str());
  ConnectionCache cache;
  // The sequence is a right login, no login, a wrong password, then the right login again. The two
  // middle calls must fail with kSend instead of reusing the first tunnel, and the last must still
  // succeed.
  auto fetch = [&](const std::string& user, const std::string& password) {
    std::string status;
    WebRequest({.url = site_->Url("/page.html"), .proxyAddress = proxy_->Address(),
                .proxyUser = user, .proxyPassword = password, .statusText = &status,
                .connectionCache = &cache});
    return status;
  };
  EXPECT_EQ(fetch(kProxyUser, kProxyPassword), "200 OK");
  EXPECT_EQ(fetch("", ""), WebMessageText(WebMessage::kSend));
  EXPECT_EQ(fetch(kProxyUser, "wrong"), WebMessageText(WebMessage::kSend));
  EXPECT_EQ(fetch(kProxyUser, kProxyPassword), "200 OK");
}

TEST_F(WebRequestTlsProxyTest, CachedCallAfterAProxiedOneGoesDirect) {
  TestServer origin(StaticSite({{"/p", Response{200, "OK", "", "page"}}}));
  ConnectionCache cache;
  WebRequest({.url = origin.Url("/p"), .proxyAddress = proxy_->Address(),
              .proxyUser = kProxyUser, .proxyPassword = kProxyPassword,
              .connectionCache = &cache});
  WebRequest({.url = origin.Url("/p"), .connectionCache = &cache});
  ASSERT_EQ(origin.Requests().size(), 2u);
  // The first request went through the proxy, which added Via. The second must arrive directly,
  // with no Via and no proxy credentials.
  EXPECT_NE(origin.Requests()[0].Header("Via"), "");
  EXPECT_EQ(origin.Requests()[1].Header("Via"), "");
  EXPECT_EQ(origin.Requests()[1].Header("Proxy-Authorization"), "");
}

// A proxy address without a port means port 80, as for a web server.
TEST(WebRequestProxyPortTest, AddressWithoutPortUsesPort80) {
  std::unique_ptr<TestServer> proxy;
  try {
    // The second argument asks for port 80. When the bind fails, the constructor throws and the
    // test is skipped.
    proxy = std::make_unique<TestServer>(StaticSite({}), 80);
  } catch (const std::exception&) {
    GTEST_SKIP() << "port 80 on 127.0.0.1 is taken or not ours to open";
  }
  std::string status;
  // The .invalid host cannot be resolved, so the 404 from the empty site shows that the request
  // went to the proxy on port 80, with the absolute address as its target.
  WebRequest({.url = "http://example.invalid/x", .proxyAddress = "127.0.0.1",
              .statusText = &status});
  EXPECT_EQ(status, "404 Not Found");
  ASSERT_EQ(proxy->Requests().size(), 1u);
  EXPECT_EQ(proxy->Requests()[0].target, "http://example.invalid/x");
}

}  // namespace
}  // namespace marrowleaf
