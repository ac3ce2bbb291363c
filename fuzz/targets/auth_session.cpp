// Sign-in and session readers of outside input: the users' config.json, sign-in URLs, access
// tokens (the JWT payload), token answers and the stored PIN record. The first byte picks the
// reader; a configuration that reads is written in a form that reads back equal.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Errors.h"
#include "OBFeatures/Auth/SSORecords.h"
#include "OBFeatures/Auth/URLComponents.h"
#include "OBFeatures/Session/UserInfoParser.h"
#include "OBFeatures/Session/UserPinKeychainStore.h"
#include "OBFeatures/UserDatabase/ConfigUsers.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ob;
  using namespace ob::features;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      fuzz::tolerate<ConfigError, nlohmann::json::exception>([&] {
        const auto config = AppConfig::decode(text);
        OB_FUZZ_CHECK(AppConfig::decode(config.encoded()) == config);
      });
      break;
    case 1:
      if (auto url = URLComponents::parse(text)) {
        (void)url->string();
        (void)url->firstValue("code");
      }
      break;
    case 2: {
      const auto& parser = UserInfoParser::shared();
      (void)parser.extractJWTPayload(text);
      (void)parser.parseFromAccessToken(text);
      (void)parser.subject(text);
      break;
    }
    case 3: {
      const auto json = nlohmann::json::parse(text, nullptr, false);
      if (json.is_discarded()) break;
      fuzz::tolerate<DecodingError, nlohmann::json::exception, std::invalid_argument>([&] {
        const auto response = json.get<TokenResponse>();
        nlohmann::json out = response;
        OB_FUZZ_CHECK(out.get<TokenResponse>() == response);
        (void)AuthTokens::from(response);
      });
      break;
    }
    default:
      if (auto record = UserPinKeychainStore::parseRecord(text)) {
        OB_FUZZ_CHECK(record->salt.size() >= 8 && record->hash.size() == 32);
      }
      break;
  }
  return 0;
}
