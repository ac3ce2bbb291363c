#include "OBSecurity/Verification/VerificationCodeExamples.h"

#include <chrono>
#include <set>

#include "OBSecurity/OBSecurity.h"
#include "OBSecurity/Verification/HashVerificationCodeGenerator.h"

namespace ob::security {

namespace {

// Sample inputs: a greeting, the start of a base64 RSA public key and an e-mail address.
constexpr const char* kGreeting = "Hello, World!";
constexpr const char* kSamplePublicKey = "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA...";
constexpr const char* kSampleEmail = "user@example.com";

void line(std::FILE* out, const std::string& s) {
  std::fputs(s.c_str(), out);
  std::fputc('\n', out);
}
std::string hashOf(const std::string& text) { return OBSecurity::shared().getHashed(text).value_or(""); }
std::string code(const std::string& hash, int groups = 4) {
  return HashVerificationCodeGenerator::generateSecureVerificationCode(hash, groups, 4, " - ");
}
std::string list(const std::vector<std::int64_t>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
  return s + "]";
}
const char* boolText(bool b) { return b ? "true" : "false"; }
void frame(std::FILE* out, const std::string& title) {
  line(out, "\n" + std::string(60, '='));
  line(out, title);
  line(out, std::string(60, '=') + "\n");
}

}  // namespace

void VerificationCodeExample::runExamples(std::FILE* out) {
  frame(out, "🔐 VERIFICATION CODE GENERATION EXAMPLES");
  example1BasicUsage(out);
  example2PublicKeyVerification(out);
  example3DifferentFormats(out);
  example4Consistency(out);
}

void VerificationCodeExample::example1BasicUsage(std::FILE* out) {
  line(out, "📝 Example 1: Basic Usage");
  line(out, std::string(60, '-'));
  const auto h = hashOf(kGreeting);
  line(out, std::string("Original String: ") + kGreeting);
  line(out, "Hash: " + h);
  line(out, "");
  line(out, "✅ Verification Code: " + code(h));
  line(out, "   Format: XXXX - XXXX - XXXX - XXXX");
  line(out, "");
}

void VerificationCodeExample::example2PublicKeyVerification(std::FILE* out) {
  line(out, "📝 Example 2: Public Key Verification");
  line(out, std::string(60, '-'));
  const std::string key = kSamplePublicKey;
  const auto h = hashOf(key);
  line(out, "Public Key (truncated): " + key.substr(0, 50) + "...");
  line(out, "Public Key Version (hash): " + h);
  line(out, "");
  line(out, "✅ Public Key Verification Code: " + code(h));
  line(out, "   Users can verify this code matches on both devices");
  line(out, "");
}

void VerificationCodeExample::example3DifferentFormats(std::FILE* out) {
  line(out, "📝 Example 3: Different Formats");
  line(out, std::string(60, '-'));
  const auto h = hashOf(kSampleEmail);
  line(out, std::string("Test Data: ") + kSampleEmail);
  line(out, "Hash: " + h);
  line(out, "");
  line(out, "✅ Standard Code (4 groups):  " + code(h, 4));
  line(out, "✅ Short Code (2 groups):     " + code(h, 2));
  line(out, "✅ Long Code (6 groups):      " + code(h, 6));
  line(out, "");
}

void VerificationCodeExample::example4Consistency(std::FILE* out) {
  line(out, "📝 Example 4: Consistency Test");
  line(out, std::string(60, '-'));
  const auto h = hashOf("consistent_test_data");
  line(out, "Test String: consistent_test_data");
  line(out, "Hash: " + h);
  line(out, "");
  const auto c1 = code(h), c2 = code(h), c3 = code(h);
  line(out, "Code 1: " + c1);
  line(out, "Code 2: " + c2);
  line(out, "Code 3: " + c3);
  line(out, "");
  line(out, c1 == c2 && c2 == c3 ? "✅ All codes match! (Consistent)" : "❌ Codes don't match! (Inconsistent)");
  line(out, "");
}

void RealWorldUsageExample::displayPublicKeyVerificationCode(const std::string& userId, const std::string& publicKey,
                                                             std::FILE* out) {
  const auto h = hashOf(publicKey);
  const auto c = code(h);
  frame(out, "🔐 PUBLIC KEY VERIFICATION");
  line(out, "User ID: " + userId);
  line(out, "Public Key Version: " + h);
  line(out, "");
  line(out, "┌─────────────────────────────────────────────────────┐");
  line(out, "│  Verification Code:                                 │");
  line(out, "│                                                     │");
  line(out, "│" + std::string(9, ' ') + c + std::string(9, ' ') + "│");
  line(out, "│                                                     │");
  line(out, "│  Share this code with the other party to verify    │");
  line(out, "│  that you both have the same public key.           │");
  line(out, "└─────────────────────────────────────────────────────┘");
  line(out, "");
}

bool RealWorldUsageExample::verifyPublicKeysMatch(const std::string& localPublicKey, const std::string& remotePublicKey,
                                                  std::FILE* out) {
  const auto local = code(hashOf(localPublicKey)), remote = code(hashOf(remotePublicKey));
  frame(out, "🔍 VERIFICATION CODE COMPARISON");
  line(out, "Local Public Key Code:  " + local);
  line(out, "Remote Public Key Code: " + remote);
  line(out, "");
  if (local == remote) {
    line(out, "✅ Verification codes MATCH!");
    line(out, "   The public keys are identical.");
    return true;
  }
  line(out, "❌ Verification codes DO NOT MATCH!");
  line(out, "   The public keys are different.");
  return false;
}

std::string RealWorldUsageExample::generateQRCodeData(const std::string& publicKey, std::FILE* out) {
  const auto h = hashOf(publicKey);
  const std::string json = "{\n    \"publicKey\": \"" + publicKey + "\",\n    \"version\": \"" + h +
                           "\",\n    \"verificationCode\": \"" + code(h) + "\"\n}";
  frame(out, "📱 QR CODE DATA");
  line(out, json);
  line(out, "");
  return json;
}

void VerificationCodeOptionsExample::run(std::FILE* out) {
  auto& sec = OBSecurity::shared();
  using G = HashVerificationCodeGenerator;
  line(out, "=== Verification Code Options Example ===\n");

  auto o = G::generateVerificationCodeOptions("abc123def456");
  line(out, "Example 1: Hash 'abc123def456'");
  line(out, "Correct Number: " + std::to_string(o.correctNumber));
  line(out, "Options: " + list(o.options));
  line(out, std::string("Shuffled options contain correct answer: ") +
                boolText(std::count(o.options.begin(), o.options.end(), o.correctNumber) > 0));
  line(out, "");

  o = G::generateVerificationCodeOptions("xyz789uvw012");
  line(out, "Example 2: Hash 'xyz789uvw012'");
  line(out, "Correct Number: " + std::to_string(o.correctNumber));
  line(out, "Options: " + list(o.options));
  line(out, "");

  o = sec.getVerificationCodeOptions("test_hash_value");
  line(out, "Example 3: Using OBSecurity wrapper");
  line(out, "Hash: 'test_hash_value'");
  line(out, "Correct Number: " + std::to_string(o.correctNumber));
  line(out, "Options: " + list(o.options));
  line(out, "");

  const auto a = G::generateVerificationCodeOptions("deterministic_test");
  const auto b = G::generateVerificationCodeOptions("deterministic_test");
  line(out, "Example 4: Deterministic behavior");
  line(out, "First call - Correct: " + std::to_string(a.correctNumber) + ", Options: " + list(a.options));
  line(out, "Second call - Correct: " + std::to_string(b.correctNumber) + ", Options: " + list(b.options));
  line(out, std::string("Same correct number: ") + boolText(a.correctNumber == b.correctNumber));
  line(out, "Note: Options are shuffled randomly, so they may differ");
  line(out, "");

  o = G::generateVerificationCodeOptions("range_test");
  const auto inRange = [](std::int64_t v) { return v >= 1 && v <= 999; };
  line(out, "Example 5: Range validation (1-999)");
  line(out, "Correct Number: " + std::to_string(o.correctNumber) + " - In range: " + boolText(inRange(o.correctNumber)));
  for (std::size_t i = 0; i < o.options.size(); ++i)
    line(out, "Option " + std::to_string(i + 1) + ": " + std::to_string(o.options[i]) + " - In range: " +
                  boolText(inRange(o.options[i])));
  line(out, "");

  o = G::generateVerificationCodeOptions("uniqueness_test");
  line(out, "Example 6: Uniqueness validation");
  line(out, "Options: " + list(o.options));
  line(out, std::string("All options unique: ") +
                boolText(std::set<std::int64_t>(o.options.begin(), o.options.end()).size() == o.options.size()));
  line(out, "");
  line(out, "=== Example Complete ===");
}

void VerificationCodeOptionsExample::simulateUserSelection(std::FILE* out) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string input = "user_public_key_example" + std::to_string(seconds);
  const auto h = hashOf(input);
  line(out, "\n=== Simulating User Selection Flow ===\n");
  line(out, "1. Generate hash from user public key + timestamp");
  line(out, "   Input: " + input);
  line(out, "   Hash: " + h);
  line(out, "");
  line(out, "2. Generate verification code (for display)");
  line(out, "   Verification Code: " + code(h));
  line(out, "");
  const auto o = HashVerificationCodeGenerator::generateVerificationCodeOptions(h);
  line(out, "3. Generate options for user selection");
  line(out, "   Correct Number: " + std::to_string(o.correctNumber));
  line(out, "   Options to show user: " + list(o.options));
  line(out, "");
  line(out, "4. User selects an option");
  const std::int64_t pick =
      o.options.empty() ? 0
                        : o.options[static_cast<std::size_t>(HashVerificationCodeGenerator::secureUniform(
                              0, static_cast<std::int64_t>(o.options.size()) - 1))];
  line(out, "   User selected: " + std::to_string(pick));
  line(out, "");
  line(out, "5. Verify user selection");
  line(out, std::string("   Is correct: ") + boolText(pick == o.correctNumber));
  line(out, "");
  line(out, "=== Simulation Complete ===");
}

}  // namespace ob::security
