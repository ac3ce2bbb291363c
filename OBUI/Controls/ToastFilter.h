#pragma once
// Which toasts a container draws: those whose target is the container's own, whole text.

#include <optional>
#include <string>

#include "OBUI/Toast/OBToastManager.h"

namespace ob::ui {

/// The toasts of `list`, in order, whose target equals `target`: an untargeted toast only for
/// an untargeted container, a targeted one only for the container of the same text.
OBToastManager::List visibleToasts(const OBToastManager::List& list, const std::optional<std::string>& target);

}  // namespace ob::ui
