#pragma once
// Where the programs keep their files.
//
// The application group container (shared by the application and the File Provider
// extension) is `$XDG_DATA_HOME/<group id>` (default `~/.local/share/<group id>`); the
// variable OMBRIX_HOME, when set, replaces it, so tests and simulated second devices use a
// folder of their own. The container is created on first request with mode 0700.
// The per-program data root (standard user defaults) is OMBRIX_HOME too, or
// `$XDG_CONFIG_HOME/ombrix` (default `~/.config/ombrix`).

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Environment/Environment.h"

namespace ob::platform {

/// The group's container folder, created 0700; nothing for an empty group id or when no
/// home can be found or the folder cannot be created.
std::optional<std::filesystem::path> groupContainerPath(const std::string& appGroupIdentifier,
                                                        const Environment& env = ProcessEnvironment::shared());

/// The program's own data folder (created 0700), or nothing when none can be made.
std::optional<std::filesystem::path> programDataRoot(const Environment& env = ProcessEnvironment::shared());

/// The last resort when no home can be found: a folder made for this process alone with
/// `mkdtemp` (mode 0700, checked to be ours), the same one for every call of the process.
/// Never a fixed, guessable name in the shared temporary folder. Nothing when it cannot be made.
std::optional<std::filesystem::path> privateFallbackFolder();

/// The user-facing text for a process that finds no home: empty when one of OMBRIX_HOME,
/// XDG_CONFIG_HOME or HOME names a usable folder.
std::string missingHomeMessage(const Environment& env = ProcessEnvironment::shared());

}  // namespace ob::platform
