#include "OBVault/Runners/VaultRunners.h"

#include <filesystem>
#include <future>
#include <iostream>
#include <thread>

#include "OBCore/Utilities/Hex.h"
#include "OBSecurity/OBSecurity.h"
#include "OBStorage/Database/Records/RecordCoding.h"
#include "OBVault/Container/OBVault.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Runners/RunnerServices.h"
#include "OBVault/Support/MainActor.h"
#include "Platform/Container/GroupContainer.h"

namespace ob::vault {

namespace fs = std::filesystem;

namespace {

void line(const std::string& s) { std::cout << s << "\n"; }

VaultConfiguration configuration(std::uint16_t slots, std::uint32_t recordSize, std::string vaultId, std::string userId,
                                 std::string vaultName, std::string slotId) {
  // A fresh salt: the password derivation refuses an empty one.
  return VaultConfiguration{slots, recordSize, std::move(vaultId), std::move(userId), std::move(vaultName),
                            OBVault::shared()->generateNewVaultSalt(), std::move(slotId)};
}

std::string base62Random(std::size_t n) {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string out;
  while (out.size() < n) {
    for (auto b : secureRandomBytes(n)) {
      if (b >= 248) continue;  // 248 = 4 × 62: keeps the draw unbiased
      out.push_back(alphabet[b % 62]);
      if (out.size() == n) break;
    }
  }
  return out;
}

}  // namespace

std::string generateSlotId() { return base62Random(24); }
std::string generateRunnerPassword() { return base62Random(24); }

void OBVault::demonstrateVaultUsage(const std::string& password) {
  const auto& log = logCategory();
  OB_LOG_INFO(log, "🚀 Starting OBVault demonstration");
  try {
    if (vaultNameExists("MyVault123")) {
      OB_LOG_INFO(log, "Vault already exists, loading...");
      loadOrCreateVaultSlot(password, "vault123", "", "MyVault123", RequestOptions{});
    } else {
      OB_LOG_INFO(log, "Creating new vault...");
      initializeVault(configuration(5, 512, "vault123", VaultServices::current().session->getCurrentUserId(),
                                    "MyVault123", generateSlotId()),
                      password, RequestOptions{}, std::nullopt, std::nullopt, std::nullopt, [](const CreatedVault&) {});
    }
    auto slots = getSlotInformation();
    OB_LOG_INFO(log, "Vault has " + std::to_string(slots.size()) + " slots:");
    for (const auto& s : slots)
      OB_LOG_INFO(log, "  - Slot " + std::to_string(s.slotIndex) + ": " + s.slotType.description());
    createEncryptedFolder("Encrypted folder ABC", 1);
    createEncryptedFolder("Encrypted folder XYZ", 1);
    createEncryptedFolder("Documents", 2);
    auto first = getDatabaseRepository(1);
    auto second = getDatabaseRepository(2);
    OB_LOG_INFO(log, "Database repositories ready:");
    auto a = first->getDatabaseInfo();
    auto b = second->getDatabaseInfo();
    OB_LOG_INFO(log, "  - Slot 1: " + a.path);
    OB_LOG_INFO(log, "  - Slot 2: " + b.path);
    OB_LOG_INFO(log, "✅ OBVault demonstration completed successfully");
  } catch (const std::exception& e) {
    OB_LOG_ERROR(log, std::string("❌ OBVault demonstration failed: ") + e.what());
  }
}

void OBVaultExample::runExampleAsync(const std::string& password) {
  line("🚀 OBVault Example - Comprehensive Vault Management");
  line(std::string(60, '='));
  auto vault = OBVault::shared();
  line("\n📋 Step 1: Checking vault existence...");
  try {
    if (vault->vaultNameExists("vault111")) {
      line("✅ Vault exists, loading existing vault");
      vault->loadOrCreateVaultSlot(password, "example_vault_123", "", "vault111", RequestOptions{});
    } else {
      line("🆕 Creating new vault");
      auto userId = VaultServices::current().session->getCurrentUserId();
      vault->initializeVault(configuration(5, 512, "example_vault_123", userId, "vault111", generateSlotId()), password,
                             RequestOptions{}, std::nullopt, std::nullopt, std::nullopt, [](const CreatedVault&) {});
      line("✅ Vault created successfully");
    }
  } catch (const std::exception& e) {
    line(std::string("❌ OBVault Example failed: ") + e.what());
  }
}

void OBVaultExample::runExample(const std::string& password) {
  runDrainingMainQueue([&] { runExampleAsync(password); });
}

void OBVaultExample::demonstrateCleanupAsync(const std::string& password) {
  line("\n🧹 Cleanup Example (use with caution!)");
  line(std::string(40, '-'));
  auto vault = OBVault::shared();
  const std::string name = "test_vault_cleanup";
  try {
    vault->initializeVault(configuration(2, 1024, name, VaultServices::current().session->getCurrentUserId(), name,
                                         generateSlotId()),
                           password, RequestOptions{}, std::nullopt, std::nullopt, std::nullopt,
                           [](const CreatedVault&) {});
    line("✅ Test vault created");
    if (vault->vaultNameExists(name)) line("✅ Vault existence verified");
    vault->closeVault();
    std::error_code ec;
    fs::remove_all(vault->getVaultDirectory(name), ec);
    if (!ec && !vault->vaultNameExists(name)) line("✅ Cleanup verified");
    else line("❌ Cleanup failed: the test vault is still present");
  } catch (const std::exception& e) {
    line(std::string("❌ Cleanup example failed: ") + e.what());
  }
}

void OBVaultExample::demonstrateCleanup(const std::string& password) {
  runDrainingMainQueue([&] { demonstrateCleanupAsync(password); });
}

bool OBVaultQuickTest::runQuickTest(const std::string& password) {
  line("🧪 OBVault Quick Test");
  line(std::string(30, '='));
  auto vault = OBVault::shared();
  const std::string name = "quick_test_" + makeUUIDString().substr(0, 8);
  line("📋 Test 1: Creating vault...");
  auto session = VaultServices::current().session;
  auto& security = security::OBSecurity::shared();
  security.generateVaultSeedAndStore(session->getCurrentUserId(), "", name);
  bool created = false;
  runDrainingMainQueue([&] {
    try {
      vault->initializeVault(configuration(5, 512, name, VaultServices::current().session->getCurrentUserId(), name,
                                           generateSlotId()),
                             password, RequestOptions{}, std::nullopt, std::nullopt, std::nullopt,
                             [&](const CreatedVault&) { created = true; });
    } catch (const std::exception& e) {
      line(std::string("❌ Vault creation failed: ") + e.what());
    }
  });
  security.removeVaultSeed(session->getCurrentUserId(), "", name);
  if (created) line("\n🎉 Quick test completed successfully!");
  return created;
}

void OBVaultQuickTest::testBasicOperations() {
  line("\n🔧 Basic Operations Test");
  line(std::string(25, '-'));
  auto config = OBVault::shared()->getCurrentConfiguration();
  line(config ? "Current vault: " + config->vaultId : std::string("No vault currently loaded"));
  line("✅ Basic operations test completed");
}

int runVaultRunners(const std::vector<std::string>& args) {
  const std::string password = !args.empty() && !args.front().empty() ? args.front() : generateRunnerPassword();
  auto root = platform::programDataRoot();
  if (!root) {
    line("❌ No data folder for the runner workspace");
    return 1;
  }
  const fs::path workspace = *root / ("vault-runner-" + makeUUIDString());
  const std::string userId = "runner-" + makeUUIDString();
  const std::string workspaceId = "runner-workspace";
  auto& security = security::OBSecurity::shared();
  auto userDb = std::make_shared<MemoryUserDatabase>();
  VaultServices::install({std::make_shared<FixedSession>(User{userId}, workspaceId, workspace.string()), userDb,
                          std::make_shared<MemoryUserService>(),
                          std::make_shared<RootedDatabasePaths>((workspace / "users").string()), nullptr});
  OBVault::reset();
  const std::vector<std::string> names = {"vault111", "test_vault_cleanup", "MyVault123"};
  int status = 0;
  try {
    if (!security.generateUserSeedAndStore(userId)) throw std::runtime_error("no user seed");
    // The vault seeds the runners' vaults derive from; a quick-test vault gets its own below.
    for (const auto& n : names) security.generateVaultSeedAndStore(userId, "", n);
    OBVaultExample::runExample(password);
    OBVaultExample::runExample(password);  // the second run loads what the first created
    OBVaultExample::demonstrateCleanup(password);
    OBVaultQuickTest::testBasicOperations();
    runDrainingMainQueue([&] { OBVault::shared()->demonstrateVaultUsage(password); });
    if (!OBVaultQuickTest::runQuickTest(password)) status = 1;
    if (!OBVault::shared()->vaultNameExists("vault111")) status = 1;
  } catch (const std::exception& e) {
    line(std::string("❌ Vault runners failed: ") + e.what());
    status = 1;
  }
  for (const auto& n : names) security.removeVaultSeed(userId, "", n);
  security.removeUserSeed(userId);
  OBVault::reset();
  VaultServices::install({});
  std::error_code ec;
  fs::remove_all(workspace, ec);
  return status;
}

}  // namespace ob::vault
