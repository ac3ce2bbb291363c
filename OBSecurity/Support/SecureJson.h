#pragma once
// Flat JSON objects for records that carry key material, written and read in wiping buffers.
//
// The general JSON library keeps copies of every token in ordinary buffers while it reads and
// grows ordinary strings while it writes, so the base64 of a key would stay in freed memory.
// These records are flat (string, Boolean, number and null members), which is all this coder
// handles: nested arrays and objects are skipped when read (at most 64 levels) and never
// written. Text is checked to be UTF-8 both ways. The output matches the library's compact
// form, so stored records read back either way.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"

namespace ob::security {

class SecureJsonWriter {
 public:
  SecureJsonWriter();
  /// Throws `std::invalid_argument` (never quoting the value) for text that is not UTF-8.
  SecureJsonWriter& string(std::string_view key, std::string_view value);
  SecureJsonWriter& boolean(std::string_view key, bool value);
  SecureJsonWriter& number(std::string_view key, double value);
  /// The object's text; the writer is spent.
  SecureString finish();

 private:
  void member(std::string_view key);
  SecureString out_;
  bool first_ = true;
};

struct SecureJsonValue {
  enum class Kind { string, boolean, number, null, nested } kind = Kind::null;
  SecureString text;  // the decoded string
  bool boolean = false;
  double number = 0;
};

/// The members of one JSON object (a repeated name keeps its last value), or nothing when
/// `utf8` is not exactly one well-formed object.
std::optional<std::map<std::string, SecureJsonValue>> parseSecureJsonObject(ByteView utf8);

}  // namespace ob::security
