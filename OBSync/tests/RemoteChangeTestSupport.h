#pragma once
// Doubles for applying remote changes: a fault-injecting decorator over a real slot data
// repository, scripted engine services (gate, decryption, chunk download, queue), a scripted
// manifest client for parent fetches and aborts, and a capture of the engine's log lines.

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/Utilities/DateUtils.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/Engine/RemoteChangeApplication.h"
#include "OBSync/Engine/RemoteChangeServices.h"
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/tests/ManifestClientTestSupport.h"
#include "OBSync/tests/SlotTestSupport.h"
#include "Platform/Logging/UnifiedLog.h"

namespace ob::sync::remotetest {

using network::OBErrorDetail;
using network::OBNetworkError;
using network::OBNetworkResponse;
using network::OBResponseMetadata;
using network::VaultSignature;

/// A failure no real step throws: the test can tell it apart and check it arrives unchanged.
struct InjectedFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Raises injected faults and remembers the last one thrown.
struct Injector {
  std::exception_ptr last;
  [[noreturn]] void raise(const std::string& what) {
    last = std::make_exception_ptr(InjectedFault(what));
    std::rethrow_exception(last);
  }
};

class LogCapture {
 public:
  LogCapture() : log_(std::make_shared<platform::RecordingUnifiedLog>()) {
    Log().setEnableLogger(true);
    Log().replaceSinks(log_, [](std::string_view, LogLevel) {});
  }
  ~LogCapture() {
    Log().replaceSinks(nullptr, [](std::string_view, LogLevel) {});
    Log().setEnableLogger(false);
  }
  /// The engine's lines (info, sync category), without the level sign and category tag.
  std::vector<std::string> lines() const {
    const std::string tag = " [" + std::string(logCategory(AppLogCategory(AppLogCategory::sync)).category()) + "] ";
    std::vector<std::string> out;
    for (const auto& r : log_->records()) {
      const auto at = r.text.find(tag);
      if (at != std::string::npos) out.push_back(r.text.substr(at + tag.size()));
    }
    return out;
  }
  std::size_t count(const std::string& fragment) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(fragment) != std::string::npos;
    return n;
  }
  bool has(const std::string& exact) const {
    for (const auto& l : lines())
      if (l == exact) return true;
    return false;
  }
  /// Index of the first line holding the fragment, or -1.
  int indexOf(const std::string& fragment) const {
    const auto all = lines();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].find(fragment) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  void clear() { log_->clear(); }

 private:
  std::shared_ptr<platform::RecordingUnifiedLog> log_;
};

/// Forwards to a live repository and fails the n-th call of one operation on one table once
/// armed. Operations: "get" (by id), "select" (where clause), "create", "createOrReplace",
/// "update", "emptyDek" (the key-emptying statement), "delete".
class FaultyRepository final : public SQLCipherRepositoryProtocol {
 public:
  FaultyRepository(std::shared_ptr<LiveSQLCipherRepository> inner, Injector& injector)
      : keep_(std::move(inner)), inner_(keep_.get()), injector_(injector) {}
  /// Over a repository someone else keeps alive (a transaction's).
  FaultyRepository(SQLCipherRepositoryProtocol& inner, Injector& injector) : inner_(&inner), injector_(injector) {}

  struct Rule {
    std::string op, table;
    int nth = 1;
  };
  std::optional<Rule> rule;
  bool armed = false;

  void createTable(const std::string& n, const std::vector<std::string>& s) override { inner_->createTable(n, s); }
  void changeKey(const SecureBytes& k) override { inner_->changeKey(k); }
  DatabaseInfo getDatabaseInfo() override { return inner_->getDatabaseInfo(); }
  void insertValues(const std::string& table, const DatabaseValues& values, bool replace) override {
    check(replace ? "createOrReplace" : "create", table);
    inner_->insertValues(table, values, replace);
  }
  std::vector<DatabaseRow> selectRows(const std::string& table, const std::optional<std::string>& where,
                                      const Bindings& b) override {
    check("get", table);
    return inner_->selectRows(table, where, b);
  }
  void deleteRows(const std::string& table, const std::string& where, const Bindings& b) override {
    check("delete", table);
    inner_->deleteRows(table, where, b);
  }
  void upsertRows(const std::string& table, const std::vector<DatabaseValues>& rows) override {
    inner_->upsertRows(table, rows);
  }
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql) override { return executeRawSQL(sql, {}); }
  std::vector<DatabaseRow> executeRawSQL(const std::string& sql, const Bindings& b) override {
    const std::string prefix = "SELECT * FROM ";
    if (sql.rfind(prefix, 0) == 0) check("select", sql.substr(prefix.size(), sql.find(' ', prefix.size()) - prefix.size()));
    return inner_->executeRawSQL(sql, b);
  }
  void executeSQL(const std::string& sql) override { executeSQL(sql, {}); }
  void executeSQL(const std::string& sql, const Bindings& b) override {
    const std::string prefix = "UPDATE ";
    if (sql.rfind(prefix, 0) == 0) {
      const auto table = sql.substr(prefix.size(), sql.find(' ', prefix.size()) - prefix.size());
      check(sql.find("dek = ''") != std::string::npos ? "emptyDek" : "update", table);
    }
    inner_->executeSQL(sql, b);
  }
  void inTransaction(const std::function<void(SQLCipherRepositoryProtocol&)>& block) override {
    inner_->inTransaction([&](SQLCipherRepositoryProtocol&) { block(*this); });
  }

 private:
  void check(const std::string& op, const std::string& table) {
    if (!armed || !rule || rule->op != op || rule->table != table) return;
    if (++count_ == rule->nth) injector_.raise(op + " " + table);
  }
  std::shared_ptr<LiveSQLCipherRepository> keep_;
  SQLCipherRepositoryProtocol* inner_;
  Injector& injector_;
  int count_ = 0;
};

inline OBNetworkResponse<ManifestQueryResponseDTO> manifestAnswer(std::optional<ManifestRecordDTO> record,
                                                                  long status = 200) {
  OBResponseMetadata meta(status, {}, 0, "u", "QUERY", std::nullopt);
  if (status != 200) return {std::nullopt, meta, OBErrorDetail(OBNetworkError::serverError(status))};
  ManifestQueryResponseDTO body;
  if (record) body.items.push_back(*record);
  return {body, meta, std::nullopt};
}

/// Answers parent fetches by the requested file id; records aborts.
class ScriptedManifestClient final : public ob::testing::UnusedManifestClient {
 public:
  mutable std::map<std::string, ManifestRecordDTO> parents;
  mutable std::vector<ManifestByIdRequestDTO> fetches;
  mutable std::vector<AbortRequest> aborts;

  OBNetworkResponse<ManifestQueryResponseDTO> manifestById(const ManifestByIdRequestDTO& r,
                                                           OptionalRequestOptions) const override {
    fetches.push_back(r);
    auto it = parents.find(r.filter.fileId);
    if (it == parents.end()) return manifestAnswer(std::nullopt, 404);
    return manifestAnswer(it->second);
  }
  OBNetworkResponse<VoidResponse> abortFile(const AbortRequest& r, OptionalRequestOptions) const override {
    aborts.push_back(r);
    return {VoidResponse{}, OBResponseMetadata(200, {}, 0, "u", "PUT", std::nullopt), std::nullopt};
  }
};

inline Timestamp at(std::int64_t seconds) { return Timestamp(std::chrono::seconds(seconds)); }

/// Scripted engine services. Faults are named by the step: "gate:<fileId>", "decrypt:<text>",
/// "key:<fileId>", "chunks:<fileId>", "download:<fileId>"; they fire once armed.
class ScriptedServices final : public RemoteChangeServices {
 public:
  explicit ScriptedServices(Injector& injector) : injector_(injector) {}

  SQLCipherRepositoryProtocol* repo = nullptr;
  bool info = true;
  std::optional<VaultType> vaultType = VaultType::myVault;
  std::optional<std::string> ctxVaultId = std::string("vault-1");
  std::optional<std::string> engineId;
  std::optional<std::string> receiverKey;
  ManifestAPIProtocol* client = nullptr;
  std::filesystem::path dataDir;
  Timestamp clock = at(1'800'000'000);

  std::set<std::string> skip;
  std::optional<ManifestRecordDTO> processing;
  std::function<void(const ManifestRecordDTO&)> onProcessing;

  std::optional<VaultSignature> signature = VaultSignature{"vault-1", "m", "s", "1", std::nullopt};
  Timestamp signatureAt = at(1'800'000'000);
  std::deque<std::optional<VaultSignature>> generated;
  int generateCalls = 0;

  std::map<std::string, ManifestChangeVerdict> verdicts;  // by file id; default apply(unchecked)
  std::vector<std::string> evaluated;
  std::vector<std::tuple<std::string, bool>> commits;
  std::map<std::string, DecryptedMetadata> metadata;  // by metadata text
  std::map<std::string, SecureBytes> keys;            // key-only decryption, by file id
  std::set<std::string> deferredManifests;
  std::map<std::string, std::vector<ChunkRecordDTO>> chunks;  // by file id; default one record, one URL
  std::map<std::string, bool> downloads;                       // by prefix; default true
  std::vector<std::vector<std::string>> downloadURLs;
  std::vector<std::string> chunkVaultIds;
  std::vector<FileManifest> queued;
  std::vector<std::string> cleared, staging;
  std::vector<std::tuple<std::string, std::optional<std::string>, std::string>> renames;
  int sizeUpdates = 0;
  std::vector<bool> signals;

  std::set<std::string> faults;
  bool armed = true;

  /// Called at every named step before its fault fires.
  std::function<void(const std::string&)> onStep;

  void fault(const std::string& step) {
    if (onStep) onStep(step);
    if (armed && faults.count(step)) injector_.raise(step);
  }

  SQLCipherRepositoryProtocol* dataRepository() override { return repo; }
  bool hasInfoRepository() override { return info; }
  std::optional<VaultType> contextVaultType() override { return vaultType; }
  std::optional<std::string> contextVaultId() override { return vaultType ? ctxVaultId : std::nullopt; }
  std::optional<std::string> contextReceiverKeyVersion() override { return receiverKey; }
  void onMetadataUpdated(const std::string& f, const std::optional<std::string>& p, const std::string& n) override {
    if (vaultType) renames.emplace_back(f, p, n);
  }
  std::optional<std::string> engineVaultId() override { return engineId; }
  ManifestAPIProtocol* manifestAPIClient() override { return client; }
  std::filesystem::path vaultDataDirectory() override { return dataDir; }
  Timestamp now() override { return clock; }

  /// When set, the failure memory and the change in progress are the engine's own.
  SyncEngine* engine = nullptr;

  bool shouldSkip(const ManifestRecordDTO& c) override {
    if (engine) return engine->shouldSkipPulledChange(c);
    return skip.count(c.manifestId) != 0;
  }
  void setProcessingChange(const ManifestRecordDTO& c) override {
    if (engine) engine->setProcessingChange(c);
    processing = c;
    if (onProcessing) onProcessing(c);
  }

  std::optional<VaultSignature> currentSignature() override { return signature; }
  bool signatureIsFresh() override { return signature && clock - signatureAt < std::chrono::seconds(480); }
  void storeSignature(std::optional<VaultSignature> s) override {
    signature = std::move(s);
    signatureAt = clock;
  }
  std::optional<VaultSignature> generateSignature() override {
    ++generateCalls;
    if (generated.empty()) return VaultSignature{"vault-1", "fresh", "s2", "1", std::nullopt};
    auto s = generated.front();
    generated.pop_front();
    return s;
  }

  ManifestChangeVerdict evaluateRemoteChange(const std::optional<network::UserSigningObject>&, const std::string& fileId,
                                             const std::optional<std::string>&, bool, const std::optional<std::string>&,
                                             const ManifestRecordDTO&) override {
    evaluated.push_back(fileId);
    fault("gate:" + fileId);
    auto it = verdicts.find(fileId);
    return it != verdicts.end() ? it->second : ManifestChangeVerdict::apply(AcceptedManifestChange{});
  }
  void commitAcceptedChange(const AcceptedManifestChange&, const std::string& fileId, bool isDeletion) override {
    commits.emplace_back(fileId, isDeletion);
  }
  std::optional<DecryptedMetadata> decryptMetadataMemoized(const std::string& text,
                                                           const ManifestRecordDTO& change) override {
    if (text.empty()) {
      fault("key:" + change.fileId.value_or(""));
      auto it = keys.find(change.fileId.value_or(""));
      if (it == keys.end()) return std::nullopt;
      return DecryptedMetadata{FileMetadata{}, it->second};
    }
    fault("decrypt:" + text);
    auto it = metadata.find(text);
    if (it == metadata.end()) return std::nullopt;
    return it->second;
  }
  bool deferredDekProofContains(const ManifestRecordDTO& c) override { return deferredManifests.count(c.manifestId); }

  std::optional<Timestamp> parseServerDate(const std::optional<std::string>& text) override {
    if (!text) return std::nullopt;
    return DateUtils::dateFromISO8601String(*text);
  }
  std::optional<std::string> encodeUserSigning(const std::optional<network::UserSigningObject>& s) override {
    if (!s) return std::nullopt;
    nlohmann::json j = *s;
    return j.dump();
  }

  /// When set, chunk listings are this engine's own requests (scripted records unused).
  SyncEngine* listingEngine = nullptr;

  std::vector<ChunkRecordDTO> getChunksForManifest(const std::string& reason, const FileManifest& row,
                                                   const std::string& vaultId, const VaultSignature& signature,
                                                   const network::RequestOptions& options) override {
    chunkVaultIds.push_back(vaultId);
    if (listingEngine) return listingEngine->getChunksForManifest(reason, row, vaultId, signature, options);
    fault("chunks:" + row.id);
    auto it = chunks.find(row.id);
    if (it != chunks.end()) return it->second;
    ChunkRecordDTO record;
    record.urls = std::vector<std::string>{"https://storage.example/" + row.id + "/0"};
    return {record};
  }
  /// When set, downloads go through this engine's real staging and commit into this repository;
  /// `failRowWrite` then fails the row's write inside the commit.
  SyncEngine* contentEngine = nullptr;
  std::shared_ptr<LiveSQLCipherRepository> contentRepository;
  bool failRowWrite = false;

  bool downloadEncryptedChunk(SQLCipherRepositoryProtocol& repository, const std::vector<std::string>& urls,
                              const std::string& prefix, const std::string& manifestId, const ExpectedContent& expected,
                              const std::function<void(SQLCipherRepositoryProtocol&)>& writeRow) override {
    downloadURLs.push_back(urls);
    if (contentEngine) {
      auto faulty = [&](SQLCipherRepositoryProtocol& transaction) {
        FaultyRepository inTransaction(transaction, injector_);
        inTransaction.rule = FaultyRepository::Rule{"update", "file_manifests", 1};
        inTransaction.armed = failRowWrite;
        writeRow(inTransaction);
      };
      return contentEngine->downloadEncryptedChunk(contentRepository, urls, prefix, manifestId, expected,
                                                   writeRow ? ChunkStagingCommitter::RowWrite(faulty)
                                                            : ChunkStagingCommitter::RowWrite());
    }
    fault("download:" + prefix);
    auto it = downloads.find(prefix);
    const bool ok = it == downloads.end() || it->second;
    if (ok && writeRow) repository.inTransaction([&](SQLCipherRepositoryProtocol& t) { writeRow(t); });
    return ok;
  }
  bool isSafeChunkFileName(const std::string& name) override {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
  }
  void clearStagingArea(const std::string& manifestId) override { staging.push_back(manifestId); }
  void queuePendingManifestUpdate(const FileManifest& record) override { queued.push_back(record); }
  void clearPendingManifestUpdate(const std::string& fileId) override { cleared.push_back(fileId); }
  void scheduleVaultSizeUpdate() override { ++sizeUpdates; }
  void signalFileProviderMetadataChanges(bool completed) override { signals.push_back(completed); }

 private:
  Injector& injector_;
};

/// A real slot database behind the decorator, a data folder and scripted services.
struct Harness {
  LogCapture log;
  testing::SlotDataFixture db;
  TempFolder dataFolder;
  Injector injector;
  std::shared_ptr<FaultyRepository> repo = std::make_shared<FaultyRepository>(db.repo, injector);
  ScriptedServices services{injector};
  ScriptedManifestClient client;
  bool changed = false;
  network::RequestOptions options = network::RequestOptions("ws-1");

  Harness() {
    db.repo->ensureTableExists<ChunkMetadata>();
    db.repo->ensureTableExists<DecoyChunk>();
    db.repo->ensureTableExists<PendingManifestUpdate>();
    db.repo->ensureTableExists<FileManifestConflict>();
    services.repo = repo.get();
    services.dataDir = dataFolder.path();
    services.client = &client;
  }

  void run(const std::vector<ManifestRecordDTO>& changes, std::stop_token stop = {}) {
    RemoteChangeApplication(services, "", options, changed, stop).run(changes);
  }

  std::optional<FileManifest> row(const std::string& id) { return db.repo->get<FileManifest>(id); }

  /// A stored row: synced file "v1" unless told otherwise.
  FileManifest addRow(const std::string& id, FileType type = FileType::file, bool isSync = true,
                      std::string version = "v1") {
    FileManifest m;
    m.id = id;
    m.parentId = "ROOT";
    m.path = id;
    m.parentPath = "";
    m.vaultId = "vault-1";
    m.status = FileStatus::active;
    m.type = type;
    m.fileName = id + ".txt";
    m.currentVersion = std::move(version);
    m.manifestId = "m-" + id;
    m.createdTime = at(1'700'000'000);
    m.lastUpdatedTime = at(1'700'000'000);
    m.originalSize = 10;
    m.isSync = isSync;
    m.merkleRoot = "old-root";
    m.pullStatus = type == FileType::directory ? FileManifestPullStatus::none : FileManifestPullStatus::pulled;
    auto full = FileManifest::full(m);
    db.repo->create(full);
    return full;
  }
};

inline ManifestRecordDTO change(const std::string& fileId, std::optional<std::string> version = std::string("v2")) {
  ManifestRecordDTO c;
  c.manifestId = "m-" + fileId + "-" + version.value_or("none");
  c.fileId = fileId;
  c.vaultId = "vault-1";
  c.versionId = std::move(version);
  c.metadataEncrypted = "meta-" + fileId;
  c.lastUpdatedTime = "2026-01-02T03:04:05.678Z";
  return c;
}

inline DecryptedMetadata meta(const std::string& name, const std::string& type = "file",
                              std::optional<std::string> parentId = std::nullopt, std::int64_t size = 10) {
  FileMetadata m;
  m.fileName = name;
  m.type = type;
  m.parentId = std::move(parentId);
  m.originalSize = size;
  m.createdTime = at(1'750'000'000);
  m.lastUpdatedTime = at(1'750'000'100);
  m.fileOwnerUserId = "owner";
  return DecryptedMetadata{m, SecureBytes{1, 2, 3, 4}};
}

}  // namespace ob::sync::remotetest
