// The declaration probe and the decoding of a page into GBK. Input: the raw
// response header block and the body, separated by FF FF.
#include <algorithm>
#include <string>

#include "fuzz/fuzz_input.h"
#include "web/charset.h"

using namespace marrowleaf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> parts = fuzz::SplitInput(data, size, 2);
  std::string_view header_block = parts[0], body = parts[1];
  std::string_view page_text = body.substr(0, body.find('\0'));

  std::string declared = DeclaredCharset(page_text);
  FUZZ_CHECK(page_text.substr(0, 1024).find(declared) != std::string_view::npos);

  std::string text = DecodePageText(body, page_text, header_block);
  // GBK text holds no zero bytes, whatever the page was in.
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  // A page that says it is GBK stays as it is; so does plain ASCII that
  // declares nothing and comes with no hint.
  if (declared == "gbk" || declared == "gb2312") FUZZ_CHECK(text == page_text);
  bool ascii = std::all_of(body.begin(), body.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (declared.empty() && ascii &&
      header_block.find_first_of("cC") == std::string_view::npos) {
    FUZZ_CHECK(text == page_text);
  }
  return 0;
}
