#pragma once
// The messages the application and the file-system extension leave for each other as small
// JSON files in the group container's "notifications" folder, and the naming of those files.
//
// Encoding writes every field, compact, keys in field order, the time as seconds since 1970.
// Decoding is strict: every field present with its JSON type (a boolean is never a number or
// a string, a map holds only strings, null fails), unknown keys ignored; any failure throws
// `OBSharedNotificationError` (invalidData) and no field is taken from a record that failed.
// The files come from another process, so a reader treats them as untrusted input.
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ob {

namespace OBSharedNotificationConstants {
namespace Component {
inline constexpr std::string_view hostApp = "host_app";
inline constexpr std::string_view fileProvider = "file_provider";
}  // namespace Component
namespace FileChangeType {
inline constexpr std::string_view created = "created";
inline constexpr std::string_view modified = "modified";
inline constexpr std::string_view deleted = "deleted";
inline constexpr std::string_view moved = "moved";
inline constexpr std::string_view renamed = "renamed";
}  // namespace FileChangeType
namespace NotificationPattern {
inline constexpr std::string_view vaultState = "_vault_state_";
inline constexpr std::string_view fileChange = "_file_change_";
inline constexpr std::string_view forceSync = "_force_sync_";
}  // namespace NotificationPattern
/// The context-menu kind has no named pattern; writers and scans use the text itself.
inline constexpr std::string_view finderMenuPattern = "_finder_menu_";
}  // namespace OBSharedNotificationConstants

class ContextMenuType {
 public:
  enum Value { shareInMyDrive, lockVault, shareVault };
  constexpr ContextMenuType(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<ContextMenuType> fromRaw(std::string_view raw);  // case-sensitive
  std::string_view rawValue() const;
  Value value() const { return value_; }
  bool operator==(const ContextMenuType&) const = default;

 private:
  Value value_;
};

class ContextMenuVaultType {
 public:
  enum Value { me, sharedFromOtherUser, driverShare };
  constexpr ContextMenuVaultType(Value v) : value_(v) {}  // NOLINT: implicit like an enum
  static std::optional<ContextMenuVaultType> fromRaw(std::string_view raw);
  /// A drive share first, then a vault shared with the user, else the user's own;
  /// `isMyVault` takes no part.
  static ContextMenuVaultType from(bool isMyVault, bool isSharedVault, bool isDriverShare);
  std::string_view rawValue() const;
  Value value() const { return value_; }
  bool operator==(const ContextMenuVaultType&) const = default;

 private:
  Value value_;
};

class OBSharedNotificationError : public std::runtime_error {
 public:
  enum class Code {
    unknownError,
    containerAccessFailed,
    fileWriteFailed,
    fileReadFailed,
    invalidData,
    directoryCreationFailed
  };
  explicit OBSharedNotificationError(Code code, std::string detail = {});
  Code code() const { return code_; }
  const std::string& detail() const { return detail_; }
  /// The fixed text of the case; `unknownError` appends its detail.
  std::string errorDescription() const;
  std::string localizedDescription() const { return errorDescription(); }

 private:
  static std::string describe(Code code, const std::string& detail);
  Code code_;
  std::string detail_;
};

using NotificationMetadata = std::map<std::string, std::string>;

struct VaultStateNotification {
  std::string source;
  std::string vaultName;
  bool isUnlocked = false;
  double timestamp = 0;

  std::string encode() const;
  static VaultStateNotification decode(std::string_view json);
  bool operator==(const VaultStateNotification&) const = default;
};

struct FileChangeNotification {
  std::string source;
  std::string vaultName;
  std::string slotName;
  std::string filePath;
  std::string changeType;  // a FileChangeType text; not checked
  NotificationMetadata metadata;
  double timestamp = 0;

  std::string encode() const;
  static FileChangeNotification decode(std::string_view json);
  bool operator==(const FileChangeNotification&) const = default;
};

struct FinderContextMenuNotification {
  FinderContextMenuNotification(ContextMenuType type, std::string source, std::string vaultName,
                                std::string slotName, std::string path, NotificationMetadata metadata,
                                double timestamp);
  const ContextMenuType type;
  std::string source;  // the only field a writer replaces
  const std::string vaultName;
  const std::string slotName;
  const std::string path;
  const NotificationMetadata metadata;
  const double timestamp;

  std::string encode() const;
  static FinderContextMenuNotification decode(std::string_view json);
  bool operator==(const FinderContextMenuNotification&) const = default;
};

struct ForceSyncNotification {
  std::string source;
  double timestamp = 0;

  std::string encode() const;
  static ForceSyncNotification decode(std::string_view json);
  bool operator==(const ForceSyncNotification&) const = default;
};

enum class SharedNotificationKind { vaultState, fileChange, finderMenu, forceSync };

namespace SharedNotificationFiles {
/// `<component><pattern><UPPER-CASE UUID v4>.json`, with a fresh random UUID.
std::string makeFileName(std::string_view componentId, std::string_view pattern);
/// The upper-case text of a new random version-4 UUID.
std::string newUUIDText();
/// The kind a scan of `ownComponentId` hands `fileName` to, or nothing: only the other
/// component's files, only the kinds this side takes, only names of the exact form writers
/// make (any other entry is left alone and never opened).
std::optional<SharedNotificationKind> selectKind(std::string_view ownComponentId, std::string_view fileName);
/// `text` with control characters escaped, for log lines built from another process's data.
std::string escapedForLog(std::string_view text);
}  // namespace SharedNotificationFiles

}  // namespace ob
