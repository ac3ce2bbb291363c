// The developer tools: command texts, the collection, listings and self-tests. None of them
// carries a token: every bearer is a placeholder.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "OBSync/Diagnostics/RequestDiagnostics.h"

using namespace ob::sync;

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

template <class F>
std::string captured(F&& f) {
  std::ostringstream out;
  f(out);
  return out.str();
}

}  // namespace

TEST(RequestDiagnostics, CommandTexts) {
  const OBSyncCURLGenerator g("https://h/api");
  EXPECT_EQ(g.generateListVaultsCURL(),
            "curl -X GET \\\n"
            "  'https://h/api/vault/list' \\\n"
            "  -H 'Accept: application/json' \\\n"
            "  -H 'Authorization: Bearer {{accessToken}}' \\\n"
            "  -H 'Content-Type: application/json'");
  const auto byId = lines(g.generateGetVaultByIdCURL("v 1"));
  ASSERT_EQ(byId.size(), 5u);
  EXPECT_EQ(byId[0], "curl -X QUERY \\");
  EXPECT_EQ(byId[1], "  'https://h/api/my-vault/by-id?vault_id=v 1' \\");
  EXPECT_EQ(g.generateDeleteVaultCURL("vault_12345"),
            "curl -X POST \\\n"
            "  'https://h/api/vault/delete' \\\n"
            "  -H 'Accept: application/json' \\\n"
            "  -H 'Authorization: Bearer {{accessToken}}' \\\n"
            "  -H 'Content-Type: application/json' \\\n"
            "  -d '{\n"
            "  \"vaultId\": \"vault_12345\"\n"
            "}'");
  EXPECT_EQ(g.generateHealthCheckCURL(), "curl -X GET \\\n  'https://h/api/health' \\\n  -H 'Accept: application/json'");
  EXPECT_EQ(lines(g.generateServerStatusCURL()).size(), 3u);
  // A single quote anywhere stays inside one shell word.
  EXPECT_EQ(OBSyncCURLGenerator::generateCURL("POST", "https://h/it's", {{"Authorization", "a'b"}}, "{'x'}"),
            "curl -X POST \\\n"
            "  'https://h/it'\"'\"'s' \\\n"
            "  -H 'Authorization: a'\"'\"'b' \\\n"
            "  -d '{'\"'\"'x'\"'\"'}'");
}

TEST(RequestDiagnostics, PostmanCollection) {
  const auto text = OBSyncCURLGenerator("https://h/api").generatePostmanCollection();
  const auto j = nlohmann::json::parse(text);
  EXPECT_EQ(j["info"]["schema"], "https://schema.getpostman.com/json/collection/v2.1.0/collection.json");
  EXPECT_EQ(j["variable"][0]["value"], "https://h/api");
  EXPECT_EQ(j["variable"][1]["value"], "YOUR_ACCESS_TOKEN_HERE");
  ASSERT_EQ(j["item"].size(), 6u);
  std::vector<std::string> names;
  int bearers = 0;
  for (const auto& item : j["item"]) {
    names.push_back(item["name"]);
    EXPECT_EQ(item["request"]["url"]["raw"].get<std::string>().rfind("{{baseUrl}}", 0), 0u);
    for (const auto& h : item["request"]["header"]) {
      if (h["key"] == "Authorization") {
        EXPECT_EQ(h["value"], "Bearer {{accessToken}}");
        ++bearers;
      }
    }
  }
  EXPECT_EQ(bearers, 4);
  EXPECT_EQ(names, (std::vector<std::string>{"Create Vault", "List Vaults", "Get Vault by ID", "Delete Vault",
                                             "Health Check", "Server Status"}));
  EXPECT_EQ(j["item"][2]["request"]["method"], "GET");
  EXPECT_EQ(j["item"][2]["request"]["url"]["query"][0]["description"], "ID of the vault to retrieve");
  EXPECT_EQ(j["item"][3]["request"]["body"]["raw"], "{\n  \"vaultId\": \"vault_12345\"\n}");
  // Layout: two-space indentation, "host" and "path" on one line.
  EXPECT_NE(text.find("\n  \"info\": {\n    \"name\": \"OBSync API Collection\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"host\": [\"{{baseUrl}}\"],\n"), std::string::npos);
  EXPECT_NE(text.find("\"path\": [\"my-vault\", \"by-id\"],\n"), std::string::npos);
}

TEST(RequestDiagnostics, ListingsCarryNoToken) {
  const std::string all = captured([](std::ostream& o) {
    OBSyncCURLGenerator::printAllCURLCommands(o);
    OBSyncCURLExample::runAllExamples(o);
    OBSyncCURLExample::generateErrorTestingCommands(o);
    OBSyncCURLExample::generatePerformanceTestingCommands(o);
    VaultOperationsExample::runGetVaultByIdExample(o);
    VaultOperationsExample::testRequestStructure(o);
  });
  const std::regex bearer("Bearer ([^'\"\\s]+)");
  int count = 0;
  for (std::sregex_iterator it(all.begin(), all.end(), bearer), end; it != end; ++it, ++count) {
    const auto token = (*it)[1].str();
    if (token == "token") continue;  // "Bearer token required"
    EXPECT_TRUE(token == "{{accessToken}}" || token == "{{auth_token}}") << token;
  }
  EXPECT_GT(count, 10);
  const auto numbered = lines(captured([](std::ostream& o) { OBSyncCURLGenerator::printAllCURLCommands(o); }));
  EXPECT_EQ(numbered[0], "=== OBSync API CURL Commands ===");
  EXPECT_EQ(numbered[1], "");
  EXPECT_NE(std::find(numbered.begin(), numbered.end(), "2. LIST VAULTS:"), numbered.end());
  EXPECT_NE(all.find("\n# Vault 5:\n"), std::string::npos);
  const std::string single = captured([](std::ostream& o) {
    OBSyncCURLExample::printCURL(o, {OBSyncCURLExample::APIOperation::Kind::deleteVault, "v9", std::nullopt});
  });
  EXPECT_EQ(single, OBSyncCURLGenerator(configuredBaseAddress()).generateDeleteVaultCURL("v9") + "\n");
}

TEST(RequestDiagnostics, ResponseParsingSelfTests) {
  const auto out = captured([](std::ostream& o) { OBSyncResponseParsingTest::runAllTests(o); });
  EXPECT_NE(out.find("❌ Failed to parse response: "), std::string::npos);
  EXPECT_NE(out.find("vault_signing_public_key"), std::string::npos);
  EXPECT_EQ(out.find("✅ Successfully parsed"), std::string::npos);
  EXPECT_NE(out.find("   ✅ vaultPublicKey: -----BEGIN PUBLIC KEY-----\nTES...\n"), std::string::npos);
  EXPECT_NE(out.find("   ✅ vaultSetting: Missing\n   ✅ actionType: \n   ✅ signing: Not set (optional)\n"),
            std::string::npos);
  EXPECT_NE(out.find("✅ Valid Request Validation:\n   Is Valid: true\n   Errors: []\n"), std::string::npos);
  EXPECT_NE(out.find("❌ Invalid Request Validation:\n   Is Valid: false\n   Errors: [\"Vault name cannot be empty\", "
                     "\"Public key cannot be empty\", \"Salt cannot be empty\"]\n"),
            std::string::npos);
  EXPECT_NE(out.find("\n\n🎉 All Tests Completed!\nYour VaultModel and API integration is ready"), std::string::npos);
}

TEST(RequestDiagnostics, VaultCreationRequestSelfTests) {
  const auto format = captured([](std::ostream& o) { VaultCreationRequestAPIFormatTest::runTest(o); });
  EXPECT_NE(format.find("   - vault: ✅ Present\n   - vaultSetting: ✅ Present\n   - actionType: test\n"
                        "   - signing: ⚪ Not set (optional)\n"),
            std::string::npos);
  EXPECT_NE(format.find("✅ vaultPublicKey: -----BEGIN PUBLIC KEY-----\nMII...\n"), std::string::npos);
  EXPECT_NE(format.find("✅ autoSync: true\n✅ autoLockTimeout: 30\n"), std::string::npos);
  EXPECT_NE(format.find("\n🎉 Test PASSED"), std::string::npos);

  const auto all = captured([](std::ostream& o) { VaultCreationRequestTests::runAllTests(o); });
  EXPECT_EQ(all.rfind("🚀 Running VaultCreationRequest Tests\n" + std::string(60, '=') + "\n", 0), 0u);
  EXPECT_EQ(all.find("Test PASSED"), std::string::npos);
  EXPECT_NE(all.find("   Algorithm: RSA-2048\n"), std::string::npos);
  EXPECT_NE(all.find("   - vault: ✓\n   - vaultSetting: ✗\n   - actionType: \n"), std::string::npos);
  EXPECT_NE(all.find("\n🎉 API Format: COMPLIANT\n"), std::string::npos);
  EXPECT_EQ(all.substr(all.size() - std::string("\n✅ All tests completed!\n").size()), "\n✅ All tests completed!\n");
}
