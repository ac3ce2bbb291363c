#include "OBFeatures/Session/ShareRecipientPinService.h"

#include <algorithm>
#include <chrono>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/Hex.h"
#include "OBFeatures/UserDatabase/UserDatabaseService.h"

namespace ob::features {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isSpaceNotLineBreak(char c) { return c == ' ' || c == '\t'; }

template <class Pred>
std::string trimmed(const std::string& s, Pred pred) {
  auto b = std::find_if_not(s.begin(), s.end(), pred);
  auto e = std::find_if_not(s.rbegin(), std::string::const_reverse_iterator(b), pred).base();
  return std::string(b, e);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string first12(const std::string& s) { return s.substr(0, 12); }

std::string statusText(const std::optional<ShareRecipientPinStatus>& s) {
  return s ? std::string(s->rawValue()) : std::string("nil");
}

std::string errorText(const std::exception& e) {
  if (auto* own = dynamic_cast<const ShareRecipientPinError*>(&e)) return own->caseName();
  return localizedDescriptionOf(e);
}

}  // namespace

std::string_view description(SignerPinCheck check) {
  switch (check) {
    case SignerPinCheck::match: return "match";
    case SignerPinCheck::matchTmp: return "matchTmp";
    case SignerPinCheck::notPinned: return "notPinned";
    case SignerPinCheck::mismatch: return "mismatch";
    case SignerPinCheck::unavailable: return "unavailable";
  }
  return "unavailable";
}

ShareRecipientPinError::ShareRecipientPinError(Code code)
    : std::runtime_error("User database not initialized — signer pins unavailable"), code_(code) {}

// MARK: Rules

std::string ShareRecipientPinRule::normalizedEmail(const std::optional<std::string>& email) {
  return email ? lower(trimmed(*email, isSpace)) : std::string();
}

std::vector<ShareRecipientRecord> ShareRecipientPinRule::relevantRows(const std::vector<ShareRecipientRecord>& rows,
                                                                      const std::string& userId,
                                                                      const std::optional<std::string>& email) {
  const auto wanted = normalizedEmail(email);
  std::vector<ShareRecipientRecord> out;
  for (const auto& r : rows) {
    if (!r.isPinned()) continue;
    if (r.userId == userId || (!wanted.empty() && lower(r.email) == wanted)) out.push_back(r);
  }
  return out;
}

SignerPinCheck ShareRecipientPinRule::evaluate(const std::vector<ShareRecipientRecord>& pinnedRows,
                                               const std::string& userId, const std::optional<std::string>& email,
                                               const std::string& keyVersion, const std::string& signingPublicKeyHex) {
  if (pinnedRows.empty()) return SignerPinCheck::notPinned;
  const auto presentedEmail = normalizedEmail(email);
  const auto presentedKey = lower(signingPublicKeyHex);
  for (const auto& r : pinnedRows) {
    if (r.userId != userId) return SignerPinCheck::mismatch;
    if (!r.keyVersion || *r.keyVersion != keyVersion) return SignerPinCheck::mismatch;
    if (lower(r.signingPublicKey.value_or("")) != presentedKey) return SignerPinCheck::mismatch;
    const auto rowEmail = normalizedEmail(r.email);
    if (!presentedEmail.empty() && !rowEmail.empty() && rowEmail != presentedEmail) return SignerPinCheck::mismatch;
  }
  // Only a row with the status TRUST is confirmed (see `isTentativePin`).
  const bool allTentative = std::all_of(pinnedRows.begin(), pinnedRows.end(),
                                        [](const ShareRecipientRecord& r) { return r.isTentativePin(); });
  return allTentative ? SignerPinCheck::matchTmp : SignerPinCheck::match;
}

// MARK: Service

ShareRecipientPinService::ShareRecipientPinService(RepositoryProvider repositoryProvider,
                                                   WorkspaceProvider workspaceProvider, ClockFunction clock)
    : repositoryProvider_(std::move(repositoryProvider)),
      workspaceProvider_(std::move(workspaceProvider)),
      clock_(std::move(clock)) {
  if (!repositoryProvider_)
    repositoryProvider_ = [] {
      auto repo = UserDatabaseService::shared().repository();
      if (!repo) throw ShareRecipientPinError(ShareRecipientPinError::Code::databaseNotInitialized);
      return repo;
    };
  if (!workspaceProvider_) workspaceProvider_ = [] { return ShareRecipientRecord::currentWorkspaceId(); };
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

ShareRecipientPinService& ShareRecipientPinService::shared() {
  static ShareRecipientPinService instance;
  return instance;
}

std::vector<ShareRecipientRecord> ShareRecipientPinService::loadRelevantRows(SQLCipherRepositoryProtocol& repository,
                                                                             const std::string& userId,
                                                                             const std::optional<std::string>& email) {
  const auto wanted = ShareRecipientPinRule::normalizedEmail(email);
  std::vector<ShareRecipientRecord> rows;
  if (wanted.empty())
    rows = repository.getAllWithWhere<ShareRecipientRecord>("signing_public_key IS NOT NULL AND user_id = ?",
                                                            Bindings{userId});
  else
    rows = repository.getAllWithWhere<ShareRecipientRecord>(
        "signing_public_key IS NOT NULL AND (user_id = ? OR lower(email) = ?)", Bindings{userId, wanted});
  return ShareRecipientPinRule::relevantRows(rows, userId, email);
}

std::vector<ShareRecipientRecord> ShareRecipientPinService::loadRelevantRows(const std::string& userId,
                                                                             const std::optional<std::string>& email) {
  auto repo = repositoryProvider_();
  if (!repo) throw ShareRecipientPinError(ShareRecipientPinError::Code::databaseNotInitialized);
  return loadRelevantRows(*repo, userId, email);
}

SignerPinCheck ShareRecipientPinService::check(const std::string& userId, const std::optional<std::string>& email,
                                               const std::string& keyVersion, ByteView signingPublicKey) {
  if (userId.empty()) return SignerPinCheck::unavailable;
  std::vector<ShareRecipientRecord> rows;
  try {
    rows = loadRelevantRows(userId, email);
  } catch (const std::exception& e) {
    OB_LOG_INFO(AppLogCategory::database, "⚠️ [SignerPin] check failed for user " + userId + ": " + errorText(e) +
                                              " — pin store unavailable, blocking");
    return SignerPinCheck::unavailable;
  }
  return ShareRecipientPinRule::evaluate(rows, userId, email, keyVersion, hexEncodedString(signingPublicKey));
}

std::string ShareRecipientPinService::resolvedWorkspace(const std::optional<std::string>& workspaceId) const {
  if (workspaceId && !workspaceId->empty()) return *workspaceId;
  return workspaceProvider_();
}

bool ShareRecipientPinService::pin(const std::string& userId, const std::optional<std::string>& email,
                                   const std::string& keyVersion, ByteView signingPublicKey,
                                   const std::optional<std::string>& workspaceId, ShareRecipientPinStatus status) {
  const auto workspace = resolvedWorkspace(workspaceId);
  if (userId.empty() || workspace.empty() || keyVersion.empty() || signingPublicKey.size() != 32) return false;
  auto repo = repositoryProvider_();
  if (!repo) throw ShareRecipientPinError(ShareRecipientPinError::Code::databaseNotInitialized);
  const auto keyHex = hexEncodedString(signingPublicKey);
  const auto now = clock_();
  return repo->transaction([&](SQLCipherRepositoryProtocol& r) {
    return pinInTransaction(r, userId, email, keyVersion, keyHex, workspace, status, now);
  });
}

bool ShareRecipientPinService::pinInTransaction(SQLCipherRepositoryProtocol& repository, const std::string& userId,
                                                const std::optional<std::string>& email,
                                                const std::string& keyVersion, const std::string& keyHex,
                                                const std::string& workspaceId, ShareRecipientPinStatus status,
                                                Timestamp now) {
  auto rows = loadRelevantRows(repository, userId, email);
  const auto trimmedEmail = trimmed(email.value_or(""), isSpaceNotLineBreak);
  const auto pinnedLine = [&] {
    OB_LOG_INFO(AppLogCategory::database, "📌 [SignerPin] Pinned signing key for user " + userId + " as " +
                                              std::string(status.rawValue()) + " (key_version " +
                                              first12(keyVersion) + "…)");
  };
  if (rows.empty()) {
    if (auto existing = repository.get<ShareRecipientRecord>(ShareRecipientRecord::makeId(workspaceId, userId))) {
      if (!trimmedEmail.empty()) existing->email = trimmedEmail;
      existing->keyVersion = keyVersion;
      existing->signingPublicKey = keyHex;
      existing->pinnedTime = now;
      existing->status = status;
      repository.update(*existing);
    } else {
      repository.create(ShareRecipientRecord(workspaceId, userId, trimmedEmail, now, keyVersion, keyHex, now, status));
    }
    pinnedLine();
    return true;
  }
  if (ShareRecipientPinRule::evaluate(rows, userId, email, keyVersion, keyHex) != SignerPinCheck::matchTmp ||
      status != ShareRecipientPinStatus::trust)
    return false;
  for (auto& r : rows) {
    r.status = ShareRecipientPinStatus::trust;
    r.pinnedTime = now;
    repository.update(r);
  }
  OB_LOG_INFO(AppLogCategory::database, "📌 [SignerPin] Upgraded TRUST_TMP → TRUST for user " + userId + " (" +
                                            std::to_string(rows.size()) + " row)");
  return true;
}

bool ShareRecipientPinService::replacePin(const std::string& userId, const std::optional<std::string>& email,
                                          const std::string& keyVersion, ByteView signingPublicKey,
                                          const std::optional<std::string>& workspaceId,
                                          ShareRecipientPinStatus status) {
  if (userId.empty() || keyVersion.empty() || signingPublicKey.size() != 32) return false;
  auto repo = repositoryProvider_();
  if (!repo) throw ShareRecipientPinError(ShareRecipientPinError::Code::databaseNotInitialized);
  const auto keyHex = hexEncodedString(signingPublicKey);
  const auto now = clock_();
  const auto trimmedEmail = trimmed(email.value_or(""), isSpaceNotLineBreak);
  return repo->transaction([&](SQLCipherRepositoryProtocol& r) {
    auto rows = loadRelevantRows(r, userId, email);
    bool repinned = false;
    for (auto& row : rows) {
      const std::string was =
          statusText(row.status) + ", key_version " + first12(row.keyVersion.value_or("")) + "…";
      if (row.userId == userId) {
        if (!trimmedEmail.empty()) row.email = trimmedEmail;
        row.keyVersion = keyVersion;
        row.signingPublicKey = keyHex;
        row.pinnedTime = now;
        row.status = status;
        OB_LOG_WARNING(AppLogCategory::database, "📌 [SignerPin] Key change accepted: user " + userId +
                                                     " in workspace " + row.workspaceId + " re-pinned as " +
                                                     std::string(status.rawValue()) + " (was " + was + ")");
        repinned = true;
      } else {
        row.keyVersion.reset();
        row.signingPublicKey.reset();
        row.pinnedTime.reset();
        row.status.reset();
        OB_LOG_WARNING(AppLogCategory::database, "📌 [SignerPin] Key change accepted: unpinned user " + row.userId +
                                                     " (same email as " + userId + ") in workspace " +
                                                     row.workspaceId + " (was " + was + ")");
      }
      r.update(row);
    }
    if (repinned) return true;
    const auto workspace = resolvedWorkspace(workspaceId);
    bool pinned = false;
    if (!workspace.empty())
      pinned = pinInTransaction(r, userId, email, keyVersion, keyHex, workspace, status, now);
    return rows.empty() ? pinned : true;
  });
}

}  // namespace ob::features
