#pragma once
// The result of proving a received change's data-encryption key: proven, waiting for a parent
// folder that has no local row yet, or not proven with the failing step as reason.

#include <string>
#include <utility>

namespace ob {

struct LegacyDekProof {
  enum class Case { proven, parentMissing, notProven };
  Case kind = Case::notProven;
  std::string reason{};  // notProven only

  static LegacyDekProof proven() { return {Case::proven, {}}; }
  static LegacyDekProof parentMissing() { return {Case::parentMissing, {}}; }
  static LegacyDekProof notProven(std::string r) { return {Case::notProven, std::move(r)}; }
  bool operator==(const LegacyDekProof&) const = default;
};

}  // namespace ob
