#pragma once
// Developer tools: curl command texts and a Postman 2.1.0 collection for the registry's
// requests, listings of them, and self-tests of the vault-creation records. They send nothing
// and take no live token: every command carries the placeholder "{{accessToken}}", so a
// listing can be pasted into a ticket without leaking a session.

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "OBSync/Registry/RegistryRecords.h"

namespace ob::sync {

inline constexpr const char* kAccessTokenPlaceholder = "{{accessToken}}";

/// The configured service base: `AppConfiguration::bffServiceBaseURL()`.
std::string configuredBaseAddress();

class OBSyncCURLGenerator {
 public:
  explicit OBSyncCURLGenerator(std::string baseURL);

  const std::string& baseURL() const { return baseURL_; }
  const std::map<std::string, std::string>& defaultHeaders() const { return defaultHeaders_; }

  std::string generateListVaultsCURL() const;
  /// The id is appended to "?vault_id=" unchanged.
  std::string generateGetVaultByIdCURL(const std::string& vaultId) const;
  std::string generateDeleteVaultCURL(const std::string& vaultId) const;
  std::string generateHealthCheckCURL() const;
  std::string generateServerStatusCURL() const;
  /// Postman collection 2.1.0; "accessToken" is the variable "YOUR_ACCESS_TOKEN_HERE".
  std::string generatePostmanCollection() const;

  /// One command: method line, URL line, headers sorted by name, then "-d" with the body.
  /// Each quoted part stays one shell word (a single quote is written '"'"').
  static std::string generateCURL(const std::string& method, const std::string& url,
                                  const std::map<std::string, std::string>& headers,
                                  const std::optional<std::string>& body);

  static void printAllCURLCommands(std::ostream& out);

 private:
  std::map<std::string, std::string> withBearer() const;
  std::string baseURL_;
  std::map<std::string, std::string> defaultHeaders_;
};

struct OBSyncCURLExample {
  struct APIOperation {
    enum class Kind { createVault, deleteVault, listVaults, healthCheck, serverStatus };
    Kind kind;
    std::string vaultId;  // deleteVault
    std::optional<VaultCreationRequest> request;  // createVault
  };
  static void runAllExamples(std::ostream& out);
  static void generateErrorTestingCommands(std::ostream& out);
  static void generatePerformanceTestingCommands(std::ostream& out);
  static void printCURL(std::ostream& out, const APIOperation& operation);
};

struct OBSyncResponseParsingTest {
  /// The sample answer; it lacks "vault_signing_public_key", so its decoding fails by design.
  static const char* sampleResponse();
  static void runAllTests(std::ostream& out);
  static void testActualAPIResponseParsing(std::ostream& out);
  static void testVaultRequestCreation(std::ostream& out);
  static void testValidation(std::ostream& out);
};

struct VaultOperationsExample {
  static void runGetVaultByIdExample(std::ostream& out);
  static void testRequestStructure(std::ostream& out);
};

struct VaultCreationRequestAPIFormatTest {
  static void runTest(std::ostream& out);
};

struct VaultCreationRequestTests {
  static void runAllTests(std::ostream& out);
  static void testNestedStructureSerialization(std::ostream& out);
  static void testBackwardCompatibility(std::ostream& out);
  static void testAPIFormatCompliance(std::ostream& out);
};

/// `ombrix run sync-curl [all|examples|errors|performance]`
int runSyncCurlCommands(const std::vector<std::string>& args);
/// `ombrix run sync-selftests`: the response-parsing and vault-creation request self-tests.
int runSyncSelfTests(const std::vector<std::string>& args);

}  // namespace ob::sync
