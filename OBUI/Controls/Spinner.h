#pragma once
// The busy indicator's ring: eight capsules around the centre of a square, graded in opacity.

#include <array>

namespace ob::ui {

struct SpinnerCapsule {
  double centerX = 0, centerY = 0;  // y down, from the square's top-left corner
  double width = 0, height = 0;     // before the turn: the long axis is vertical
  double angleDegrees = 0;          // clockwise turn about the square's centre
  double opacity = 1;
};

inline constexpr std::array<double, 8> kSpinnerOpacities{1.0, 0.85, 0.7, 0.55, 0.4, 0.3, 0.2, 0.1};

/// Capsule i stands 0.32·size from the centre, turned i·45° clockwise from straight up,
/// `lineWidth` wide and 0.25·size tall.
std::array<SpinnerCapsule, 8> spinnerCapsules(double size, double lineWidth);

enum class ProgressSize { small, medium, large };
struct ProgressMetrics {
  double size;
  double lineWidth;
};
ProgressMetrics progressMetrics(ProgressSize s);

}  // namespace ob::ui
