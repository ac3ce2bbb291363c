#pragma once
// The client side of a domain daemon's key bridge: one request, one reply, over a fresh
// connection, each way bounded by the timeout. Failures to reach the daemon throw
// `std::system_error`; a reply that is no frame throws `BridgeFrameError`.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Platform/FileProvider/FPBridgeProtocol.h"

namespace ob::platform {

struct BridgeResult {
  bool ok = false;
  std::string message;
};

class FPBridgeClient {
 public:
  explicit FPBridgeClient(std::filesystem::path socketPath,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  static FPBridgeClient forDomain(const std::string& domainId) { return FPBridgeClient(bridgeSocketPath(domainId)); }

  BridgeFrame call(const BridgeFrame& request) const;

  std::string ping() const;
  BridgeResult setKeys(const SecureBytes& vaultKey, const SecureBytes& encapSeed, const SecureBytes& slotEncrypted) const;
  BridgeResult setSharedVaultKeys(const SecureBytes& vaultKey, const SecureBytes& rootDek,
                                  const SecureBytes& vaultPublicKey, const SecureBytes& slotEncrypted) const;
  BridgeResult clearKeys() const;
  BridgeResult signal(const std::vector<std::string>& containers) const;
  BridgeResult unmount() const;
  /// Asks for one of the extension's context actions on these items.
  BridgeResult performAction(const std::string& actionIdentifier, const std::vector<std::string>& itemIdentifiers) const;

  const std::filesystem::path& socketPath() const { return socketPath_; }

 private:
  BridgeResult result(const BridgeFrame& request) const;
  std::filesystem::path socketPath_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ob::platform
