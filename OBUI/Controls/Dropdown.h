#pragma once
// Decisions of the two drop-downs: what the closed field shows, which row is selected, and
// where a popup list goes. Coordinates are y-down (origin at the top-left).

#include <optional>
#include <string>
#include <vector>

namespace ob::ui {

struct DropdownOption {
  std::string id;
  std::string text;
};

/// The selected option's own text, else the first option's, else empty (nothing to show is
/// not an error: the field stays blank).
std::string dropdownShownText(const std::vector<DropdownOption>& options, const std::optional<DropdownOption>& selected);

/// The row whose id equals the selected id, or -1 (no selection, or one not among the options).
int dropdownSelectedRow(const std::vector<DropdownOption>& options, const std::optional<std::string>& selectedId);

struct RectF {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  bool operator==(const RectF&) const = default;
};

struct PointF {
  double x = 0, y = 0;
  bool operator==(const PointF&) const = default;
};

/// The top-left corner of a popup list of `listWidth` by `listHeight` for a field at `field`:
/// hanging below the field; pushed left off the right edge of `visible`, then right onto its
/// left edge; above the field when it runs past the bottom; then down onto the top edge.
/// Without a visible frame the list hangs below the field.
PointF popupPosition(const RectF& field, double listWidth, double listHeight, const std::optional<RectF>& visible);

}  // namespace ob::ui
