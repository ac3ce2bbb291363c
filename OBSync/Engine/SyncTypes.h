#pragma once
// Small value types shared by the sync engine's upload and download sides and the
// application: the published engine status, the engine's error, the one try-lock that lets a
// single cycle run per engine, and the nested signing and proof types. Plain values, except
// `SyncLock`, which is safe from any thread.

#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "OBSync/API/ManifestQueryRecords.h"

namespace ob::sync {

/// The engine's status as the user interface sees it. Two statuses are equal when they are
/// the same case: `failed` with one error equals `failed` with any other.
class SyncStatus {
 public:
  enum class Case { failed, idle, syncing, stopping, completed, outOfQuota };

  static SyncStatus failed(std::exception_ptr error) { return SyncStatus(Case::failed, std::move(error)); }
  static SyncStatus idle() { return SyncStatus(Case::idle); }
  static SyncStatus syncing() { return SyncStatus(Case::syncing); }
  static SyncStatus stopping() { return SyncStatus(Case::stopping); }
  static SyncStatus completed() { return SyncStatus(Case::completed); }
  static SyncStatus outOfQuota() { return SyncStatus(Case::outOfQuota); }

  SyncStatus() = default;  // idle
  Case kind() const { return case_; }
  /// The error of a `failed` status (null otherwise).
  const std::exception_ptr& error() const { return error_; }
  /// The failure's text for the user; empty for other cases.
  std::string errorDescription() const;

  friend bool operator==(const SyncStatus& a, const SyncStatus& b) { return a.case_ == b.case_; }

 private:
  explicit SyncStatus(Case c, std::exception_ptr e = nullptr) : case_(c), error_(std::move(e)) {}
  Case case_ = Case::idle;
  std::exception_ptr error_;
};

std::string_view caseName(SyncStatus::Case c);

/// The engine's error. It carries no text of its own: where it is shown, the generic text is.
class SyncEngineError : public std::runtime_error {
 public:
  enum class Code { serverUnreachable, conflict, unknown, outOfQuota, authRequired, integrityFailed, notFound };

  explicit SyncEngineError(Code code, std::exception_ptr underlying = nullptr,
                           std::optional<std::string> serverVersion = std::nullopt);
  Code code() const { return code_; }
  /// For `serverUnreachable` and `unknown`.
  const std::exception_ptr& underlying() const { return underlying_; }
  /// For `conflict`.
  const std::optional<std::string>& serverVersion() const { return serverVersion_; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
  std::exception_ptr underlying_;
  std::optional<std::string> serverVersion_;
};

/// A try-lock: `acquire` never waits for the holder, it answers whether the caller now holds
/// the section. `release` does not check who acquired it. Safe from any thread; the mutex is
/// held only for the test-and-set.
class SyncLock {
 public:
  bool acquire();
  void release();
  bool locked() const;

 private:
  mutable std::mutex lock_;
  bool isLocked_ = false;
};

/// What a manifest signature made for an upload vouches for.
enum class ManifestSigningIntent { content, deletion };
std::string_view rawValue(ManifestSigningIntent intent);

/// Thrown when a remote change cannot be judged now; tried again later, never counted as a
/// failure of the change.
class SignatureVerificationDeferred : public std::runtime_error {
 public:
  SignatureVerificationDeferred() : std::runtime_error("Signature verification deferred") {}
};

/// The subject of a legacy DEK proof: a server change still to prove, or a change the gate
/// already accepted.
struct LegacyDekProofAlreadyAccepted {};
using LegacyDekProofSubject = std::variant<ManifestRecordDTO, LegacyDekProofAlreadyAccepted>;

/// Declared for the application's upload records; the engine neither sends nor reads them.
struct PendingFileUpload {
  std::string id;
  std::string filename;
  std::string localURL;
  std::string contentType;
  std::int64_t size = 0;
};
void to_json(nlohmann::json& j, const PendingFileUpload& v);
void from_json(const nlohmann::json& j, PendingFileUpload& v);

struct ServerFileMetadata {
  std::string id;
  std::string filename;
  std::int64_t size = 0;
  /// ISO-8601 text in UTC with a zone; decoding requires one.
  std::chrono::system_clock::time_point lastModified;
  std::string checksum;
  std::optional<std::string> uploadUrl;
};
void to_json(nlohmann::json& j, const ServerFileMetadata& v);
void from_json(const nlohmann::json& j, ServerFileMetadata& v);

}  // namespace ob::sync
