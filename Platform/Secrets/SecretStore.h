#pragma once
// Generic-password items kept by a secret store: the Linux stand-in for keychain items.
//
// An item is named by service, account and, optionally, access group, and carries bytes plus
// two descriptive attributes (its protection class and access-control text). A query without
// an access group matches items of every group; one without an account matches every item of
// the service. "Not found" is never an error: `read` returns nothing, `remove` returns 0,
// `update` returns false. Every other failure throws `SecretStoreError` whose status uses the
// keychain's result-code vocabulary, so callers map it the way they map keychain statuses.
// Implementations are safe to call from any thread.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "OBCore/Foundation/Bytes.h"

namespace ob::platform {

/// Result codes shared with the keychain callers.
namespace SecretStatus {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t unimplemented = -4;
inline constexpr std::int32_t param = -50;
inline constexpr std::int32_t notAvailable = -25291;        // no secret service reachable
inline constexpr std::int32_t authFailed = -25293;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t interactionNotAllowed = -25308;  // store locked, cannot prompt
inline constexpr std::int32_t decode = -26275;
}  // namespace SecretStatus

class SecretStoreError : public std::runtime_error {
 public:
  SecretStoreError(std::int32_t status, const std::string& what) : std::runtime_error(what), status_(status) {}
  std::int32_t status() const noexcept { return status_; }

 private:
  std::int32_t status_;
};

struct SecretQuery {
  std::string service;
  std::optional<std::string> account;      // absent: every item of the service
  std::optional<std::string> accessGroup;  // absent: any group
};

struct SecretAttributes {
  std::string accessibility;                // protection class, e.g. "whenUnlockedThisDeviceOnly"
  std::optional<std::string> accessControl;  // access-control text, when the item was made with one
};

struct SecretItem {
  SecureBytes data;
  SecretAttributes attributes;
  std::optional<std::string> accessGroup;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  /// Adds a new item; throws duplicateItem when one with the same name exists.
  virtual void add(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) = 0;
  /// Adds the item or replaces the value and attributes of an existing one in place. When the
  /// new value cannot be stored the old one stays as it was.
  virtual void replace(const SecretQuery& key, ByteView data, const SecretAttributes& attributes) = 0;
  /// Changes the value and/or attributes of an existing item; false when there is none.
  virtual bool update(const SecretQuery& key, std::optional<ByteView> data,
                      std::optional<SecretAttributes> attributes) = 0;
  /// The first matching item, or nothing. Several items of one account (a query with an
  /// account) holding different values throw `duplicateItem`: never an arbitrary pick.
  virtual std::optional<SecretItem> read(const SecretQuery& query) = 0;
  /// Removes every matching item; returns how many were removed.
  virtual std::size_t remove(const SecretQuery& query) = 0;
  /// True when the store can be reached right now.
  virtual bool isAvailable() = 0;
};

}  // namespace ob::platform
