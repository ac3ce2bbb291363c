#pragma once
// Shared helpers of the wrapper and DEK tests.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "OBCore/Foundation/Bytes.h"
#include "OBCore/Utilities/Hex.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"

namespace ob::wrappertest {

inline Bytes hex(std::string_view text) { return bytesFromHexPairs(text).value(); }

inline std::string toHex(ByteView data) { return hexEncodedString(data); }

inline Bytes pattern(std::size_t n, std::uint8_t seed = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed) % 251);
  return out;
}

inline nlohmann::json loadJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  return nlohmann::json::parse(in);
}

inline std::string vectors(const std::string& relative) { return std::string(OB_TESTVECTORS_DIR) + "/" + relative; }

/// Runs `fn` and returns the LibQuarnCBindgenError it raised; fails the test otherwise.
template <class Fn>
LibQuarnCBindgenError::Code quarnErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const LibQuarnCBindgenError& e) {
    return e.code();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return LibQuarnCBindgenError::Code::unknownError;
  }
  ADD_FAILURE() << "no error raised";
  return LibQuarnCBindgenError::Code::unknownError;
}

}  // namespace ob::wrappertest
