#include "OBFeatures/User/APIResponseStatus.h"

#include <unicode/unistr.h>

namespace ob::features {

std::optional<APIResponseStatus> APIResponseStatus::fromRaw(std::string_view raw) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(raw.data(), static_cast<int32_t>(raw.size()))).toUpper().toUTF8String(upper);
  if (upper == "NOT_FOUND") return notFound;
  if (upper == "ACTIVE") return active;
  if (upper == "OK") return ok;
  return std::nullopt;
}

const std::vector<APIResponseStatus>& APIResponseStatus::allCases() {
  static const std::vector<APIResponseStatus> all = {notFound, active, ok};
  return all;
}

std::string_view APIResponseStatus::rawValue() const {
  switch (value_) {
    case notFound: return "NOT_FOUND";
    case active: return "ACTIVE";
    case ok: return "OK";
  }
  return "NOT_FOUND";
}

std::string APIResponseStatus::displayName() const {
  switch (value_) {
    case notFound: return "Not Found";
    case active: return "Active";
    case ok: return "OK";
  }
  return "Not Found";
}

}  // namespace ob::features
