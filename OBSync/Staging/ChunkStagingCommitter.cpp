#include "OBSync/Staging/ChunkStagingCommitter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "OBCore/Utilities/Hex.h"
#include "OBStorage/Chunks/ChunkMetadata.h"
#include "OBStorage/Database/Repository/SQLCipherRepositoryProtocol.h"
#include "OBSync/API/PresignedTransfer.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

namespace fs = std::filesystem;

namespace {

std::function<void(ChunkStagingCommitter::Step, std::size_t)>& stepHook() {
  static std::function<void(ChunkStagingCommitter::Step, std::size_t)> hook;
  return hook;
}

void reached(ChunkStagingCommitter::Step step, std::size_t index = 0) {
  if (auto& hook = stepHook()) hook(step, index);
}

[[noreturn]] void throwErrno(const std::string& what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Anything at the path, a dangling link included.
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void syncDirectory(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throwErrno("cannot open directory to sync", dir, errno);
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    throwErrno("cannot sync directory", dir, saved);
  }
  ::close(fd);
}

void syncDirectoryQuietly(const fs::path& dir) noexcept {
  try {
    syncDirectory(dir);
  } catch (...) {
  }
}

void writeFileDurably(const fs::path& target, const std::string& text) {
  const fs::path temp = target.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throwErrno("cannot write", temp, errno);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = n < 0 ? errno : EIO;
      ::close(fd);
      throwErrno("cannot write", temp, saved);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    throwErrno("cannot sync", temp, saved);
  }
  ::close(fd);
  fs::rename(temp, target);
}

// What a commit is about to do, written before the first file moves.
struct Intent {
  struct Chunk {
    std::int64_t index = 0;
    std::string name;    // chunk name, without ".enc"
    std::string source;  // staged file's name inside the staging directory
    std::int64_t size = 0;
    std::string hash;  // lower-case hexadecimal
  };
  std::string prefix;
  std::vector<Chunk> chunks;
  std::vector<std::string> dropped;  // names of the old version the new one does not have

  std::string encode() const {
    nlohmann::ordered_json j;
    j["prefix"] = prefix;
    auto& list = j["chunks"] = nlohmann::ordered_json::array();
    for (const auto& c : chunks) {
      list.push_back({{"index", c.index}, {"name", c.name}, {"source", c.source}, {"size", c.size}, {"hash", c.hash}});
    }
    j["dropped"] = dropped;
    return j.dump();
  }

  // Strict: every name must be one the commit could have written.
  static std::optional<Intent> decode(const std::string& text) {
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Intent out;
    const auto prefix = j.find("prefix");
    const auto chunks = j.find("chunks");
    const auto dropped = j.find("dropped");
    if (prefix == j.end() || !prefix->is_string() || chunks == j.end() || !chunks->is_array() ||
        dropped == j.end() || !dropped->is_array()) {
      return std::nullopt;
    }
    out.prefix = prefix->get<std::string>();
    if (!ChunkStagingArea::isSafePrefixName(out.prefix)) return std::nullopt;
    std::set<std::int64_t> seen;
    for (const auto& c : *chunks) {
      if (!c.is_object()) return std::nullopt;
      const auto index = c.find("index"), name = c.find("name"), source = c.find("source"), size = c.find("size"),
                 hash = c.find("hash");
      if (index == c.end() || !index->is_number_integer() || name == c.end() || !name->is_string() ||
          source == c.end() || !source->is_string() || size == c.end() || !size->is_number_integer() ||
          hash == c.end() || !hash->is_string()) {
        return std::nullopt;
      }
      Chunk chunk{index->get<std::int64_t>(), name->get<std::string>(), source->get<std::string>(),
                  size->get<std::int64_t>(), hash->get<std::string>()};
      if (chunk.index < 0 || !seen.insert(chunk.index).second) return std::nullopt;
      if (chunk.name != ChunkStagingArea::chunkName(out.prefix, chunk.index)) return std::nullopt;
      if (!ChunkStagingArea::isSafeChunkFileName(chunk.source) || chunk.source.front() == '.') return std::nullopt;
      out.chunks.push_back(std::move(chunk));
    }
    for (const auto& d : *dropped) {
      if (!d.is_string() || !ChunkStagingArea::isSafeChunkFileName(d.get<std::string>())) return std::nullopt;
      out.dropped.push_back(d.get<std::string>());
    }
    return out;
  }
};

struct Places {
  fs::path data, staging, aside;
  fs::path dataFile(const std::string& name) const { return data / (name + ".enc"); }
  fs::path asideFile(const std::string& name) const { return aside / (name + ".enc"); }
  fs::path intent() const { return staging / ChunkStagingCommitter::intentFileName; }
};

Places placesOf(const ChunkStagingArea& staging, const fs::path& vaultDataDirectory) {
  return {vaultDataDirectory, staging.directory(), staging.directory() / ChunkStagingCommitter::asideFolderName};
}

void restoreAside(const Places& p, const std::string& name) {
  if (present(p.asideFile(name))) fs::rename(p.asideFile(name), p.dataFile(name));
}

void dropIntent(const Places& p) {
  std::error_code ec;
  fs::remove(p.intent(), ec);
  syncDirectoryQuietly(p.staging);
}

// Back to the version the rows describe: new files return to staging, old ones come back.
void rollBack(const Intent& intent, const Places& p) {
  for (const auto& c : intent.chunks) {
    const fs::path source = p.staging / c.source;
    // Until it moved in the staged file is in staging, so a file at the destination without
    // one there is the new chunk; otherwise the destination holds the old one (or nothing).
    if (!present(source) && present(p.dataFile(c.name))) fs::rename(p.dataFile(c.name), source);
    restoreAside(p, c.name);
  }
  for (const auto& name : intent.dropped) restoreAside(p, name);
  syncDirectory(p.data);
  syncDirectoryQuietly(p.staging);
  std::error_code ec;
  fs::remove(p.aside, ec);  // only when empty: anything left there is still needed
  dropIntent(p);
}

// The rows already hold the new hashes: put every new file in place, then let the old go.
void finish(const Intent& intent, const Places& p, const ChunkStagingArea& staging) {
  for (const auto& c : intent.chunks) {
    const fs::path source = p.staging / c.source;
    if (present(source)) {
      fs::rename(source, p.dataFile(c.name));
    } else if (!present(p.dataFile(c.name))) {
      restoreAside(p, c.name);
    }
  }
  syncDirectory(p.data);
  std::error_code ec;
  fs::remove_all(p.aside, ec);
  syncDirectoryQuietly(p.staging);
  reached(ChunkStagingCommitter::Step::asideRemoved);
  dropIntent(p);
  staging.clear();
}

bool rowsHoldIntent(const Intent& intent, SQLCipherRepositoryProtocol& repository) {
  repository.ensureTableExists<ChunkMetadata>();
  const auto rows = repository.getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{intent.prefix});
  if (rows.size() != intent.chunks.size()) return false;
  std::map<std::string, std::string> hashes;
  for (const auto& r : rows) hashes[r.chunkName] = r.chunkHash.value_or("");
  for (const auto& c : intent.chunks) {
    const auto it = hashes.find(c.name);
    if (it == hashes.end() || it->second != c.hash) return false;
  }
  return true;
}

std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

void ChunkStagingCommitter::setStepHookForTesting(std::function<void(Step, std::size_t)> hook) {
  stepHook() = std::move(hook);
}

void ChunkStagingCommitter::commit(const std::vector<StagedChunk>& staged, const std::string& prefixName,
                                   const fs::path& vaultDataDirectory, SQLCipherRepositoryProtocol& repository,
                                   const ChunkStagingArea& staging, const RowWrite& alsoWrite) {
  if (!ChunkStagingArea::isSafePrefixName(prefixName)) {
    throw ChunkStagingCommitterError(ChunkStagingCommitterError::Code::unsafePrefixName);
  }
  // The staged files must be the staging directory's own: the intent names them by file name.
  const fs::path stagingDir = staging.directory().lexically_normal();
  std::set<std::int64_t> indices;
  for (const auto& c : staged) {
    const fs::path source = c.url.lexically_normal();
    const std::string file = source.filename().string();
    if (source.parent_path() != stagingDir || !ChunkStagingArea::isSafeChunkFileName(file) || file.front() == '.') {
      throw std::invalid_argument("staged chunk outside its staging directory");
    }
    if (c.index < 0 || !indices.insert(c.index).second) throw std::invalid_argument("staged chunk index repeated");
  }

  if (!present(vaultDataDirectory)) fs::create_directories(vaultDataDirectory);
  const Places p = placesOf(staging, vaultDataDirectory);
  if (present(p.intent())) recoverInterruptedCommit(staging, vaultDataDirectory, repository);

  repository.ensureTableExists<ChunkMetadata>();
  const auto oldRows = repository.getAllWithWhere<ChunkMetadata>("manifest_id = ?", Bindings{prefixName});

  Intent intent;
  intent.prefix = prefixName;
  std::unordered_set<std::string> newNames;
  for (const auto& c : staged) {
    const std::string name = ChunkStagingArea::chunkName(prefixName, c.index);
    newNames.insert(name);
    intent.chunks.push_back({c.index, name, c.url.filename().string(), c.size, hexEncodedString(c.hash)});
  }
  std::unordered_set<std::string> droppedSeen;
  for (const auto& row : oldRows) {
    if (newNames.count(row.chunkName) || !ChunkStagingArea::isSafeChunkFileName(row.chunkName)) continue;
    if (droppedSeen.insert(row.chunkName).second) intent.dropped.push_back(row.chunkName);
  }
  // A missing staged file fails the commit before anything is touched.
  for (const auto& c : staged) {
    struct stat st {};
    if (::lstat(c.url.c_str(), &st) != 0) throwErrno("staged chunk missing", c.url, errno);
    if (!S_ISREG(st.st_mode)) throwErrno("staged chunk is not a file", c.url, EINVAL);
  }

  fs::create_directories(p.staging);
  writeFileDurably(p.intent(), intent.encode());
  syncDirectory(p.staging);
  reached(Step::intentWritten);

  try {
    fs::create_directories(p.aside);
    std::size_t k = 0;
    auto moveAside = [&](const std::string& name) {
      if (!present(p.dataFile(name))) return;
      fs::rename(p.dataFile(name), p.asideFile(name));
      reached(Step::movedAside, k++);
    };
    for (const auto& c : intent.chunks) moveAside(c.name);
    for (const auto& name : intent.dropped) moveAside(name);
    syncDirectory(p.aside);
    syncDirectory(p.data);

    for (std::size_t i = 0; i < intent.chunks.size(); ++i) {
      fs::rename(p.staging / intent.chunks[i].source, p.dataFile(intent.chunks[i].name));
      reached(Step::movedIn, i);
    }
    syncDirectory(p.data);
    syncDirectory(p.staging);

    const auto now = std::chrono::system_clock::now();
    repository.inTransaction([&](SQLCipherRepositoryProtocol& r) {
      r.deleteWithCondition<ChunkMetadata>("manifest_id = ?", Bindings{prefixName});
      for (std::size_t i = 0; i < staged.size(); ++i) {
        ChunkMetadata row;
        row.id = randomUUIDString();
        row.manifestId = prefixName;
        row.chunkName = intent.chunks[i].name;
        row.size = staged[i].size;
        row.index = staged[i].index;
        row.createdTime = now;
        row.chunkHash = intent.chunks[i].hash;
        row.downloadStatus = ChunkDownloadStatus::downloaded;
        row.uploadStatus = ChunkUploadStatus::pending;
        row.remoteUrl = std::nullopt;
        r.create(row);
      }
      if (alsoWrite) alsoWrite(r);
    });
  } catch (...) {
    // Whatever failed, the rows still describe the old version: put its files back.
    try {
      rollBack(intent, p);
    } catch (const std::exception& e) {
      detail::syncLog(std::string("⚠️ [SyncEngine] Could not roll back chunk commit for ") + prefixName + ": " +
                          e.what() + " — settled on the next attempt",
                      __func__);
    }
    throw;
  }
  reached(Step::rowsWritten);

  std::error_code ec;
  fs::remove_all(p.aside, ec);
  syncDirectoryQuietly(p.staging);
  reached(Step::asideRemoved);
  dropIntent(p);
  staging.clear();
}

ChunkStagingCommitter::Recovery ChunkStagingCommitter::recoverInterruptedCommit(const ChunkStagingArea& staging,
                                                                                const fs::path& vaultDataDirectory,
                                                                                SQLCipherRepositoryProtocol& repository) {
  const Places p = placesOf(staging, vaultDataDirectory);
  if (!present(p.intent())) return Recovery::none;
  const auto text = readText(p.intent());
  const auto intent = text ? Intent::decode(*text) : std::nullopt;
  if (!intent) {
    // Without the intent nothing tells old from new; give back what was moved aside where
    // nothing took its place, and let the next download start over.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(p.aside, ec)) {
      const fs::path target = p.data / entry.path().filename();
      if (!present(target)) fs::rename(entry.path(), target, ec);
    }
    dropIntent(p);
    staging.clear();
    return Recovery::rolledBack;
  }
  if (rowsHoldIntent(*intent, repository)) {
    finish(*intent, p, staging);
    return Recovery::finished;
  }
  rollBack(*intent, p);
  return Recovery::rolledBack;
}

std::size_t ChunkStagingCommitter::recoverInterruptedCommits(const fs::path& vaultDataDirectory,
                                                             SQLCipherRepositoryProtocol& repository) {
  std::size_t settled = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(vaultDataDirectory / ChunkStagingArea::folderName, ec)) {
    if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
    if (!present(entry.path() / intentFileName)) continue;
    // The area's directory is this one: its manifest id is the (already safe) folder name.
    const ChunkStagingArea area(vaultDataDirectory, entry.path().filename().string());
    if (area.directory() != entry.path()) continue;
    try {
      if (recoverInterruptedCommit(area, vaultDataDirectory, repository) != Recovery::none) ++settled;
    } catch (const std::exception& e) {
      detail::syncLog("⚠️ [SyncEngine] Interrupted chunk commit in staging " + entry.path().filename().string() +
                          " not settled: " + e.what(),
                      __func__);
    }
  }
  return settled;
}

}  // namespace ob::sync
