#pragma once
// Ed25519 signatures made by openssl (data/make-signing-fixtures.sh), read from
// data/signing-fixtures.json: public keys "signer", "owner", "other" and signed messages.

#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Utilities/Hex.h"
#include "OBNetwork/Signing/SigningObjects.h"

namespace ob::testing {

class SigningFixtures {
 public:
  static const SigningFixtures& shared() {
    static const SigningFixtures f;
    return f;
  }
  Bytes key(const std::string& name) const {
    auto k = bytesFromHexString(json_.at("keys").at(name).get<std::string>());
    if (!k) throw std::runtime_error("bad fixture key " + name);
    return *k;
  }
  std::string keyHex(const std::string& name) const { return json_.at("keys").at(name).get<std::string>(); }
  std::string message(const std::string& name) const {
    return json_.at("messages").at(name).at("message").get<std::string>();
  }
  /// The signing object of a fixture message under the given key version.
  network::UserSigningObject signing(const std::string& name, const std::string& keyVersion = "kv-member-0001") const {
    const auto& m = json_.at("messages").at(name);
    return network::UserSigningObject{m.at("message").get<std::string>(), m.at("signature").get<std::string>(),
                                      keyVersion};
  }

 private:
  SigningFixtures() {
    std::ifstream in(std::string(OB_SOURCE_DIR) + "/OBSync/tests/data/signing-fixtures.json");
    if (!in) throw std::runtime_error("signing-fixtures.json missing");
    json_ = nlohmann::json::parse(in);
  }
  nlohmann::json json_;
};

}  // namespace ob::testing
