// A context-action request as a bridge peer sends it: an action identifier and item
// identifiers. An accepted request has only well-formed pieces (never ".." or empty, no
// control character), and the action named by an identifier is the one its log name names.
#include <cstdint>
#include <string>
#include <vector>

#include "OmbrixFileProvider/Core/FinderActions.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob::fileprovider;
  FuzzedDataProvider in(data, size);
  const std::string action = in.ConsumeRandomLengthString(2048);
  std::vector<std::string> items;
  while (in.remaining_bytes() > 0 && items.size() < 300) items.push_back(in.ConsumeRandomLengthString(2048));
  if (!finderActionRequestProblem(action, items)) {
    OB_FUZZ_CHECK(!action.empty() && items.size() <= FinderActionLimits::maxItems);
    for (const auto& id : items) {
      OB_FUZZ_CHECK(!id.empty() && id.size() <= FinderActionLimits::maxIdentifierBytes);
      for (unsigned char c : id) OB_FUZZ_CHECK(c >= 0x20 && c != 0x7f);
      const std::string rest = id.starts_with("path:") ? id.substr(5) : id;
      OB_FUZZ_CHECK(!rest.empty() && rest.front() != '/' && rest.back() != '/');
      OB_FUZZ_CHECK(rest.find("//") == std::string::npos);
      OB_FUZZ_CHECK(rest != ".." && !rest.starts_with("../") && rest.find("/../") == std::string::npos &&
                    !rest.ends_with("/.."));
    }
  }
  if (auto named = finderActionFor(action))
    OB_FUZZ_CHECK(finderActionNamed(finderActionLogName(action)) == named);
  return 0;
}
