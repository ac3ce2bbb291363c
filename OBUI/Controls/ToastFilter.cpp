#include "OBUI/Controls/ToastFilter.h"

namespace ob::ui {

OBToastManager::List visibleToasts(const OBToastManager::List& list, const std::optional<std::string>& target) {
  OBToastManager::List out;
  for (const auto& item : list) {
    if (item.target == target) out.push_back(item);
  }
  return out;
}

}  // namespace ob::ui
