#include "OmbrixFileProvider/Core/SlotQueries.h"

#include <charconv>
#include <cmath>

#include "OBCore/Logging/AppLogger.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"

namespace ob::fileprovider {
namespace {

const CustomLogCategory& category() {
  static const CustomLogCategory c("com.ombrix.fileprovider", "LogEnumerator");
  return c;
}

std::vector<FileManifest> decodeRows(const std::vector<DatabaseRow>& rows) {
  std::vector<FileManifest> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    try {
      out.push_back(FileManifest::fromDatabaseRow(row));
    } catch (const std::exception& e) {
      OB_LOG_INFO(category(), std::string("⚠️ Skipping unreadable manifest row: ") + e.what());
    }
  }
  return out;
}

constexpr const char* listedCondition =
    "status = 'active' AND (pull_status = 'NONE' OR pull_status = 'PULLED')";

}  // namespace

std::shared_ptr<LiveSQLCipherRepository> openExistingSlotData(const std::filesystem::path& slotDirectory,
                                                              const SecureBytes& key) {
  if (key.empty()) return nullptr;
  const auto path = slotDirectory / slotDataFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  return LiveSQLCipherRepository::open(path.string(), key);
}

std::vector<FileManifest> queryFolderRows(SQLCipherRepositoryProtocol& repo, const std::string& parentId,
                                          std::int64_t limit, std::int64_t offset) {
  std::string sql = "SELECT * FROM file_manifests WHERE ";
  Bindings bindings;
  if (parentId.empty()) {
    sql += "(parent_id IS NULL OR parent_id = '')";
  } else {
    sql += "parent_id = ?";
    bindings.emplace_back(parentId);
  }
  sql += std::string(" AND ") + listedCondition + " ORDER BY created_time ASC, id ASC LIMIT ? OFFSET ?";
  bindings.emplace_back(limit);
  bindings.emplace_back(offset);
  return decodeRows(repo.executeRawSQL(sql, bindings));
}

std::vector<FileManifest> queryChildrenNamed(SQLCipherRepositoryProtocol& repo, const std::string& parentId,
                                             const std::string& name, std::int64_t limit) {
  std::string sql = "SELECT * FROM file_manifests WHERE ";
  Bindings bindings;
  if (parentId.empty()) {
    sql += "(parent_id IS NULL OR parent_id = '')";
  } else {
    sql += "parent_id = ?";
    bindings.emplace_back(parentId);
  }
  sql += std::string(" AND ") + listedCondition +
         " AND trim(COALESCE(file_name, id), ' ' || char(9, 10, 11, 12, 13)) = ? ORDER BY id LIMIT ?";
  bindings.emplace_back(name);
  bindings.emplace_back(limit);
  return decodeRows(repo.executeRawSQL(sql, bindings));
}

std::vector<FileManifest> queryRecentRows(SQLCipherRepositoryProtocol& repo, std::int64_t limit,
                                          std::int64_t offset) {
  const std::string sql = std::string("SELECT * FROM file_manifests WHERE ") + listedCondition +
                          " ORDER BY last_updated_time DESC, id ASC LIMIT ? OFFSET ?";
  return decodeRows(repo.executeRawSQL(sql, Bindings{limit, offset}));
}

std::optional<FileManifest> queryActiveManifest(SQLCipherRepositoryProtocol& repo, const std::string& id) {
  auto rows = decodeRows(
      repo.executeRawSQL("SELECT * FROM file_manifests WHERE id = ? AND status = 'active' LIMIT 1", Bindings{id}));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

std::vector<std::string> queryTombstones(SQLCipherRepositoryProtocol& repo, const std::string& anchor) {
  if (!TombstoneRuntime::tableExists(repo)) return {};
  std::string sql = "SELECT id FROM tombstone_runtime";
  Bindings bindings;
  if (auto when = anchorDate(anchor)) {
    sql += " WHERE deleted_at >= ?";
    bindings.emplace_back(TombstoneRuntime::storedTimestamp(*when - std::chrono::seconds(120)));
  }
  sql += " ORDER BY deleted_at DESC";
  std::vector<std::string> ids;
  for (const auto& row : repo.executeRawSQL(sql, bindings))
    if (auto it = row.find("id"); it != row.end())
      if (auto* text = it->second.text()) ids.push_back(*text);
  return ids;
}

std::int64_t offsetFromPage(const std::string& page) {
  if (page == initialPageSortedByDate || page == initialPageSortedByName || page.empty()) return 0;
  std::string_view text = page;
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return value < 0 ? 0 : value;
}

std::string pageToken(std::int64_t offset) { return std::to_string(offset); }

std::string makeSyncAnchor(const std::string& prefix, std::chrono::system_clock::time_point now) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return prefix + "-" + std::to_string(secs);
}

std::string makeContinuationAnchor(const std::string& prefix, std::int64_t offset, const std::string& fromAnchor) {
  std::string secs = "0";
  if (auto when = anchorDate(fromAnchor))
    secs = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(when->time_since_epoch()).count());
  return prefix + "-more:" + std::to_string(offset) + "-" + secs;
}

std::int64_t continuationOffset(const std::string& prefix, const std::string& anchor) {
  const std::string head = prefix + "-more:";
  if (anchor.compare(0, head.size(), head) != 0) return 0;
  auto rest = std::string_view(anchor).substr(head.size());
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-' || value < 0) return 0;
  return value;
}

std::optional<std::chrono::system_clock::time_point> anchorDate(const std::string& anchor) {
  auto dash = anchor.find_last_of('-');
  std::string last = dash == std::string::npos ? anchor : anchor.substr(dash + 1);
  // Empty pieces are dropped: a trailing "-" leaves the piece before it.
  if (last.empty()) {
    auto trimmed = anchor;
    while (!trimmed.empty() && trimmed.back() == '-') trimmed.pop_back();
    if (trimmed.empty()) return std::nullopt;
    return anchorDate(trimmed);
  }
  double secs = 0;
  auto [end, ec] = std::from_chars(last.data(), last.data() + last.size(), secs);
  if (ec != std::errc() || end != last.data() + last.size() || !std::isfinite(secs)) return std::nullopt;
  if (std::abs(secs) > 1e11) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(secs)));
}

}  // namespace ob::fileprovider
