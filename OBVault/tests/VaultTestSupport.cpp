#include "OBVault/tests/VaultTestSupport.h"

#include "OBVault/Slot/OBVaultSlot.h"
#include "crypto/DEK/DEKManager.h"

namespace ob::vault::test {

std::optional<SecureBytes> VaultTest::rootKey(const std::string& name, const std::string& password) {
  auto opened = open(name, password);
  if (!opened || !opened->slot) return std::nullopt;
  auto row = KeyOmbrixDatabaseService::open(name)->getSlotConfigBySlot(base64Encode(*opened->slot));
  if (!row) return std::nullopt;
  auto seed = security().resolveEncapSeed(userId, workspaceId, password, name, *opened->salt,
                                          [&](ByteView s) { return rootKeyOpens(*row, s); });
  if (!seed) return std::nullopt;
  return DEKManager::shared().decryptRootDEK(*row, seed->seed);
}

}  // namespace ob::vault::test
