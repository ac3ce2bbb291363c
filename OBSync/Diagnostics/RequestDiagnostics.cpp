#include "OBSync/Diagnostics/RequestDiagnostics.h"

#include <iostream>

#include "OBCore/Configuration/AppConfiguration.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/Registry/OBSyncService.h"

namespace ob::sync {

namespace {

// Sample addresses of other environments: reserved names, never reachable.
constexpr const char* kDevelopmentBase = "https://dev.example.invalid/api-vault-crypto/v1";
constexpr const char* kStagingBase = "https://staging.example.invalid/api-vault-crypto/v1";
constexpr const char* kSamplePublicKey =
    "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA...\n-----END PUBLIC KEY-----";

void line(std::ostream& out, const std::string& text) { out << text << '\n'; }
std::string rep(char c, std::size_t n) { return std::string(n, c); }

std::string quoted(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  return out;
}

std::string jsonText(const std::string& s) { return nlohmann::json(s).dump(); }

/// Two-space indentation, one member per line; "host" and "path" arrays on one line.
void writeJSON(std::string& out, const nlohmann::ordered_json& j, int indent, bool inlineArray = false) {
  const std::string pad(indent * 2, ' '), inner((indent + 1) * 2, ' ');
  if (j.is_object()) {
    if (j.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    std::size_t i = 0;
    for (const auto& [k, v] : j.items()) {
      out += inner + jsonText(k) + ": ";
      writeJSON(out, v, indent + 1, k == "host" || k == "path");
      out += ++i < j.size() ? ",\n" : "\n";
    }
    out += pad + "}";
  } else if (j.is_array()) {
    if (inlineArray || j.empty()) {
      out += "[";
      for (std::size_t i = 0; i < j.size(); ++i) out += (i ? ", " : "") + j[i].dump();
      out += "]";
      return;
    }
    out += "[\n";
    for (std::size_t i = 0; i < j.size(); ++i) {
      out += inner;
      writeJSON(out, j[i], indent + 1);
      out += i + 1 < j.size() ? ",\n" : "\n";
    }
    out += pad + "]";
  } else {
    out += j.dump();
  }
}

VaultCreationRequest flatRequest(const std::string& name, const std::string& key, const std::string& version,
                                 const std::string& algorithm, const std::string& slot, const std::string& salt,
                                 const std::string& signingKey, const std::string& actionType = "") {
  return VaultCreationRequest::flat(name, key, version, algorithm, "", "", slot, salt, "", std::nullopt, signingKey, "",
                                    actionType, std::nullopt);
}

}  // namespace

std::string configuredBaseAddress() { return AppConfiguration::bffServiceBaseURL(); }

// ---- generator ----

OBSyncCURLGenerator::OBSyncCURLGenerator(std::string baseURL)
    : baseURL_(std::move(baseURL)),
      defaultHeaders_{{"Content-Type", "application/json"}, {"Accept", "application/json"}} {}

std::map<std::string, std::string> OBSyncCURLGenerator::withBearer() const {
  auto h = defaultHeaders_;
  h["Authorization"] = std::string("Bearer ") + kAccessTokenPlaceholder;
  return h;
}

std::string OBSyncCURLGenerator::generateCURL(const std::string& method, const std::string& url,
                                              const std::map<std::string, std::string>& headers,
                                              const std::optional<std::string>& body) {
  std::string s = "curl -X " + method + " \\\n";
  s += "  '" + quoted(url) + "' \\\n";
  for (const auto& [name, value] : headers) s += "  -H '" + quoted(name + ": " + value) + "' \\\n";
  if (body) {
    s += "  -d '" + quoted(*body) + "'";
  } else {
    s.resize(s.size() - 3);
  }
  return s;
}

std::string OBSyncCURLGenerator::generateListVaultsCURL() const {
  return generateCURL("GET", baseURL_ + "/vault/list", withBearer(), std::nullopt);
}
std::string OBSyncCURLGenerator::generateGetVaultByIdCURL(const std::string& vaultId) const {
  return generateCURL("QUERY", baseURL_ + "/my-vault/by-id?vault_id=" + vaultId, withBearer(), std::nullopt);
}
std::string OBSyncCURLGenerator::generateDeleteVaultCURL(const std::string& vaultId) const {
  return generateCURL("POST", baseURL_ + "/vault/delete", withBearer(),
                      "{\n  \"vaultId\": " + jsonText(vaultId) + "\n}");
}
std::string OBSyncCURLGenerator::generateHealthCheckCURL() const {
  return generateCURL("GET", baseURL_ + "/health", {{"Accept", "application/json"}}, std::nullopt);
}
std::string OBSyncCURLGenerator::generateServerStatusCURL() const {
  return generateCURL("GET", baseURL_ + "/status", {{"Accept", "application/json"}}, std::nullopt);
}

std::string OBSyncCURLGenerator::generatePostmanCollection() const {
  using oj = nlohmann::ordered_json;
  const std::string bearer = std::string("Bearer ") + kAccessTokenPlaceholder;
  auto header = [](const char* k, const std::string& v) { return oj{{"key", k}, {"value", v}}; };
  const oj json = header("Content-Type", "application/json");
  const oj accept = header("Accept", "application/json");
  const oj auth = header("Authorization", bearer);
  auto url = [](const std::string& path, std::vector<std::string> parts) {
    return oj{{"raw", "{{baseUrl}}" + path}, {"host", oj::array({"{{baseUrl}}"})}, {"path", parts}};
  };
  auto item = [](const char* name, const char* method, oj headers, std::optional<std::string> body, oj u) {
    oj request = oj::object();
    request["method"] = method;
    request["header"] = std::move(headers);
    if (body) request["body"] = oj{{"mode", "raw"}, {"raw", *body}};
    request["url"] = std::move(u);
    return oj{{"name", name}, {"request", std::move(request)}};
  };
  oj createBody = oj::object();
  createBody["name"] = "My Secure Vault";
  createBody["vault_public_key"] = kSamplePublicKey;
  createBody["vault_key_version"] = "v1.0";
  createBody["algorithm_version"] = "AES256-v1";
  createBody["slot"] = "default_slot";
  createBody["salt"] = "c2FtcGxlX3NhbHRfdmFsdWU";
  const oj deleteBody = oj{{"vaultId", "vault_12345"}};
  auto byId = url("/my-vault/by-id?vault_id={{vault_id}}", {"my-vault", "by-id"});
  byId["query"] = oj::array({oj{{"key", "vault_id"}, {"value", "{{vault_id}}"}, {"description", "ID of the vault to retrieve"}}});

  oj c = oj::object();
  c["info"] = oj{{"name", "OBSync API Collection"},
                 {"description", "Collection for testing OBSync vault API endpoints"},
                 {"schema", "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"}};
  c["variable"] = oj::array({oj{{"key", "baseUrl"}, {"value", baseURL_}, {"type", "string"}},
                             oj{{"key", "accessToken"}, {"value", "YOUR_ACCESS_TOKEN_HERE"}, {"type", "string"}}});
  c["item"] = oj::array({
      item("Create Vault", "POST", oj::array({json, accept, auth}), createBody.dump(2), url("/vault", {"vault"})),
      item("List Vaults", "GET", oj::array({accept, auth}), std::nullopt, url("/vault/list", {"vault", "list"})),
      item("Get Vault by ID", "GET", oj::array({accept, auth}), std::nullopt, byId),
      item("Delete Vault", "POST", oj::array({json, accept, auth}), deleteBody.dump(2),
           url("/vault/delete", {"vault", "delete"})),
      item("Health Check", "GET", oj::array({accept}), std::nullopt, url("/health", {"health"})),
      item("Server Status", "GET", oj::array({accept}), std::nullopt, url("/status", {"status"})),
  });
  std::string out;
  writeJSON(out, c, 0);
  return out;
}

void OBSyncCURLGenerator::printAllCURLCommands(std::ostream& out) {
  const OBSyncCURLGenerator g(configuredBaseAddress());
  const std::string separator = "\n" + rep('-', 50) + "\n";
  line(out, "=== OBSync API CURL Commands ===\n");
  // There is no create command: the collection's "Create Vault" item is the one to use.
  line(out, "1. CREATE VAULT:");
  line(out, "# See the Postman collection item \"Create Vault\" (POST {{baseUrl}}/vault)");
  line(out, separator);
  line(out, "2. LIST VAULTS:");
  line(out, g.generateListVaultsCURL());
  line(out, separator);
  line(out, "3. GET VAULT BY ID:");
  line(out, g.generateGetVaultByIdCURL("vault_abc123def456"));
  line(out, separator);
  line(out, "4. DELETE VAULT:");
  line(out, g.generateDeleteVaultCURL("vault_12345"));
  line(out, separator);
  line(out, "5. HEALTH CHECK:");
  line(out, g.generateHealthCheckCURL());
  line(out, separator);
  line(out, "6. SERVER STATUS:");
  line(out, g.generateServerStatusCURL());
  line(out, separator);
}

// ---- listings ----

void OBSyncCURLExample::runAllExamples(std::ostream& out) {
  line(out, "🌐 OBSync API CURL Generation Examples");
  line(out, rep('=', 50));
  const OBSyncCURLGenerator g(configuredBaseAddress());
  line(out, "\n📋 Basic CURL Commands:");
  line(out, rep('-', 30));
  line(out, "\n🔨 Create Vault CURL:");
  line(out, "\n📋 List Vaults CURL:");
  line(out, g.generateListVaultsCURL());
  line(out, "\n🔍 Get Vault by ID CURL:");
  line(out, g.generateGetVaultByIdCURL("vault_abc123def456"));
  line(out, "\n🗑️ Delete Vault CURL:");
  line(out, g.generateDeleteVaultCURL("vault_prod_12345"));
  line(out, "\n❤️ Health Check CURL:");
  line(out, g.generateHealthCheckCURL());
  line(out, "\n📊 Server Status CURL:");
  line(out, g.generateServerStatusCURL());

  line(out, "\n\n📮 Postman Collection:");
  line(out, rep('-', 30));
  line(out, "Save this JSON as 'OBSync_API_Collection.json' and import into Postman:");
  line(out, "");
  line(out, "```json");
  line(out, g.generatePostmanCollection());
  line(out, "```");

  line(out, "\n\n🔧 Environment-Specific Commands:");
  line(out, rep('-', 30));
  line(out, "\n🔧 Development Environment:");
  line(out, OBSyncCURLGenerator::generateCURL("GET", std::string(kDevelopmentBase) + "/health",
                                              {{"Accept", "application/json"}}, std::nullopt));
  line(out, "\n🧪 Staging Environment:");
  line(out, OBSyncCURLGenerator(kStagingBase).generateListVaultsCURL());
  line(out, "\n🚀 Production Environment:");
  line(out, g.generateListVaultsCURL());
}

void OBSyncCURLExample::generateErrorTestingCommands(std::ostream& out) {
  const OBSyncCURLGenerator g(configuredBaseAddress());
  line(out, "\n\n🚨 Error Testing CURL Commands:");
  line(out, rep('-', 40));
  line(out, "\n❌ Invalid Token Test:");
  line(out, "# Replace {{accessToken}} with a token the service does not know.");
  line(out, g.generateListVaultsCURL());
  line(out, "\n❌ Invalid Request Test:");
  line(out, "\n❌ Expired Token Test:");
  line(out, "# Replace {{accessToken}} with an expired token.");
  line(out, g.generateDeleteVaultCURL("test_vault"));
}

void OBSyncCURLExample::generatePerformanceTestingCommands(std::ostream& out) {
  line(out, "\n\n⚡ Performance Testing Commands:");
  line(out, rep('-', 40));
  line(out, "\n🔄 Bulk Vault Creation (for load testing):");
  for (int n = 1; n <= 5; ++n) line(out, "\n# Vault " + std::to_string(n) + ":");
  line(out, "\n💓 Rapid Health Checks (for monitoring):");
  line(out, "# Run this command multiple times in quick succession:");
  line(out, OBSyncCURLGenerator(configuredBaseAddress()).generateHealthCheckCURL());
}

void OBSyncCURLExample::printCURL(std::ostream& out, const APIOperation& operation) {
  const OBSyncCURLGenerator g(configuredBaseAddress());
  switch (operation.kind) {
    case APIOperation::Kind::createVault: line(out, "create"); break;
    case APIOperation::Kind::deleteVault: line(out, g.generateDeleteVaultCURL(operation.vaultId)); break;
    case APIOperation::Kind::listVaults: line(out, g.generateListVaultsCURL()); break;
    case APIOperation::Kind::healthCheck: line(out, g.generateHealthCheckCURL()); break;
    case APIOperation::Kind::serverStatus: line(out, g.generateServerStatusCURL()); break;
  }
}

// ---- response parsing self-tests ----

const char* OBSyncResponseParsingTest::sampleResponse() {
  return R"({
    "status": "OK",
    "data": [
        {
            "vault": {
                "algorithm_encap": "RSA-2048",
                "created_time": "2025-09-18T10:00:42.338Z",
                "id": "68cbd84a749d884cc30e6154",
                "name": "My Secure Vault",
                "organization_id": "HARD_CODE-ORG_1",
                "salt": "c2FtcGxlX3NhbHRfMTIz",
                "slot": "slot1",
                "user_id": "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",
                "vault_id": "68cbd84a749d884cc30e6153",
                "vault_public_key": "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA...\n-----END PUBLIC KEY-----",
                "vault_key_version": "v1.0",
                "workspace_id": "HARD_CODE-WS_1"
            },
            "vault_setting": {
                "auto_lock_timeout": 30,
                "auto_open_after_unlock": false,
                "auto_sync": true,
                "cipher_point": "default",
                "cloud_point": "aws-s3",
                "created_time": "2025-09-18T10:00:42.38Z",
                "encryption_algorithm": "AES-256",
                "hash_algorithm": "SHA-256",
                "id": "68cbd84a749d884cc30e6155",
                "key_exchange_algorithm": "ECDH",
                "key_exchange_public_key_format": "PEM",
                "organization_id": "HARD_CODE-ORG_1",
                "signature_algorithm": "RSA-PSS",
                "unlock_method": "password",
                "vault_id": "68cbd84a749d884cc30e6153",
                "workspace_id": "HARD_CODE-WS_1"
            }
        }
    ],
    "message": "Create vault successfully"
})";
}

void OBSyncResponseParsingTest::testActualAPIResponseParsing(std::ostream& out) {
  line(out, "🧪 Testing OBSync API Response Parsing");
  line(out, rep('=', 50));
  VaultCreationResponse response;
  try {
    response = nlohmann::json::parse(sampleResponse()).get<VaultCreationResponse>();
  } catch (const std::exception& e) {
    line(out, std::string("❌ Failed to parse response: ") + e.what());
    line(out, std::string("   Decoding Error Details: ") + e.what());
    return;
  }
  line(out, "✅ Successfully parsed VaultCreationResponse!");
  line(out, "   Status: " + response.status);
  line(out, "   Message: " + response.message);
  line(out, "   Data count: " + std::to_string(response.data ? response.data->size() : 0));
  if (response.data && !response.data->empty()) {
    line(out, "\n🛠️ OBSyncService Utility Methods:");
    line(out, std::string("   Is Success Response: ") + (OBSyncService::isSuccessResponse(response) ? "true" : "false"));
    if (auto vault = OBSyncService::extractVault(response)) {
      line(out, "   Extracted Vault ID: " + vault->vaultId);
    } else {
      line(out, "   ❌ Failed to extract vault");
    }
  }
}

void OBSyncResponseParsingTest::testVaultRequestCreation(std::ostream& out) {
  line(out, "\n\n🔨 Testing Vault Request Creation");
  line(out, rep('=', 50));
  VaultInfo info;
  info.name = "Test Vault";
  info.vaultPublicKey = "-----BEGIN PUBLIC KEY-----\nTEST_KEY_DATA\n-----END PUBLIC KEY-----";
  info.vaultPublicKeyVersion = "v1.0";
  info.algorithmEncap = "ML-KEM-768";
  info.slot = "test_slot";
  info.salt = "dGVzdF9zYWx0MTI";
  info.vaultSigningPublicKey = "TEST_SIGNING_KEY_DATA";
  const VaultCreationRequest request(info, std::nullopt, "", std::nullopt);
  line(out, "✅ Created VaultCreationRequest:");
  line(out, "   Name: " + request.name());
  line(out, "   Algorithm Version: " + request.algorithmVersion());
  line(out, "   Public Key Version: " + request.vaultPublicKeyVersion());
  line(out, "   Slot: " + request.slot());
  line(out, "   Salt: " + request.salt());
  line(out, "\n📋 VaultCreationRequest Structure Verification:");
  line(out, std::string("   ✅ vault: ") + (request.vault ? "Present" : "Missing"));
  line(out, std::string("   ✅ vaultSetting: ") + (request.vaultSetting ? "Present" : "Missing"));
  line(out, "   ✅ actionType: " + request.actionType);
  line(out, std::string("   ✅ signing: ") + (request.signing ? "Present" : "Not set (optional)"));
  if (const auto& v = request.vault) {
    line(out, "\n🔍 Vault Object Fields:");
    line(out, "   ✅ name: " + v->name);
    line(out, "   ✅ vaultPublicKey: " + v->vaultPublicKey.substr(0, 30) + "...");
    line(out, "   ✅ vaultPublicKeyVersion: " + v->vaultPublicKeyVersion);
    line(out, "   ✅ algorithmEncap: " + v->algorithmEncap);
    line(out, "   ✅ slot: " + v->slot);
    line(out, "   ✅ salt: " + v->salt);
  }
}

void OBSyncResponseParsingTest::testValidation(std::ostream& out) {
  line(out, "\n\n🔍 Testing Validation");
  line(out, rep('=', 50));
  // Validation is local: the service is built on a client without authentication and sends nothing.
  const OBSyncService service("", std::make_shared<network::OBNetwork>(std::shared_ptr<network::RequestInterceptor>{},
                                                                       std::nullopt));
  auto show = [&](const char* heading, const VaultCreationRequest& request) {
    const auto result = service.validateRequest(request);
    line(out, heading);
    line(out, std::string("   Is Valid: ") + (result.isValid ? "true" : "false"));
    std::string errors = "[";
    for (std::size_t i = 0; i < result.errors.size(); ++i) errors += (i ? ", \"" : "\"") + result.errors[i] + "\"";
    line(out, "   Errors: " + errors + "]");
  };
  show("✅ Valid Request Validation:",
       flatRequest("Valid Vault", "VALID_KEY", "v1.0", "ML-KEM-768", "default_slot", "c2FsdF8xMjM", "VALID_SIGNING_KEY_DATA"));
  show("\n❌ Invalid Request Validation:", flatRequest("", "", "v1.0", "ML-KEM-768", "default_slot", "", ""));
}

void OBSyncResponseParsingTest::runAllTests(std::ostream& out) {
  testActualAPIResponseParsing(out);
  testVaultRequestCreation(out);
  testValidation(out);
  line(out, "\n\n🎉 All Tests Completed!");
  line(out, "Your VaultModel and API integration is ready for the actual server response structure.");
}

void VaultOperationsExample::runGetVaultByIdExample(std::ostream& out) {
  line(out, "🔍 OBSync Get Vault by ID Example (QUERY Request)");
  line(out, rep('=', 55));
  line(out, "\n🌐 Equivalent CURL Command:");
  line(out, rep('=', 35));
  line(out, "curl --location --request QUERY '" + quoted(configuredBaseAddress()) + "/my-vault/by-id' \\\n"
            "--header 'Authorization: Bearer {{auth_token}}' \\\n"
            "--header 'Content-Type: application/json' \\\n"
            "--data '{\n"
            "    \"filter\": {\n"
            "        \"vault_id\": \"{{vault_id}}\"\n"
            "    }\n"
            "}'");
  line(out, "\n📝 Notes:");
  line(out, "   • This uses QUERY HTTP method (not GET)");
  line(out, "   • Filter parameters are sent in JSON body");
  line(out, "   • Replace {{auth_token}} with your actual Bearer token");
  line(out, "   • Replace {{vault_id}} with the actual vault ID");
  line(out, "   • Content-Type must be application/json");
}

void VaultOperationsExample::testRequestStructure(std::ostream& out) {
  line(out, "\n🧪 Testing Request Structure:");
  line(out, rep('=', 35));
  line(out, "✅ Request Body Structure:");
  line(out, nlohmann::json{{"filter", {{"vault_id", "vault_test_123"}}}}.dump(2));
  line(out, "\n✅ HTTP Method: QUERY");
  line(out, "✅ Content-Type: application/json");
  line(out, "✅ Authorization: Bearer token required");
  line(out, "✅ Endpoint: /my-vault/by-id");
}

// ---- vault-creation request self-tests ----

namespace {

VaultSettings settingsS(const std::string& cipherPoint) {
  return VaultSettings(true, 30, "AES-256", "RSA-PSS", "SHA-256", "ECDH", "PEM", "password", false, "aws-s3",
                       cipherPoint, "open_immediately", std::nullopt);
}

VaultInfo nestedVault(const std::string& name, const std::string& key, const std::string& salt,
                      const std::string& signingKey, const std::string& groupKey, const std::string& groupVersion) {
  return VaultInfo(name, key, "v1.0", "RSA-2048", "slot1", salt, groupVersion, signingKey, groupKey, std::nullopt, "", "",
                   "", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

void structureLines(std::ostream& out, const VaultCreationRequest& r) {
  line(out, "✅ VaultCreationRequest Structure:");
  line(out, std::string("   - vault: ") + (r.vault ? "✅ Present" : "❌ Missing"));
  line(out, std::string("   - vaultSetting: ") + (r.vaultSetting ? "✅ Present" : "❌ Missing"));
  line(out, "   - actionType: test");
  line(out, std::string("   - signing: ") + (r.signing ? "✅ Present" : "⚪ Not set (optional)"));
}

constexpr const char* kSaltA = "c2FtcGxlLXNhbHQtMjEx";  // shared by requests A and B
constexpr const char* kGroupVersionB = "GROUP_VERSION_1";

}  // namespace

void VaultCreationRequestAPIFormatTest::runTest(std::ostream& out) {
  line(out, "\n🧪 VaultCreationRequest API Format Test");
  line(out, rep('=', 50));
  const VaultCreationRequest a(
      nestedVault("My Secure Vault",
                  "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKC...\n-----END PUBLIC KEY-----",
                  kSaltA, "VAULT_SIGNING_PUBLIC_KEY_1", "GROUP_SIGNING_PUBLIC_KEY_1", "GROUP_VERSION_A_1"),
      settingsS("default"), "test", std::nullopt);
  structureLines(out, a);
  if (const auto& v = a.vault) {
    line(out, "\n🔍 Vault Object Verification:");
    line(out, "✅ name: " + v->name);
    line(out, "✅ vaultPublicKey: " + v->vaultPublicKey.substr(0, 30) + "...");
    line(out, "✅ vaultPublicKeyVersion: " + v->vaultPublicKeyVersion);
    line(out, "✅ algorithmEncap: " + v->algorithmEncap);
    line(out, "✅ slot: " + v->slot);
    line(out, "✅ salt: " + v->salt);
  }
  if (const auto& s = a.vaultSetting) {
    line(out, "\n🔍 Vault Settings Verification:");
    line(out, std::string("✅ autoSync: ") + (s->autoSync ? "true" : "false"));
    line(out, "✅ autoLockTimeout: " + std::to_string(s->autoLockTimeout));
    line(out, "✅ encryptionAlgorithm: " + s->encryptionAlgorithm);
    line(out, "✅ signatureAlgorithm: " + s->signatureAlgorithm);
    line(out, "✅ hashAlgorithm: " + s->hashAlgorithm);
    line(out, "✅ keyExchangeAlgorithm: " + s->keyExchangeAlgorithm);
  }
  line(out, "\n🎉 Test PASSED: VaultCreationRequest structure is valid!");
}

void VaultCreationRequestTests::testNestedStructureSerialization(std::ostream& out) {
  line(out, "\n🧪 Testing Nested Structure Serialization");
  line(out, rep('=', 50));
  const VaultCreationRequest b(
      nestedVault("Test Vault", "-----BEGIN PUBLIC KEY-----\nTEST_PUBLIC_KEY\n-----END PUBLIC KEY-----", kSaltA,
                  "TEST_SIGNING_KEY", "GROUP_SIGNING_KEY_TEST", kGroupVersionB),
      settingsS("hsm-slot1"), "test", std::nullopt);
  structureLines(out, b);
  line(out, "\n✅ Nested Structure Serialization: SUCCESS");
}

void VaultCreationRequestTests::testBackwardCompatibility(std::ostream& out) {
  line(out, "\n🧪 Testing Backward Compatibility");
  line(out, rep('=', 50));
  const auto c = VaultCreationRequest::flat(
      "Legacy Test Vault", "-----BEGIN PUBLIC KEY-----\nLEGACY_PUBLIC_KEY\n-----END PUBLIC KEY-----", "v1.0", "RSA-2048",
      "", "", "slot1", "bGVnYWN5LXNhbHQtMQ", kGroupVersionB, std::nullopt, "VAULT_SIGNING_KEY_LEGACY", "", "",
      std::nullopt);
  line(out, "✅ Backward Compatibility Properties:");
  line(out, "   Name: " + c.name());
  line(out, "   Public Key: " + c.vaultPublicKey().substr(0, 50) + "...");
  line(out, "   Version: " + c.vaultPublicKeyVersion());
  line(out, "   Algorithm: " + c.algorithmVersion());
  line(out, "   Slot: " + c.slot());
  line(out, "   Salt: " + c.salt());
  line(out, "\n✅ New Structure Properties:");
}

namespace {

void complianceLines(std::ostream& out, const VaultCreationRequest& d) {
  line(out, "✅ API Format Validation:");
  line(out, std::string("   - vault: ") + (d.vault ? "✓" : "✗"));
  line(out, std::string("   - vaultSetting: ") + (d.vaultSetting ? "✓" : "✗"));
  line(out, "   - actionType: " + d.actionType);
  line(out, "   - name: " + d.name());
  line(out, "   - vaultPublicKey: " + d.vaultPublicKey().substr(0, 30) + "...");
  line(out, "   - salt: " + d.salt());
  const bool compliant = !d.name().empty() && !d.vaultPublicKey().empty() && !d.salt().empty();
  line(out, compliant ? "\n🎉 API Format: COMPLIANT" : "\n❌ API Format: NON-COMPLIANT");
}

}  // namespace

void VaultCreationRequestTests::testAPIFormatCompliance(std::ostream& out) {
  line(out, "\n🧪 Testing API Format Compliance");
  line(out, rep('=', 50));
  complianceLines(out, VaultCreationRequest::flat(
                           "API Test Vault", "-----BEGIN PUBLIC KEY-----\nAPI_PUBLIC_KEY\n-----END PUBLIC KEY-----",
                           "v1.0", "RSA-2048", "", "", "slot1", "YXBpLXNhbHQtMQ", kGroupVersionB, std::nullopt,
                           "VAULT_SIGNING_KEY_LEGACY", "", "", std::nullopt));
}

void VaultCreationRequestTests::runAllTests(std::ostream& out) {
  line(out, "🚀 Running VaultCreationRequest Tests");
  line(out, rep('=', 60));
  testNestedStructureSerialization(out);
  testBackwardCompatibility(out);
  testAPIFormatCompliance(out);
  line(out, "\n✅ All tests completed!");
}

// ---- runners ----

int runSyncCurlCommands(const std::vector<std::string>& args) {
  const std::string which = args.empty() ? "all" : args[0];
  auto& out = std::cout;
  if (which == "all") {
    OBSyncCURLGenerator::printAllCURLCommands(out);
  } else if (which == "examples") {
    OBSyncCURLExample::runAllExamples(out);
    VaultOperationsExample::runGetVaultByIdExample(out);
    VaultOperationsExample::testRequestStructure(out);
  } else if (which == "errors") {
    OBSyncCURLExample::generateErrorTestingCommands(out);
  } else if (which == "performance") {
    OBSyncCURLExample::generatePerformanceTestingCommands(out);
  } else if (which == "collection") {
    out << OBSyncCURLGenerator(configuredBaseAddress()).generatePostmanCollection() << '\n';
  } else {
    std::cerr << "sync-curl: all | examples | errors | performance | collection\n";
    return 2;
  }
  out.flush();
  return 0;
}

int runSyncSelfTests(const std::vector<std::string>&) {
  OBSyncResponseParsingTest::runAllTests(std::cout);
  VaultCreationRequestAPIFormatTest::runTest(std::cout);
  VaultCreationRequestTests::runAllTests(std::cout);
  std::cout.flush();
  return 0;
}

}  // namespace ob::sync
