#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "WrapperTestSupport.h"
#include "OBCore/Utilities/Base64.h"
#include "crypto/DEK/DEKManager.h"
#include "crypto/LibQuarn/AESCBindgen.h"
#include "crypto/LibQuarn/Crypto.h"

namespace ob {
namespace {

using namespace wrappertest;
using DC = DEKManagerError::Code;

struct Item : DEKEncryptedItem {
  std::string itemId = "item";
  std::optional<std::string> parent, wrapped, ciphertext, byParent, publicKey, version;
  std::string id() const override { return itemId; }
  std::optional<std::string> parentId() const override { return parent; }
  std::optional<std::string> encapDekByVault() const override { return wrapped; }
  std::optional<std::string> encapCipherTextByVault() const override { return ciphertext; }
  std::optional<std::string> encryptedDekByParent() const override { return byParent; }
  std::optional<std::string> vaultPublicKey() const override { return publicKey; }
  std::optional<std::string> vaultPublicKeyVersion() const override { return version; }

  static Item from(const DEKEncapsulationResult& r, std::string id = "item", std::optional<std::string> parent = {}) {
    Item item;
    item.itemId = std::move(id);
    item.parent = std::move(parent);
    item.wrapped = r.encapDekByVault;
    item.ciphertext = r.encapCipherTextByVault;
    item.byParent = r.encryptedDekByParent;
    item.publicKey = r.vaultPublicKey;
    item.version = r.vaultPublicKeyVersion;
    return item;
  }
};

struct Root : RootDEKContainerProtocol {
  std::string wrapped, ciphertext;
  std::string encryptedDekByVaultText() const override { return wrapped; }
  std::string encapCipherTextByVaultText() const override { return ciphertext; }
};

const DEKHashFunction sha256Hex = DEKManager::publicKeyVersion;

template <class Fn>
DEKManagerError dekErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const DEKManagerError& e) {
    return e;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected exception: " << e.what();
    return DEKManagerError(DC::cryptoProviderNotSet);
  }
  ADD_FAILURE() << "no error raised";
  return DEKManagerError(DC::cryptoProviderNotSet);
}

TEST(DEKManagerErrors, DescriptionsAndSharedInstance) {
  const std::pair<DEKManagerError, const char*> rows[] = {
      {DEKManagerError(DC::decryptionFailed, "AES decryption failed"), "DEK decryption failed: AES decryption failed"},
      {DEKManagerError(DC::decryptionFailed, ""), "DEK decryption failed: "},
      {DEKManagerError(DC::encryptionFailed, "x"), "DEK encryption failed: x"},
      {DEKManagerError(DC::repositoryError, "gone"), "Repository error: gone"},
      {DEKManagerError(DC::invalidEncryptedDEK), "Invalid encrypted DEK base64 encoding"},
      {DEKManagerError(DC::invalidCiphertext), "Invalid ciphertext base64 encoding"},
      {DEKManagerError(DC::encapSeedNotAvailable), "Encapsulation seed not available"},
      {DEKManagerError(DC::slotConfigNotFound), "Slot configuration not found"},
      {DEKManagerError(DC::rootDEKNotFound), "Root DEK not found in slot configuration"},
      {DEKManagerError(DC::parentDEKNotFound), "Parent folder DEK not found"},
      {DEKManagerError(DC::invalidKeyVersion), "Invalid or mismatched key version"},
      {DEKManagerError(DC::cryptoProviderNotSet), "Crypto provider not configured"},
  };
  for (const auto& [error, text] : rows) {
    EXPECT_EQ(error.errorDescription(), text);
    EXPECT_EQ(error.localizedDescription(), text);
  }

  std::atomic<DEKManager*> seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &DEKManager::shared(); });
  for (auto& t : threads) t.join();
  for (auto& slot : seen) EXPECT_EQ(slot.load(), &DEKManager::shared());
  EXPECT_EQ(DEKManager::shared().kemAlgorithm(), "ml-kem-768");
  EXPECT_EQ(DEKManager().kemAlgorithm(), "ml-kem-768");
}

// Records made outside this code base (published ML-KEM-768 values, AES-GCM seals and
// SHA-256 versions from independent tools). Whatever changes here, they must keep opening.
class DEKStoredForm : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_ = loadJson(std::string(OB_SOURCE_DIR) + "/crypto/tests/fixtures/dek_stored_form.json");
    dek_ = hex(fixture_["dek"].get<std::string>());
    parentDEK_ = hex(fixture_["parentDEK"].get<std::string>());
  }
  Item item(const char* which) const {
    const auto& r = fixture_[which];
    Item i;
    i.wrapped = r["encapDekByVault"];
    i.ciphertext = r["encapCipherTextByVault"];
    i.byParent = r["encryptedDekByParent"];
    i.publicKey = r["vaultPublicKey"];
    i.version = r["vaultPublicKeyVersion"];
    return i;
  }
  Bytes seed(const char* which) const { return hex(fixture_[which]["encapSeed"].get<std::string>()); }

  nlohmann::json fixture_;
  Bytes dek_, parentDEK_;
  DEKManager manager_;
};

TEST_F(DEKStoredForm, PublicKeyAndVersionArePinned) {
  const Item current = item("current");
  ASSERT_EQ(current.wrapped->size(), 80u);
  ASSERT_EQ(current.ciphertext->size(), 1452u);
  ASSERT_EQ(current.publicKey->size(), 1580u);
  // Computed independently: printf %s <vaultPublicKey> | sha256sum
  EXPECT_EQ(*current.version, "53c4b224658be79eaba4c8c7b451cd36dc7b8c0ca7470292e67f467321e4b308");
  EXPECT_EQ(DEKManager::publicKeyVersion(*current.publicKey), *current.version);
  const auto derived = Crypto::generateEncapsulationKeyFromSeed(seed("current"), "ml-kem-768");
  EXPECT_EQ(base64Encode(derived.publicKey), *current.publicKey);

  // A fresh DEK from the same seed carries exactly the stored key and version.
  const auto fresh = manager_.generateAndEncapsulateDEK(seed("current"), std::nullopt, sha256Hex);
  EXPECT_EQ(fresh.vaultPublicKey, *current.publicKey);
  EXPECT_EQ(fresh.vaultPublicKeyVersion, *current.version);
}

TEST_F(DEKStoredForm, StoredRecordsOpen) {
  const Item current = item("current");
  EXPECT_EQ(toBytes(manager_.decryptDEK(*current.wrapped, *current.ciphertext, seed("current"), current.version,
                                        sha256Hex)),
            dek_);
  EXPECT_EQ(toBytes(manager_.decryptDEK(current, seed("current"), sha256Hex)), dek_);
  EXPECT_EQ(toBytes(manager_.decryptDEKByParent(*current.byParent, parentDEK_)), dek_);
  Root root;
  root.wrapped = *current.wrapped;
  root.ciphertext = *current.ciphertext;
  EXPECT_EQ(toBytes(manager_.decryptRootDEK(root, seed("current"))), dek_);
}

TEST_F(DEKStoredForm, RecordUnderPreviousVaultKeyOpensWithTheOldKey) {
  const Item old = item("previousVaultKey");
  const auto oldKey = Crypto::generateEncapsulationKeyFromSeed(seed("previousVaultKey"), "ml-kem-768");
  std::vector<std::string> asked;
  const DEKOldPrivateKeyProvider provider = [&](const std::string& version) -> std::optional<SecureBytes> {
    asked.push_back(version);
    if (version == *old.version) return oldKey.privateKey;
    return std::nullopt;
  };
  EXPECT_EQ(toBytes(manager_.decryptDEK(old, seed("current"), sha256Hex, provider)), dek_);
  EXPECT_EQ(asked, std::vector<std::string>{*old.version});

  EXPECT_EQ(dekErrorOf([&] { manager_.decryptDEK(old, seed("current"), sha256Hex); }).code(), DC::invalidKeyVersion);
  const DEKOldPrivateKeyProvider nothing = [](const std::string&) { return std::optional<SecureBytes>{}; };
  EXPECT_EQ(dekErrorOf([&] { manager_.decryptDEK(old, seed("current"), sha256Hex, nothing); }).code(),
            DC::invalidKeyVersion);

  // Moving the item re-wraps only its parent wrap.
  const Bytes newParent = pattern(32, 200);
  const std::string moved = manager_.rotateDEKForParentChange(old, seed("current"), newParent, sha256Hex, provider);
  EXPECT_EQ(moved.size(), 80u);
  EXPECT_EQ(toBytes(manager_.decryptDEKByParent(moved, newParent)), dek_);
}

TEST_F(DEKStoredForm, ItemWithoutVersionIsRefusedEvenWithTheRightSeed) {
  Item unversioned = item("current");
  unversioned.version.reset();
  bool called = false;
  const DEKOldPrivateKeyProvider provider = [&](const std::string&) -> std::optional<SecureBytes> {
    called = true;
    return std::nullopt;
  };
  EXPECT_EQ(dekErrorOf([&] { manager_.decryptDEK(unversioned, seed("current"), sha256Hex, provider); }).code(),
            DC::invalidKeyVersion);
  EXPECT_FALSE(called);
}

TEST(DEKManagerRoundTrip, ItemKeysWithAndWithoutParent) {
  DEKManager manager;
  const Bytes seed = pattern(64, 1);
  const auto top = manager.generateAndEncapsulateDEK(seed, std::nullopt, sha256Hex);
  EXPECT_EQ(top.dek.size(), 32u);
  EXPECT_FALSE(top.encryptedDekByParent);
  EXPECT_EQ(top.encapDekByVault.size(), 80u);
  EXPECT_EQ(top.encapCipherTextByVault.size(), 1452u);
  EXPECT_EQ(top.vaultPublicKey.size(), 1580u);
  EXPECT_EQ(top.vaultPublicKeyVersion.size(), 64u);

  const auto child = manager.generateAndEncapsulateDEK(seed, ByteView(top.dek), sha256Hex);
  ASSERT_TRUE(child.encryptedDekByParent);
  EXPECT_EQ(manager.decryptDEKByParent(*child.encryptedDekByParent, top.dek), child.dek);
  EXPECT_EQ(child.vaultPublicKey, top.vaultPublicKey);
  EXPECT_EQ(child.vaultPublicKeyVersion, top.vaultPublicKeyVersion);
  EXPECT_NE(child.encapCipherTextByVault, top.encapCipherTextByVault);
  EXPECT_NE(child.encapDekByVault, top.encapDekByVault);
  EXPECT_NE(child.dek, top.dek);

  EXPECT_EQ(manager.decryptDEK(child.encapDekByVault, child.encapCipherTextByVault, seed, std::nullopt, nullptr),
            child.dek);
  EXPECT_EQ(manager.decryptDEK(child.encapDekByVault, child.encapCipherTextByVault, seed,
                               child.vaultPublicKeyVersion, sha256Hex),
            child.dek);
  EXPECT_EQ(manager.decryptDEK(Item::from(child), seed, sha256Hex), child.dek);

  const Bytes otherSeed = pattern(64, 2);
  const auto wrongSeed = dekErrorOf([&] {
    manager.decryptDEK(child.encapDekByVault, child.encapCipherTextByVault, otherSeed, std::nullopt, sha256Hex);
  });
  EXPECT_EQ(wrongSeed.errorDescription(), "DEK decryption failed: AES decryption failed");
  EXPECT_EQ(dekErrorOf([&] {
              manager.decryptDEK(child.encapDekByVault, child.encapCipherTextByVault, otherSeed,
                                 child.vaultPublicKeyVersion, sha256Hex);
            }).code(),
            DC::invalidKeyVersion);

  const Bytes newParent = pattern(32, 9);
  const std::string moved =
      manager.rotateDEKForParentChange(child.encapDekByVault, child.encapCipherTextByVault, seed, newParent);
  EXPECT_EQ(manager.decryptDEKByParent(moved, newParent), child.dek);
  EXPECT_EQ(manager.decryptDEKByParent(manager.encryptDEKByParent(child.dek, newParent), newParent), child.dek);
  EXPECT_EQ(dekErrorOf([&] { manager.encryptDEKByParent(child.dek, pattern(31)); }).errorDescription(),
            "DEK encryption failed: Invalid AES key (must be 32 bytes)");
  EXPECT_EQ(dekErrorOf([&] { manager.decryptDEKByParent(moved, top.dek); }).code(), DC::decryptionFailed);
}

TEST(DEKManagerRoundTrip, KeyMadeUnderPreviousVaultKey) {
  DEKManager manager;
  const Bytes oldSeed = pattern(64, 10), newSeed = pattern(64, 11);
  const auto made = manager.generateAndEncapsulateDEK(oldSeed, std::nullopt, sha256Hex);
  const auto oldKey = Crypto::generateEncapsulationKeyFromSeed(oldSeed, "ml-kem-768");
  const DEKOldPrivateKeyProvider provider = [&](const std::string& v) -> std::optional<SecureBytes> {
    if (v == made.vaultPublicKeyVersion) return oldKey.privateKey;
    return std::nullopt;
  };
  EXPECT_EQ(manager.decryptDEK(Item::from(made), newSeed, sha256Hex, provider), made.dek);
  EXPECT_EQ(dekErrorOf([&] { manager.decryptDEK(Item::from(made), newSeed, sha256Hex); }).code(),
            DC::invalidKeyVersion);
}

TEST(DEKManagerRoundTrip, RootKeyAndSharedVault) {
  DEKManager manager;
  const Bytes seed = pattern(64, 20);
  const auto root = manager.generateAndEncapsulateDEK(seed, std::nullopt, sha256Hex);
  Root record;
  record.wrapped = root.encapDekByVault;
  record.ciphertext = root.encapCipherTextByVault;
  EXPECT_EQ(manager.decryptRootDEK(record, seed), root.dek);

  const auto vaultKey = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768");
  const auto shared = manager.generateAndEncapsulateDEKForSharedVault(vaultKey.publicKey, "caller-version", root.dek);
  EXPECT_EQ(shared.vaultPublicKeyVersion, "caller-version");
  EXPECT_EQ(shared.vaultPublicKey, root.vaultPublicKey);
  EXPECT_EQ(manager.decryptDEK(shared.encapDekByVault, shared.encapCipherTextByVault, seed, std::nullopt, nullptr),
            shared.dek);
  EXPECT_EQ(manager.decryptDEKByParent(shared.encryptedDekByParent, root.dek), shared.dek);
}

TEST(DEKManagerDecoding, MalformedTextsAreNamed) {
  DEKManager manager;
  const Bytes seed = pattern(64, 30);
  const auto good = manager.generateAndEncapsulateDEK(seed, std::nullopt, sha256Hex);
  const std::string withBreak = good.encapDekByVault.substr(0, 40) + "\n" + good.encapDekByVault.substr(40);
  for (const std::string& bad : {std::string("not base64!"), withBreak, " " + good.encapDekByVault, std::string("QUJ")}) {
    EXPECT_EQ(dekErrorOf([&] { manager.decryptDEK(bad, good.encapCipherTextByVault, seed, std::nullopt, nullptr); })
                  .code(),
              DC::invalidEncryptedDEK);
    EXPECT_EQ(dekErrorOf([&] { manager.decryptDEK(good.encapDekByVault, bad, seed, std::nullopt, nullptr); }).code(),
              DC::invalidCiphertext);
    EXPECT_EQ(dekErrorOf([&] { manager.decryptDEKByParent(bad, pattern(32)); }).code(), DC::invalidEncryptedDEK);
    Root root;
    root.wrapped = good.encapDekByVault;
    root.ciphertext = bad;
    EXPECT_EQ(dekErrorOf([&] { manager.decryptRootDEK(root, seed); }).code(), DC::rootDEKNotFound);
    root.wrapped = bad;
    root.ciphertext = good.encapCipherTextByVault;
    EXPECT_EQ(dekErrorOf([&] { manager.decryptRootDEK(root, seed); }).code(), DC::invalidEncryptedDEK);
  }
  Item missingCiphertext = Item::from(good);
  missingCiphertext.ciphertext.reset();
  EXPECT_EQ(dekErrorOf([&] { manager.decryptDEK(missingCiphertext, seed, sha256Hex); }).code(),
            DC::invalidEncryptedDEK);
}

TEST(DEKManagerParents, LookupOrder) {
  DEKManager manager;
  const Bytes seed = pattern(64, 40);
  const auto rootResult = manager.generateAndEncapsulateDEK(seed, std::nullopt, sha256Hex);
  Root root;
  root.wrapped = rootResult.encapDekByVault;
  root.ciphertext = rootResult.encapCipherTextByVault;
  const auto folder = manager.generateAndEncapsulateDEK(seed, ByteView(rootResult.dek), sha256Hex);
  auto folderItem = std::make_shared<Item>(Item::from(folder, "folder", ""));

  int lookups = 0;
  const DEKItemLookup lookup = [&](const std::string& id) -> std::shared_ptr<const DEKEncryptedItem> {
    ++lookups;
    return id == "folder" ? folderItem : nullptr;
  };

  Item top;
  top.parent = "";
  EXPECT_EQ(manager.getParentDEK(top, root, seed, sha256Hex, lookup), rootResult.dek);
  top.parent.reset();
  EXPECT_EQ(manager.getParentDEK(top, root, seed, sha256Hex, lookup), rootResult.dek);
  EXPECT_EQ(lookups, 0);

  Item inFolder;
  inFolder.parent = "folder";
  DEKCache cache{{"folder", SecureBytes(32, 7)}};
  EXPECT_EQ(manager.getParentDEK(inFolder, root, seed, sha256Hex, lookup, &cache), SecureBytes(32, 7));
  EXPECT_EQ(lookups, 0);
  EXPECT_EQ(manager.getParentDEK(inFolder, root, seed, sha256Hex, lookup), folder.dek);
  EXPECT_EQ(lookups, 1);

  Item orphan;
  orphan.parent = "gone";
  EXPECT_EQ(dekErrorOf([&] { manager.getParentDEK(orphan, root, seed, sha256Hex, lookup); }).code(),
            DC::parentDEKNotFound);
  EXPECT_EQ(dekErrorOf([&] { manager.getParentDEK(orphan, root, seed, sha256Hex); }).code(), DC::parentDEKNotFound);

  EXPECT_EQ(manager.getParentDEKFromCache(top, rootResult.dek, {}), rootResult.dek);
  EXPECT_EQ(manager.getParentDEKFromCache(inFolder, rootResult.dek, cache), SecureBytes(32, 7));
  EXPECT_EQ(dekErrorOf([&] { manager.getParentDEKFromCache(inFolder, rootResult.dek, {}); }).code(),
            DC::parentDEKNotFound);
}

TEST(DEKManagerDecoding, UnwrappedKeyOfTheWrongLengthIsRefused) {
  // Anyone holding the vault's public key can build a record whose wrap opens; what it holds
  // must still be a 32-byte key, on every path that hands a DEK out.
  DEKManager manager;
  const Bytes seed = pattern(64, 50);
  const auto vaultKey = Crypto::generateEncapsulationKeyFromSeed(seed, "ml-kem-768");
  const std::string version = sha256Hex(base64Encode(vaultKey.publicKey));
  const SecureBytes parentKey(32, 5);
  for (std::size_t length : {0u, 1u, 16u, 31u, 33u, 64u}) {
    const Bytes notAKey = pattern(length, 3);
    const auto encapsulation = Crypto::encapsulate(vaultKey.publicKey, "ml-kem-768");
    const std::string wrapped = base64Encode(AESCBindgen::encrypt(notAKey, encapsulation.sharedSecret));
    const std::string ciphertext = base64Encode(encapsulation.ciphertext);
    Item item;
    item.itemId = "forged";
    item.parent = "";
    item.wrapped = wrapped;
    item.ciphertext = ciphertext;
    item.version = version;
    Root root;
    root.wrapped = wrapped;
    root.ciphertext = ciphertext;
    auto forgedParent = std::make_shared<Item>(item);
    const DEKItemLookup lookup = [&](const std::string&) -> std::shared_ptr<const DEKEncryptedItem> {
      return forgedParent;
    };
    Item child;
    child.parent = "forged";

    const std::vector<std::pair<const char*, std::function<void()>>> paths = {
        {"decryptDEK(texts)", [&] { manager.decryptDEK(wrapped, ciphertext, seed, std::nullopt, nullptr); }},
        {"decryptDEK(item)", [&] { manager.decryptDEK(item, seed, sha256Hex); }},
        {"decryptRootDEK", [&] { manager.decryptRootDEK(root, seed); }},
        {"getParentDEK(root)", [&] { manager.getParentDEK(item, root, seed, sha256Hex, lookup); }},
        {"getParentDEK(parent)", [&] { manager.getParentDEK(child, root, seed, sha256Hex, lookup); }},
        {"decryptDEKByParent",
         [&] { manager.decryptDEKByParent(base64Encode(AESCBindgen::encrypt(notAKey, parentKey)), parentKey); }},
    };
    for (const auto& [name, call] : paths)
      EXPECT_EQ(dekErrorOf(call).code(), DC::decryptionFailed) << name << ", " << length << " bytes";
  }
}

}  // namespace
}  // namespace ob
