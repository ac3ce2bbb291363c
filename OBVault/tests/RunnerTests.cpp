// The vault runners, in a throw-away workspace with the keychain in memory.
#include <gtest/gtest.h>

#include "OBVault/Runners/VaultRunners.h"
#include "OBVault/tests/VaultTestSupport.h"

namespace ob::vault::test {
namespace {

class RunnerTest : public VaultTest {};

TEST_F(RunnerTest, RunnersCreateLoadAndCleanUpInTheirOwnWorkspace) {
  CapturedLog log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(runVaultRunners({}), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("🆕 Creating new vault"), std::string::npos);
  EXPECT_NE(out.find("✅ Vault exists, loading existing vault"), std::string::npos);
  EXPECT_NE(out.find("✅ Cleanup verified"), std::string::npos);
  EXPECT_NE(out.find("🎉 Quick test completed successfully!"), std::string::npos);
  EXPECT_EQ(out.find("❌"), std::string::npos) << out;
  EXPECT_TRUE(log.contains("Creating new vault..."));
  EXPECT_TRUE(log.contains("  - Slot 5: Database: db.sqlite"));
  // Nothing reached the signed-in user's workspace.
  EXPECT_FALSE(std::filesystem::exists(workspace) && !std::filesystem::is_empty(workspace));
  EXPECT_EQ(generateSlotId().size(), 24u);
  EXPECT_NE(generateRunnerPassword(), generateRunnerPassword());
}

TEST_F(RunnerTest, BasicOperationsReportTheLoadedVault) {
  testing::internal::CaptureStdout();
  OBVaultQuickTest::testBasicOperations();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("No vault currently loaded"), std::string::npos);
  create("Loaded", "pw");
  testing::internal::CaptureStdout();
  OBVaultQuickTest::testBasicOperations();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Current vault: vault-id"), std::string::npos);
}

}  // namespace
}  // namespace ob::vault::test
