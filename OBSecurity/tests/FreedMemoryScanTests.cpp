// After the recovery, key-bundle and keychain round trips no freed block holds a copy of the
// test keys, raw or in base64.
//
// How: this test binary replaces `free` (C++ deletes end there too), and while a scan window
// is open every block is searched for the keys just before it goes back to the allocator.
// Blocks released by `realloc` inside the C library are not seen; AddressSanitizer builds
// own the allocator, so there the test is skipped.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstring>

#include "OBSecurity/Enclave/FPKeychainCache.h"
#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/tests/SecurityTestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
#define OB_FREED_MEMORY_SCAN 0
#else
#define OB_FREED_MEMORY_SCAN 1
#endif

namespace {

struct Needle {
  unsigned char bytes[128];
  std::size_t size;
  const char* label;
};
constexpr std::size_t kMaxNeedles = 32;
Needle gNeedles[kMaxNeedles];
std::atomic<std::size_t> gNeedleCount{0};
std::atomic<bool> gActive{false};
std::atomic<int> gHits[kMaxNeedles];
thread_local bool tScanning = false;

[[maybe_unused]] void scanBlock(const void* p) {
  if (!p || !gActive.load(std::memory_order_acquire) || tScanning) return;
  tScanning = true;
  const std::size_t size = malloc_usable_size(const_cast<void*>(p));
  const std::size_t count = gNeedleCount.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < count; ++i)
    if (size >= gNeedles[i].size && ::memmem(p, size, gNeedles[i].bytes, gNeedles[i].size)) ++gHits[i];
  tScanning = false;
}

}  // namespace

#if OB_FREED_MEMORY_SCAN
extern "C" void __libc_free(void*);
extern "C" void free(void* p) {
  scanBlock(p);
  __libc_free(p);
}
#endif

namespace {

using namespace ob;
using namespace ob::security;
using namespace ob::security::test;

// Watches frees between construction and `finish`, for the keys given (raw and base64).
class ScanWindow {
 public:
  void watch(ByteView key, const char* label) {
    add(key, label);
    const SecureString text = base64EncodeSecure(key);
    add(view(std::string_view(text).substr(0, text.size() - 4)), label);  // the padding-free part
  }
  void start() { gActive.store(true, std::memory_order_release); }
  /// Labels of the keys found in freed blocks.
  std::vector<std::string> finish() {
    gActive.store(false, std::memory_order_release);
    std::vector<std::string> found;
    for (std::size_t i = 0; i < gNeedleCount.load(); ++i)
      if (gHits[i].load() > 0) found.push_back(gNeedles[i].label + std::string(i % 2 ? " (base64)" : " (raw)"));
    return found;
  }
  ~ScanWindow() {
    gActive.store(false);
    for (std::size_t i = 0; i < kMaxNeedles; ++i) {
      secureWipe(gNeedles[i].bytes, sizeof gNeedles[i].bytes);
      gHits[i] = 0;
    }
    gNeedleCount = 0;
  }

 private:
  void add(ByteView bytes, const char* label) {
    const std::size_t i = gNeedleCount.load();
    ASSERT_LT(i, kMaxNeedles);
    ASSERT_LE(bytes.size(), sizeof gNeedles[i].bytes);
    std::memcpy(gNeedles[i].bytes, bytes.data(), bytes.size());
    gNeedles[i].size = bytes.size();
    gNeedles[i].label = label;
    gHits[i] = 0;
    gNeedleCount.store(i + 1, std::memory_order_release);
  }
};

// Key-like test bytes that occur nowhere by chance.
SecureBytes testKey(std::size_t size, std::uint8_t tag) {
  SecureBytes k(size);
  std::uint32_t x = 0x9e3779b9u * (tag + 1u);
  for (auto& b : k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return k;
}

class FreedMemoryScanTest : public SecurityEnvironmentTest {
 protected:
  void SetUp() override {
    if (!OB_FREED_MEMORY_SCAN) GTEST_SKIP() << "AddressSanitizer owns the allocator; the scan runs in normal builds";
    SecurityEnvironmentTest::SetUp();
  }
  OBSecurity& sec() { return OBSecurity::shared(); }
};

TEST_F(FreedMemoryScanTest, TheScanSeesFreedCopies) {
  const auto key = testKey(32, 1);
  ScanWindow scan;
  scan.watch(key, "probe");
  scan.start();
  {
    std::string leaked(key.begin(), key.end());
    leaked.append(64, 'x');  // on the heap, freed unwiped
    void* c = std::malloc(100);
    std::memcpy(c, base64Encode(key).data(), 40);
    std::free(c);
  }
  EXPECT_EQ(scan.finish(), (std::vector<std::string>{"probe (raw)", "probe (base64)"}));
}

TEST_F(FreedMemoryScanTest, RecoveryRoundTripLeavesNoKey) {
  const Bytes salt(16, 0x5a);
  const auto userSeed = testKey(64, 2), vaultSeed = testKey(64, 3);
  sec().updateUserSeed("u", userSeed);
  sec().generateVaultSeedAndStoreData("u", "w", "V", vaultSeed);
  const auto encap = *sec().getEncapSeed("u", "w", "pw", "V", salt);
  const auto slot = *sec().getSlotKey("u", "w", "pw", "V", salt);
  ScanWindow scan;
  scan.watch(userSeed, "user seed");
  scan.watch(vaultSeed, "vault seed");
  scan.watch(encap, "encapsulation seed");
  scan.watch(slot, "slot key");
  scan.start();
  {
    const auto sealed = sec().generateRecoveryKeyAndStoreDataV2("u", "w", "V", "pw", salt, "slot-1");
    ASSERT_TRUE(sealed);
    auto object = sec().decryptRecoveryObject(*sealed, "u");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->slotKey, std::optional<SecureBytes>(slot));
    EXPECT_TRUE(sec().restoreVaultFromRecoveryKey(hexEncodedString(*sealed), "u", "w", "V"));
    EXPECT_TRUE(sec().generateRecoveryKeyAndStoreData("u", "w", "V", "pw", salt));
  }
  EXPECT_EQ(scan.finish(), std::vector<std::string>{});
}

TEST_F(FreedMemoryScanTest, KeyBundleRoundTripLeavesNoKey) {
  VaultKeyBundle bundle;
  bundle.vaultKey = testKey(32, 4);
  bundle.encapSeed = testKey(64, 5);
  bundle.rootDek = testKey(32, 6);
  bundle.slotEncrypted = Bytes{1, 2, 3};
  bundle.slotName = "slot";
  FPKeychainCache::install(nullptr, nullptr, nullptr);
  FPKeychainCache::save(bundle, "warm-up");  // makes the device key outside the window
  ScanWindow scan;
  scan.watch(bundle.vaultKey, "vault key");
  scan.watch(*bundle.encapSeed, "encapsulation seed");
  scan.watch(*bundle.rootDek, "root DEK");
  scan.start();
  {
    FPKeychainCache::save(bundle, "d");
    auto loaded = FPKeychainCache::load("d");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->rootDek, bundle.rootDek);
    const auto text = bundle.toJson();
    EXPECT_EQ(VaultKeyBundle::fromJson(view(text)).vaultKey, bundle.vaultKey);
  }
  const auto found = scan.finish();
  FPKeychainCache::install(nullptr, nullptr, nullptr);
  EXPECT_EQ(found, std::vector<std::string>{});
}

TEST_F(FreedMemoryScanTest, KeychainRoundTripLeavesNoKey) {
  const auto key = testKey(32, 7), legacyKey = testKey(32, 8);
  const nlohmann::json record = {{"key", base64Encode(key)}};  // lives past the window
  legacy->add({"com.ombrix", "old", std::nullopt}, legacyKey, {"x", std::nullopt});
  auto kc = OBKeychain::shared();
  ScanWindow scan;
  scan.watch(key, "key");
  scan.watch(legacyKey, "legacy key");
  scan.start();
  {
    kc->write(key, "k", OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
    EXPECT_EQ(kc->readData("k"), key);
    EXPECT_FALSE(kc->add(key, "k", OBKeychainAccessibility::whenUnlockedThisDeviceOnly));
    EXPECT_EQ(kc->readDataStrict("k"), key);
    EXPECT_EQ(kc->readData("old"), legacyKey);  // migrated
    kc->writeJson(record, "json", OBKeychainAccessibility::whenUnlockedThisDeviceOnly);
    kc->remove("k");
  }
  EXPECT_EQ(scan.finish(), std::vector<std::string>{});
}

}  // namespace
