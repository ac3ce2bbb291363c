#include "OBUI/Controls/Dropdown.h"

namespace ob::ui {

std::string dropdownShownText(const std::vector<DropdownOption>& options, const std::optional<DropdownOption>& selected) {
  if (selected) return selected->text;
  if (!options.empty()) return options.front().text;
  return {};
}

int dropdownSelectedRow(const std::vector<DropdownOption>& options, const std::optional<std::string>& selectedId) {
  if (!selectedId) return -1;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].id == *selectedId) return static_cast<int>(i);
  }
  return -1;
}

PointF popupPosition(const RectF& field, double listWidth, double listHeight, const std::optional<RectF>& visible) {
  PointF p{field.x, field.maxY()};
  if (!visible) return p;
  const RectF& v = *visible;
  if (p.x + listWidth > v.maxX()) p.x = v.maxX() - listWidth;
  if (p.x < v.x) p.x = v.x;
  if (p.y + listHeight > v.maxY()) p.y = field.y - listHeight;
  if (p.y < v.y) p.y = v.y;
  return p;
}

}  // namespace ob::ui
