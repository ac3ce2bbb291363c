#pragma once
// Command-line options of ombrix-devserver.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ob::devserver {

struct Options {
  std::string listen = "127.0.0.1";
  uint16_t port = 0;
  std::string dataDir;
  std::string readyFile;
  std::string basePath = "/desktop/v1";
  std::string clientId = "ombrix-desktop";
  std::vector<std::string> redirectUris{"ombrix://auth", "ombrix://step-up"};
  std::string seedUsersFile;
  std::optional<std::string> autoSignIn;  // e-mail, or empty text for the first seeded user
  int64_t accessTokenSeconds = 3600;
  int64_t refreshTokenSeconds = 30 * 24 * 3600;
  int64_t codeSeconds = 60;
  int64_t presignSeconds = 900;
  int64_t stepUpSeconds = 300;
  int64_t selfResetCooldownSeconds = 24 * 3600;
  int64_t exchangeSeconds = 900;
  int64_t quotaBytes = int64_t(10) << 30;
  std::string faultsFile;
  bool devAdmin = false;
  std::string staticRoot;
  bool quiet = false;

  // Parses argv; throws std::invalid_argument with a message for the user.
  static Options parse(int argc, char** argv);
  static std::string usage();
};

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackAddress(const std::string& address);

}  // namespace ob::devserver
