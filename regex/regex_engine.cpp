// Placeholder until the expression engine lands.
#include "regex/regex_engine.h"

namespace marrowleaf {
struct CompiledRegex::Impl {};
std::unique_ptr<CompiledRegex> CompiledRegex::Compile(std::string_view, const RegexOptions&,
                                                      std::string* error) {
  if (error) *error = "not built yet";
  return nullptr;
}
CompiledRegex::CompiledRegex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompiledRegex::~CompiledRegex() = default;
std::vector<RegexMatch> CompiledRegex::FindAll(std::string_view) const { return {}; }
std::string CompiledRegex::Replace(std::string_view s, std::string_view) const {
  return std::string(s);
}
int CompiledRegex::GroupCount() const { return 0; }
}  // namespace marrowleaf
