#pragma once
// The status text the service returns for user keys, read in any letter case.
#include <optional>
#include <string>
#include <vector>

namespace ob::features {

class APIResponseStatus {
 public:
  enum Value { notFound, active, ok };
  constexpr APIResponseStatus(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  /// Upper-cased, then compared exactly (no trimming); nothing for another text.
  static std::optional<APIResponseStatus> fromRaw(std::string_view raw);
  static const std::vector<APIResponseStatus>& allCases();
  std::string_view rawValue() const;
  std::string displayName() const;
  bool isActive() const { return value_ != notFound; }
  Value value() const { return value_; }
  bool operator==(const APIResponseStatus&) const = default;

 private:
  Value value_;
};

}  // namespace ob::features
