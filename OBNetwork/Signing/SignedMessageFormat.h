#pragma once
// The two statements users sign: the manifest statement (this file has this checksum, or was
// deleted, at this time) and the version-2 share statement (who shares which vault or drive
// item with whom, under which keys and role, until when). The canonical text is compact JSON
// with members sorted by name, absent members left out, "/" unescaped and non-ASCII written
// raw; timestamps are UTC with whole seconds and "Z". The parsers never throw: every defect
// of a received statement is `malformed`, none or false. Stateless; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "OBCore/Foundation/Bytes.h"

namespace ob::network {

using Instant = std::chrono::system_clock::time_point;

class SignedMessageError : public std::exception {
 public:
  enum class Code { encodingFailed, missingSigningKey, signingFailed, missingDriveShareFields, notOwnShareRecord };
  explicit SignedMessageError(Code code) : code_(code) {}
  Code code() const { return code_; }
  const char* what() const noexcept override;
  bool operator==(const SignedMessageError& o) const { return code_ == o.code_; }

 private:
  Code code_;
};

struct ManifestSigningMessage {
  std::optional<std::string> checksum;
  std::string fileId;
  std::optional<std::string> status;
  std::string time;
  std::int64_t v = 2;

  static ManifestSigningMessage content(const std::string& fileId, const std::string& checksum, Instant time);
  static ManifestSigningMessage deletion(const std::string& fileId, Instant time);
  bool isDeletion() const;
  std::optional<Instant> date() const;
  nlohmann::json toJSON() const;
  bool operator==(const ManifestSigningMessage&) const = default;
};

enum class ShareSigningType { vault, drive };
std::string rawValue(ShareSigningType type);
std::optional<ShareSigningType> shareSigningTypeFromRaw(std::string_view raw);

struct ShareSigningMessage {
  std::optional<std::string> expiredTime;
  std::optional<std::string> fileId;
  std::string ownerKeyVersion;
  std::string ownerSigningPublicKey;
  std::string receiverKeyVersion;
  std::string receiverSigningPublicKey;
  std::string role;
  std::string time;
  std::string type;
  std::int64_t v = 2;
  std::optional<std::string> vaultKeyVersion;

  ShareSigningMessage() = default;
  /// A vault share keeps neither file id nor vault key version, whatever was passed.
  ShareSigningMessage(ShareSigningType type, std::optional<std::string> fileId, std::optional<std::string> vaultKeyVersion,
                      std::string ownerKeyVersion, ByteView ownerSigningPublicKey, std::string receiverKeyVersion,
                      ByteView receiverSigningPublicKey, std::string role, Instant time,
                      std::optional<Instant> expiredTime);

  std::optional<ShareSigningType> shareType() const { return shareSigningTypeFromRaw(type); }
  std::optional<Bytes> ownerSigningKey() const;
  std::optional<Bytes> receiverSigningKey() const;
  std::optional<Instant> expiredDate() const;
  std::vector<std::string> identityFields() const;
  bool hasSameIdentity(const ShareSigningMessage& other) const;
  nlohmann::json toJSON() const;
  bool operator==(const ShareSigningMessage&) const = default;
};

class SignedMessageFormat {
 public:
  static constexpr std::int64_t currentVersion = 2;
  static constexpr const char* deletedStatus = "DELETED";

  /// The canonical text. Throws `SignedMessageError(encodingFailed)` when a text is not UTF-8.
  static std::string encode(const ManifestSigningMessage& message);
  static std::string encode(const ShareSigningMessage& message);
  /// "2025-01-31T09:15:00Z": UTC, whole seconds.
  static std::string timestamp(Instant instant);
  /// The same form (or a "+hh:mm" offset for Z), then the same with fractional seconds.
  static std::optional<Instant> parseTimestamp(std::string_view text);
  /// 64 hexadecimal characters (either case) that read as 32 bytes.
  static std::optional<Bytes> signingKey(const std::string& hex);
};

struct ParsedManifestMessage {
  struct Legacy {
    std::optional<std::string> checksum;
    bool operator==(const Legacy&) const = default;
  };
  struct Malformed {
    bool operator==(const Malformed&) const = default;
  };
  std::variant<Legacy, ManifestSigningMessage, Malformed> value;

  static ParsedManifestMessage legacy(std::optional<std::string> checksum) { return {Legacy{std::move(checksum)}}; }
  static ParsedManifestMessage v2(ManifestSigningMessage m) { return {std::move(m)}; }
  static ParsedManifestMessage malformed() { return {Malformed{}}; }
  bool isLegacy() const { return std::holds_alternative<Legacy>(value); }
  bool isMalformed() const { return std::holds_alternative<Malformed>(value); }
  const ManifestSigningMessage* message() const { return std::get_if<ManifestSigningMessage>(&value); }
  bool operator==(const ParsedManifestMessage&) const = default;
};

class SignedMessageParser {
 public:
  static bool isVersioned(std::string_view text);
  static std::optional<ShareSigningMessage> parseShareV2(std::string_view text);
  static ParsedManifestMessage parseManifest(std::string_view text);
};

}  // namespace ob::network
