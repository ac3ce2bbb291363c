#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Runners/VaultFormatRunners.h"
#include "OBSecurity/Verification/VerificationCodeExamples.h"

using namespace ob;
using namespace ob::security;

namespace {

// Captures what a runner prints.
std::string capture(const std::function<void(std::FILE*)>& run) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  run(f);
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SecurityRunners, ExampleVaultFileAndSampleSlots) {
  const auto file = OBSecurity::shared().createVaultFileExample();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 3104u);
  const auto slot1 = OBSecurity::makeSampleSlotData(1, 1024);
  EXPECT_EQ(slot1.size(), 1024u);
  EXPECT_EQ(std::string(slot1.begin(), slot1.begin() + 22), "SLOT1_DATA_SLOT1_DATA_");
  EXPECT_EQ(slot1.back(), 'S');
  EXPECT_TRUE(std::equal(slot1.begin(), slot1.end(), file->begin() + 32 + 1024));
  EXPECT_NO_THROW(OBSecurity::shared().test());
}

TEST(SecurityRunners, VaultFormatDemoAndTests) {
  const auto demo = capture([](std::FILE* f) { VaultFormatDemo::runDemo(f); });
  for (const char* part : {"at 0x20 ", "at 0x420 ", "at 0x820 ", "• Total size: 3104 bytes",
                           "✅ Corrupted magic: Correctly rejected invalid signature",
                           "✅ Corrupted CRC: Correctly detected checksum mismatch", "🎯 Proof Summary:"})
    EXPECT_TRUE(has(demo, part)) << part;
  EXPECT_FALSE(has(demo, "❌"));

  const auto tests = capture([](std::FILE* f) { VaultFormatTest::runAllTests(f); });
  for (const char* part : {"(bytes: 0100)", "(bytes: 0500)", "✅ Round-trip test successful - all fields match",
                           "✅ CRC validation successful - corrupted data rejected",
                           "✅ File structure validation passed", "✅ All tests completed!"})
    EXPECT_TRUE(has(tests, part)) << part;
  EXPECT_FALSE(has(tests, "❌"));

  setVaultFileExampleSource([] { return std::optional<Bytes>(); });  // the example cannot be built
  const auto failing = capture([](std::FILE* f) { VaultFormatDemo::runDemo(f); VaultFormatTest::runAllTests(f); });
  setVaultFileExampleSource(nullptr);
  EXPECT_TRUE(has(failing, "❌ Failed to create vault file"));
  EXPECT_TRUE(has(failing, "❌ Failed to create test file"));
  EXPECT_FALSE(has(failing, "🎯 Proof Summary:"));
  EXPECT_TRUE(has(failing, "✅ All tests completed!"));
}

TEST(SecurityRunners, VerificationCodeExamples) {
  bool same = false, different = true;
  std::string qr;
  const auto out = capture([&](std::FILE* f) {
    VerificationCodeExample::runExamples(f);
    same = RealWorldUsageExample::verifyPublicKeysMatch("key", "key", f);
    different = RealWorldUsageExample::verifyPublicKeysMatch("key", "other", f);
    qr = RealWorldUsageExample::generateQRCodeData("key", f);
    VerificationCodeOptionsExample::run(f);
    VerificationCodeOptionsExample::simulateUserSelection(f);
  });
  EXPECT_TRUE(same);
  EXPECT_FALSE(different);
  EXPECT_TRUE(has(out, "✅ All codes match! (Consistent)"));
  EXPECT_TRUE(has(out, qr));
  const auto hash = *OBSecurity::shared().getHashed(std::string("key"));
  EXPECT_TRUE(has(qr, "\"verificationCode\": \"" + OBSecurity::shared().getVerificationCode(hash) + "\""));
  EXPECT_FALSE(has(out, "In range: false"));
  EXPECT_FALSE(has(out, "unique: false"));
  EXPECT_TRUE(has(out, "Shuffled options contain correct answer: true"));
  EXPECT_TRUE(has(out, "Same correct number: true"));
}

}  // namespace
