#pragma once
// Expected colours written as numbers, so a test never reads a hex text through the code
// under test.

#include <cstdint>

#include "OBUI/Color/Color.h"

namespace ob::ui::test {

inline Rgba rgb(std::uint32_t v, double alpha = 1.0) {
  return Rgba{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0, alpha};
}
inline Rgba rgba(std::uint32_t v) {
  return Rgba{((v >> 24) & 0xFF) / 255.0, ((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}

}  // namespace ob::ui::test
