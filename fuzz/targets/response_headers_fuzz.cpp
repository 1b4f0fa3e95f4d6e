// Reading a raw response header block. Input: one flag byte (bit 0: merge
// cookies; the rest picks a start position), then the block, the request's
// cookies and a header name separated by FF FF.
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/byte_text.h"
#include "web/http_headers.h"

using namespace marrowleaf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t flags = fuzz::TakeFlags(&data, &size);
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 3);
  std::string_view block = parts[0], request_cookies = parts[1], name = parts[2];
  bool merge = flags & 1;

  std::string status = "unchanged", cookies = "unchanged", location = "unchanged";
  ParseResponseHeaders(block, request_cookies, merge, &status, &cookies, &location);
  // The status text is cut from the first line only.
  FUZZ_CHECK(status.find("\r\n") == std::string::npos);
  FUZZ_CHECK(status.size() <= block.size());
  FUZZ_CHECK(location == "unchanged" || block.find(location) != std::string_view::npos);
  FUZZ_CHECK(location.find("\r\n") == std::string::npos);
  ParseResponseHeaders(block, request_cookies, merge, nullptr, nullptr, nullptr);

  std::string value = HeaderValue(block, name);
  FUZZ_CHECK(value.find("\r\n") == std::string::npos);
  FUZZ_CHECK(block.find(value) != std::string_view::npos);

  int start = static_cast<int>(flags >> 1) - 1;
  std::string before = TextBefore(block, name, start, flags & 2);
  FUZZ_CHECK(block.starts_with(before));

  HttpMethod method = HttpMethodFromNumber(flags % 9);
  std::string request_block = BuildRequestHeaders(name, method, request_cookies);
  FUZZ_CHECK(request_block.empty() || request_block.ends_with("\r\n"));
  return 0;
}
