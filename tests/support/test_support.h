// Small helpers every test program shares: GBK texts from the tests' UTF-8
// literals, the request header lines WebRequest adds by default, an
// environment guard, and where the saved real pages are.
#ifndef MARROWLEAF_TESTS_SUPPORT_TEST_SUPPORT_H_
#define MARROWLEAF_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <optional>
#include <string>
#include <string_view>

namespace marrowleaf::test {

// The program's text (GBK) for a UTF-8 literal of a test: GbkFrom("第1章").
std::string GbkFrom(std::string_view utf8);

// The lines WebRequest adds to a request whose caller gave none, in the
// order they go out: user agent, the three Accept lines, then (for POST
// only) the form's content type, then cache control.
inline constexpr char kUserAgentLine[] =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
inline constexpr char kAcceptLine[] = "Accept: text/html, application/xhtml+xml, */*\r\n";
inline constexpr char kAcceptEncodingLine[] = "Accept-Encoding: gbk, GB2312\r\n";
inline constexpr char kAcceptLanguageLine[] = "Accept-Language: zh-cn\r\n";
inline constexpr char kFormTypeLine[] = "Content-Type: application/x-www-form-urlencoded\r\n";
inline constexpr char kCacheControlLine[] = "Cache-Control: no-cache\r\n";

// The whole default block of a request other than POST.
std::string DefaultRequestHeaders();

// Sets an environment variable (unsets it for a null value) for the life of
// the object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The folder of saved real pages (MARROWLEAF_REALWORLD_DIR, outside the
// project), or the empty text when it is not there: tests that read it then
// skip with RealworldMissing() as the reason.
std::string RealworldDir();
std::string RealworldMissing();

// The third set of saved real pages ("realworld3" beside the first set), or
// the empty text when it is not there.
std::string Realworld3Dir();

}  // namespace marrowleaf::test

#endif  // MARROWLEAF_TESTS_SUPPORT_TEST_SUPPORT_H_
