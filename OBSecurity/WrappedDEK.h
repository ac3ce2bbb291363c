#pragma once
// The wrapped key of a data-export archive. JSON keys are the field names; bytes are
// standard base64; "salt" is written only when present and may be missing when read.

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

struct WrappedDEK {
  std::int64_t version = 1;
  Bytes encapCt;
  Bytes wrappedDek;
  std::optional<Bytes> salt;

  bool operator==(const WrappedDEK&) const = default;
};

struct WrappedDEKResult {
  WrappedDEK wrapped;
  SecureBytes dek;
};

/// The error of the export key wrapping (domain "OBSecurity"): code 1 for a user seed that is
/// not 64 bytes, 2 for a failed random draw, 3 for a record without salt that was not
/// explicitly accepted.
class OBSecurityExportError : public std::exception {
 public:
  OBSecurityExportError(int code, std::string text) : code_(code), text_(std::move(text)) {}
  int code() const noexcept { return code_; }
  std::string domain() const { return "OBSecurity"; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  int code_;
  std::string text_;
};

void to_json(nlohmann::json& j, const WrappedDEK& w);
/// Throws `std::invalid_argument` when a required field is missing or malformed.
void from_json(const nlohmann::json& j, WrappedDEK& w);

}  // namespace ob::security
