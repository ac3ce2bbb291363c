#pragma once
// Reading a slot's "slot-data.db" for listings: the folder page, the recent-files page, the
// deletions since an anchor, and the page tokens and sync anchors that travel with them.
//
// Readers never create the database: a missing file is an empty listing, not a new file.
// Every value that comes from an item identifier is bound, never written into SQL. A row that
// cannot be read is skipped with a log line, so one damaged row never hides a folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"

namespace ob::fileprovider {

inline constexpr const char* slotDataFileName = "slot-data.db";
inline constexpr const char* slotInfoFileName = "slot-info.db";
inline constexpr const char* initialPageSortedByDate = "NSFileProviderInitialPageSortedByDate";
inline constexpr const char* initialPageSortedByName = "NSFileProviderInitialPageSortedByName";

/// The slot's data database opened with `key`, or null when the key is empty or the file
/// does not exist. Throws `SQLCipherError` when the file does not open with the key.
std::shared_ptr<LiveSQLCipherRepository> openExistingSlotData(const std::filesystem::path& slotDirectory,
                                                              const SecureBytes& key);

/// Active rows of one folder whose pull status is NONE or PULLED, oldest first. `parentId`
/// empty means the root (parent_id NULL or empty).
std::vector<FileManifest> queryFolderRows(SQLCipherRepositoryProtocol& repo, const std::string& parentId,
                                          std::int64_t limit, std::int64_t offset);
/// At most `limit` listed rows of one folder whose shown file name (the name, or the id
/// without one, trimmed of white space) is `name`.
std::vector<FileManifest> queryChildrenNamed(SQLCipherRepositoryProtocol& repo, const std::string& parentId,
                                             const std::string& name, std::int64_t limit);
/// The same rows of the whole slot, newest last_updated_time first.
std::vector<FileManifest> queryRecentRows(SQLCipherRepositoryProtocol& repo, std::int64_t limit, std::int64_t offset);
/// The active row with this id, if any.
std::optional<FileManifest> queryActiveManifest(SQLCipherRepositoryProtocol& repo, const std::string& id);
/// Ids deleted at or after (anchor time - 120 s), newest first; every tombstone when the
/// anchor gives no time; nothing without the table.
std::vector<std::string> queryTombstones(SQLCipherRepositoryProtocol& repo, const std::string& anchor);

/// The offset a page token names: 0 for the initial pages and for anything not a decimal
/// integer (an optional sign; negative offsets are 0).
std::int64_t offsetFromPage(const std::string& page);
std::string pageToken(std::int64_t offset);

/// "<prefix>-<whole seconds since 1970>".
std::string makeSyncAnchor(const std::string& prefix, std::chrono::system_clock::time_point now);
/// "<prefix>-more:<offset>-<seconds of the anchor it continues>": a change enumeration that
/// has more batches to report.
std::string makeContinuationAnchor(const std::string& prefix, std::int64_t offset, const std::string& fromAnchor);
/// The offset a continuation anchor of `prefix` carries, 0 for any other anchor.
std::int64_t continuationOffset(const std::string& prefix, const std::string& anchor);
/// The time of an anchor: its last "-" piece as seconds since 1970.
std::optional<std::chrono::system_clock::time_point> anchorDate(const std::string& anchor);

}  // namespace ob::fileprovider
