#include "OBUI/Controls/Spinner.h"

#include <cmath>
#include <numbers>

namespace ob::ui {

std::array<SpinnerCapsule, 8> spinnerCapsules(double size, double lineWidth) {
  std::array<SpinnerCapsule, 8> out{};
  const double r = 0.32 * size;
  for (int i = 0; i < 8; ++i) {
    const double deg = i * 45.0;
    const double rad = deg * std::numbers::pi / 180.0;
    auto& c = out[i];
    c.centerX = size / 2 + r * std::sin(rad);
    c.centerY = size / 2 - r * std::cos(rad);
    c.width = lineWidth;
    c.height = 0.25 * size;
    c.angleDegrees = deg;
    c.opacity = kSpinnerOpacities[i];
  }
  return out;
}

ProgressMetrics progressMetrics(ProgressSize s) {
  switch (s) {
    case ProgressSize::small: return {16, 2};
    case ProgressSize::medium: return {24, 2.5};
    case ProgressSize::large: return {32, 3};
  }
  return {24, 2.5};
}

}  // namespace ob::ui
