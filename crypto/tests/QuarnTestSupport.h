// Helpers shared by the crypto core tests: hex text and the known-answer files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "OBCore/Utilities/Hex.h"

namespace ob::quarn::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string& hex) {
  auto bytes = bytesFromHexString(hex);
  if (!bytes) throw std::invalid_argument("not a hex text: " + hex);
  return std::move(*bytes);
}

inline std::string toHex(const std::uint8_t* data, std::size_t len) { return hexEncodedString(ByteView(data, len)); }

inline std::string toHex(const Bytes& b) { return hexEncodedString(b); }

inline nlohmann::json loadVectors(const std::string& relativePath) {
  const std::string path = std::string(OB_TESTVECTORS_DIR) + "/" + relativePath;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing test vectors: " + path);
  return nlohmann::json::parse(in);
}

// Wycheproof cases: every test of every group, with its group alongside.
template <typename F>
std::size_t forEachWycheproofCase(const nlohmann::json& file, F&& f) {
  std::size_t count = 0;
  for (const auto& group : file.at("testGroups"))
    for (const auto& test : group.at("tests")) {
      SCOPED_TRACE("tcId " + std::to_string(test.at("tcId").get<int>()) + ": " +
                   test.value("comment", std::string()));
      f(group, test);
      ++count;
    }
  return count;
}

// A non-null pointer for empty inputs (the interface rejects null even for length 0).
inline const std::uint8_t* ptr(const Bytes& b) {
  static const std::uint8_t kEmpty = 0;
  return b.empty() ? &kEmpty : b.data();
}

}  // namespace ob::quarn::test
