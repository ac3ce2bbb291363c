#include "OmbrixFileProvider/Bridge/ActionCommand.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "OmbrixFileProvider/Core/FinderActions.h"
#include "Platform/FileProvider/FPBridgeClient.h"

namespace ob::fileprovider {

namespace {

int say(int code, const std::string& line) {
  (code == 0 ? std::cout : std::cerr) << "ombrix-fileprovider: " << line << std::endl;
  return code;
}

bool isWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::FileProviderDomain> domainServing(const std::vector<platform::FileProviderDomain>& domains,
                                                          const std::filesystem::path& path) {
  const auto wanted = path.lexically_normal();
  std::optional<platform::FileProviderDomain> best;
  std::size_t bestDepth = 0;
  for (const auto& d : domains) {
    const auto mount = d.mountPoint.lexically_normal();
    if (!mount.is_absolute() || !isWithin(wanted, mount)) continue;
    const auto depth = static_cast<std::size_t>(std::distance(mount.begin(), mount.end()));
    if (!best || depth > bestDepth) {
      best = d;
      bestDepth = depth;
    }
  }
  return best;
}

int runActionCommand(const std::vector<std::string>& args) {
  const std::string usage = "usage: ombrix-fileprovider action share|lockVault|shareVault|unmount PATH";
  if (args.size() != 2) return say(64, usage);
  const auto action = finderActionNamed(args[0]);
  if (!action) return say(64, usage);

  std::error_code ec;
  const auto path = std::filesystem::absolute(args[1], ec).lexically_normal();
  if (ec) return say(2, "cannot resolve " + args[1] + ": " + ec.message());
  char value[FinderActionLimits::maxIdentifierBytes + 1];
  const auto n = ::getxattr(path.c_str(), "user.ombrix.id", value, sizeof value);
  if (n <= 0) {
    const int err = n < 0 ? errno : ENODATA;
    if (err == ENODATA || err == ENOTSUP) return say(2, path.string() + " is not an item of a vault folder");
    return say(2, path.string() + ": " + std::strerror(err));
  }
  const std::string itemId(value, static_cast<std::size_t>(n));

  std::vector<platform::FileProviderDomain> domains;
  try {
    domains = platform::FileProviderManager().domains();
  } catch (const std::exception& e) {
    return say(2, std::string("cannot read the vault folders: ") + e.what());
  }
  auto domain = domainServing(domains, path);
  if (!domain) {
    // The path may reach the mount through a link: try its resolved form.
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (!ec) domain = domainServing(domains, resolved);
  }
  struct stat at {}, mount {};
  if (!domain || ::stat(path.c_str(), &at) != 0 || ::stat(domain->mountPoint.c_str(), &mount) != 0 ||
      at.st_dev != mount.st_dev)
    return say(2, path.string() + " is not in a mounted vault folder");

  try {
    auto client = platform::FPBridgeClient::forDomain(domain->identifier);
    auto reply = client.performAction(finderActionIdentifier(*action), {itemId});
    if (!reply.ok) return say(1, "the vault folder refused " + args[0] + ": " + reply.message);
    return say(0, reply.message.empty() ? args[0] + " requested" : reply.message);
  } catch (const std::exception& e) {
    return say(5, std::string("cannot reach the vault folder's extension: ") + e.what());
  }
}

}  // namespace ob::fileprovider
