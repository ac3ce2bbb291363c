// The stored DEK record forms read by DEKManager (vault wrap and ciphertext, parent wrap,
// root container, item with key version) from arbitrary text: every outcome is a key of 32
// bytes or one of the manager's or the crypto wrapper's errors.
#include <cstdint>
#include <string>

#include "OBCore/Utilities/Hex.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/LibQuarnErrors.h"
#include "fuzz/FuzzSupport.h"

namespace {

using namespace ob;

// A fixed vault seed and parent key, so that well-formed seeds in the corpus open.
const Bytes& encapSeed() {
  static const Bytes seed = *bytesFromHexString(
      "7c9935a0b07694aa0c6d10e4db6b1add2fd81a25ccb148032dcd739936737f2d8626ed79d451140800e03b59b956f8210e556067407d13"
      "dc90fa9e8b872bfb8f");
  return seed;
}
const Bytes& parentDEK() {
  static const Bytes key = *bytesFromHexString("a1b2c3d4e5f60718293a4b5c6d7e8f900f1e2d3c4b5a69788796a5b4c3d2e1f0");
  return key;
}

struct Item : DEKEncryptedItem {
  std::optional<std::string> wrapped, ciphertext, byParent, version;
  std::string id() const override { return "item"; }
  std::optional<std::string> parentId() const override { return std::string("parent"); }
  std::optional<std::string> encapDekByVault() const override { return wrapped; }
  std::optional<std::string> encapCipherTextByVault() const override { return ciphertext; }
  std::optional<std::string> encryptedDekByParent() const override { return byParent; }
  std::optional<std::string> vaultPublicKey() const override { return std::nullopt; }
  std::optional<std::string> vaultPublicKeyVersion() const override { return version; }
};

struct Root : RootDEKContainerProtocol {
  std::string wrapped, ciphertext;
  std::string encryptedDekByVaultText() const override { return wrapped; }
  std::string encapCipherTextByVaultText() const override { return ciphertext; }
};

template <class F>
void expectKeyOrError(F&& f) {
  try {
    const SecureBytes key = f();
    OB_FUZZ_CHECK(key.size() == 32);
  } catch (const DEKManagerError&) {
  } catch (const LibQuarnCBindgenError&) {
  }
}

}  // namespace

// Input: the record's texts separated by line breaks: vault wrap, vault ciphertext, parent
// wrap, key version.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string parts[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i == 3 ? std::string::npos : text.find('\n', at);
    parts[i] = text.substr(std::min(at, text.size()), end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  const DEKManager& manager = DEKManager::shared();
  expectKeyOrError([&] { return manager.decryptDEK(parts[0], parts[1], encapSeed(), std::nullopt, nullptr); });
  expectKeyOrError([&] { return manager.decryptDEKByParent(parts[2], parentDEK()); });
  Root root;
  root.wrapped = parts[0];
  root.ciphertext = parts[1];
  expectKeyOrError([&] { return manager.decryptRootDEK(root, encapSeed()); });
  Item item;
  item.wrapped = parts[0];
  item.ciphertext = parts[1];
  item.byParent = parts[2];
  item.version = parts[3];
  expectKeyOrError([&] { return manager.decryptDEK(item, encapSeed(), DEKManager::publicKeyVersion); });
  return 0;
}
