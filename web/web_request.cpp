// Placeholder until the page fetch lands.
#include "web/web_request.h"

namespace marrowleaf {
std::string WebRequest(const WebRequestParams& params) {
  if (params.statusText) *params.statusText = WebMessageText(WebMessage::kSend);
  return "";
}
std::string WebMessageText(WebMessage m) { return std::to_string(static_cast<int>(m)); }
bool IsWebFailure(std::string_view) { return false; }
int HttpStatusCode(std::string_view) { return 0; }
}  // namespace marrowleaf
