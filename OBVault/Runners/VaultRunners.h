#pragma once
// The vault container's demonstration, example and quick-test runners, and the `ombrix`
// entry point that runs them. The entry point never touches the user's own workspace: it
// signs in a throw-away user whose workspace is a temporary folder under OMBRIX_HOME (or the
// program data root), uses the password given as the first argument or a freshly generated
// one, and removes the user's keychain items and folder when it ends.

#include <string>
#include <vector>

namespace ob::vault {

class OBVaultExample {
 public:
  static void runExample(const std::string& password);
  static void runExampleAsync(const std::string& password);
  static void demonstrateCleanup(const std::string& password);
  static void demonstrateCleanupAsync(const std::string& password);
};

class OBVaultQuickTest {
 public:
  /// Creates "quick_test_" + 8 hex digits; true when it was created.
  static bool runQuickTest(const std::string& password);
  static void testBasicOperations();
};

/// A 24-character slot identifier drawn at random (base-62).
std::string generateSlotId();
/// A random password of 24 base-62 characters.
std::string generateRunnerPassword();

/// `ombrix vault-demo [PASSWORD]`: 0 when every runner step succeeded.
int runVaultRunners(const std::vector<std::string>& args);

}  // namespace ob::vault
