#pragma once
// `ombrix-fileprovider action share|lockVault|shareVault|unmount PATH`: asks the daemon that
// serves PATH for one of its context actions on the item there.
//
// The item is the one the mount shows at PATH (its read-only "user.ombrix.id" attribute);
// the daemon is the registered domain whose mount point holds PATH and whose file system
// PATH is on. The request goes over that daemon's key bridge, which admits this program for
// actions only. Prints one line saying what happened.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/FileProvider/FileProviderManager.h"

namespace ob::fileprovider {

/// The registered domain whose mount point is `path` or holds it (the deepest one), or nothing.
std::optional<platform::FileProviderDomain> domainServing(const std::vector<platform::FileProviderDomain>& domains,
                                                          const std::filesystem::path& path);

/// Runs the command on the arguments after "action"; returns the exit status (0 done,
/// 1 refused by the daemon, 2 PATH is not an item of a mounted vault, 5 the daemon cannot be
/// reached, 64 usage).
int runActionCommand(const std::vector<std::string>& args);

}  // namespace ob::fileprovider
