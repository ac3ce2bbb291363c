#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "DatabaseTestSupport.h"
#include "RecordTestSupport.h"
#include "OBStorage/Database/Repository/LiveSQLCipherRepository.h"
#include "OBStorage/Manifest/FileManifest.h"
#include "OBStorage/Manifest/FileManifestConflict.h"
#include "OBStorage/Manifest/FileManifestDEKItem.h"
#include "OBStorage/Manifest/ManifestData.h"
#include "OBStorage/Manifest/PendingManifestUpdate.h"
#include "OBStorage/Manifest/TombstoneRuntime.h"

namespace ob {
namespace {

using namespace std::chrono_literals;

Timestamp at(const char* text) { return *parseIso8601Seconds(text); }

FileManifest sample() {
  FileManifest m = FileManifest::full({.id = "m1",
                                       .parentId = std::string("p1"),
                                       .path = std::string("/docs/a.txt"),
                                       .vaultId = std::string("v1"),
                                       .status = FileStatus::active,
                                       .currentVersion = "A",
                                       .lastUpdatedTime = at("2025-01-02T03:04:05Z") + 678ms,
                                       .createdTime = at("2025-01-01T00:00:00Z"),
                                       .remoteCreatedTime = at("2025-01-01T00:00:01Z"),
                                       .type = FileType::file,
                                       .fileName = std::string("a.txt"),
                                       .originalSize = 9,
                                       .isSync = true,
                                       .encryptedDekByParent = std::string("wrapped"),
                                       .dek = std::string("dek"),
                                       .merkleRoot = std::string("ab")});
  m.metadata = ManifestMetadata{"m1", FileType::file, std::string("a.txt"), std::nullopt, 9, std::nullopt, std::nullopt};
  m.localChunks = std::vector<ChunkMetadata>{{"c0", "m1", "m1_chunk_0", 37, 0, at("2025-01-01T00:00:00Z"),
                                              std::string("ff"), ChunkDownloadStatus::pending,
                                              ChunkUploadStatus::uploaded, std::nullopt}};
  m.shares = std::vector<ShareRecord>{ShareRecord("s1", std::string("v1"), std::nullopt, std::string("m1"), std::nullopt,
                                                  true, false, std::nullopt, std::nullopt, std::nullopt,
                                                  at("2025-01-01T00:00:00Z"), at("2025-01-01T00:00:00Z") + 5ms, 42,
                                                  false)};
  return m;
}

TEST(FileManifestJson, KeysOrderAndMinimalForm) {
  const Json full = sample().toJson();
  std::vector<std::string> keys;
  for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
  // Every written key is a field name, in declaration order.
  const auto& coding = FileManifest::codingKeys();
  ASSERT_EQ(coding.size(), 38u);
  size_t pos = 0;
  for (const auto& k : keys) {
    auto found = std::find(coding.begin() + static_cast<long>(pos), coding.end(), k);
    ASSERT_NE(found, coding.end()) << k;
    pos = static_cast<size_t>(found - coding.begin());
  }
  EXPECT_DOUBLE_EQ(full["createdTime"].get<double>(), 757382400.0);  // seconds since 2001
  EXPECT_EQ(full["pullStatus"], "NONE");

  const Json minimal = FileManifest{.id = "x", .currentVersion = "v"}.toJson();
  EXPECT_EQ(minimal.dump(), R"({"id":"x","currentVersion":"v","isSync":false,"pullStatus":"NONE","decorationState":"NONE"})");
}

TEST(FileManifestJson, RoundTripAndDecodingRules) {
  const FileManifest m = sample();
  const FileManifest back = FileManifest::fromJson(parseJson(dumpJson(m.toJson())));
  EXPECT_EQ(back.toJson(), m.toJson());
  EXPECT_EQ(back.lastUpdatedTime, m.lastUpdatedTime);  // fractions survive the JSON form
  EXPECT_EQ(back.shares, m.shares);
  EXPECT_DOUBLE_EQ(m.toJson()["shares"][0]["lastUpdatedTime"].get<double>(), 757382400.005);
  Json noSystemFlag = m.toJson();
  noSystemFlag["shares"][0].erase("createdBySystem");
  EXPECT_THROW(FileManifest::fromJson(noSystemFlag), RecordCodingError);
  EXPECT_EQ(FileManifest::fromJson(m.toJson(DateCoding::iso8601), DateCoding::iso8601).createdTime, m.createdTime);

  const Json minimal = FileManifest{.id = "x", .currentVersion = "v"}.toJson();
  for (const char* key : {"id", "currentVersion", "isSync", "pullStatus", "decorationState"}) {
    Json j = minimal;
    j.erase(key);
    try {
      FileManifest::fromJson(j);
      ADD_FAILURE() << key;
    } catch (const RecordCodingError& e) {
      EXPECT_EQ(e.code(), RecordCodingError::Code::keyNotFound) << key;
    }
  }
  struct Bad {
    const char* key;
    Json value;
    RecordCodingError::Code code;
  };
  const Bad bad[] = {{"status", "ACTIVE", RecordCodingError::Code::dataCorrupted},
                     {"type", "folder", RecordCodingError::Code::dataCorrupted},
                     {"pullStatus", "none", RecordCodingError::Code::dataCorrupted},
                     {"isSync", 1, RecordCodingError::Code::typeMismatch},
                     {"originalSize", "9", RecordCodingError::Code::typeMismatch}};
  for (const auto& b : bad) {
    Json j = minimal;
    j[b.key] = b.value;
    try {
      FileManifest::fromJson(j);
      ADD_FAILURE() << b.key;
    } catch (const RecordCodingError& e) {
      EXPECT_EQ(e.code(), b.code) << b.key;
    }
  }
  Json tolerant = minimal;
  tolerant["path"] = nullptr;
  tolerant["parent_id"] = "ignored";
  const auto decoded = FileManifest::fromJson(tolerant);
  EXPECT_FALSE(decoded.path.has_value());
  EXPECT_FALSE(decoded.parentId.has_value());
  EXPECT_FALSE(decoded.previousVersion.has_value());  // no defaults filled in
}

TEST(FileManifestChanges, CopyRules) {
  const FileManifest m = sample();
  const Timestamp now = at("2026-06-01T00:00:00Z");

  const auto v = m.updateForNewVersion(std::nullopt, now);
  EXPECT_EQ(v.currentVersion.size(), 36u);
  EXPECT_EQ(v.currentVersion, [&] { auto s = v.currentVersion; for (auto& c : s) c = char(toupper(c)); return s; }());
  EXPECT_EQ(v.previousVersion, "A");
  EXPECT_FALSE(v.isSync);
  EXPECT_EQ(v.lastUpdatedTime, now);
  EXPECT_TRUE(v.metadata.has_value());

  const auto b = m.updateVersions("B", std::nullopt, now);
  EXPECT_EQ(b.currentVersion, "B");
  EXPECT_EQ(b.previousVersion, "A");
  EXPECT_EQ(b.remoteCreatedTime, m.remoteCreatedTime);
  EXPECT_FALSE(m.updateCurrentVersion("C", now).remoteCreatedTime.has_value());

  const auto u = m.updated("/moved", false, {.fileName = std::string("b.txt"), .pendingDraftMerkleRoot = std::optional<std::string>("cd")}, now);
  EXPECT_EQ(u.path, "/moved");
  EXPECT_EQ(u.fileName, "b.txt");
  EXPECT_EQ(u.lastUpdatedTime, m.lastUpdatedTime);
  EXPECT_EQ(u.pendingDraftMerkleRoot, "cd");
  EXPECT_FALSE(u.metadata || u.localChunks || u.shares);
  const auto cleared = u.updated("/moved", false, {.pendingDraftMerkleRoot = std::optional<std::string>()}, now);
  EXPECT_FALSE(cleared.pendingDraftMerkleRoot.has_value());

  FileManifest noCreated = m;
  noCreated.createdTime.reset();
  EXPECT_EQ(noCreated.updated("/x", true, {}, now).createdTime, now);

  const auto dek = m.withUpdatedDEKFields(std::nullopt, std::nullopt, std::string("new"), std::nullopt, now);
  EXPECT_EQ(dek.encryptedDekByParent, "new");
  EXPECT_EQ(dek.dek, "dek");
  EXPECT_EQ(dek.lastUpdatedTime, m.lastUpdatedTime);
  EXPECT_FALSE(dek.metadata.has_value());
  EXPECT_EQ(m.withUpdatedEncryptedDekByParent("w2", now).encryptedDekByParent, "w2");

  const auto sync = m.updateSyncFields({.isSync = false, .decorationLabel = std::optional<std::string>("Syncing")}, now);
  EXPECT_FALSE(sync.isSync);
  EXPECT_EQ(sync.decorationLabel, "Syncing");
  EXPECT_EQ(sync.lastUpdatedTime, now);
  EXPECT_TRUE(sync.localChunks.has_value());
  EXPECT_EQ(m.markAsSynced("srv", now).manifestId, "srv");
  EXPECT_TRUE(m.markAsSynced("srv", now).isSync);

  EXPECT_EQ(FileManifest::storedLatestMessageTime(at("2025-01-02T03:04:05Z") + 678ms), "2025-01-02T03:04:05.678Z");
  EXPECT_FALSE(FileManifest::parseLatestMessageTime("2025-01-02T03:04:05Z").has_value());
  EXPECT_EQ(FileManifest::parseLatestMessageTime("2025-01-02T03:04:05.678Z"), at("2025-01-02T03:04:05Z") + 678ms);

  FileManifest other = m;
  other.fileName = std::string("different");
  EXPECT_EQ(other, m);  // identity is the id
  EXPECT_FALSE(FileManifest{.id = "d"}.isDirectory());

  // The key-wrapping view of a manifest.
  const FileManifestDEKItem item(m);
  EXPECT_EQ(item.parentId(), "p1");
  EXPECT_EQ(item.encryptedDekByParent(), "wrapped");
  EXPECT_EQ(item.vaultPublicKey(), "");
  EXPECT_FALSE(item.isDirectory());
  const auto rewrapped = item.withUpdatedEncryptedDekByParent("rewrapped");
  EXPECT_EQ(rewrapped->encryptedDekByParent(), "rewrapped");
  EXPECT_EQ(rewrapped->id(), "m1");
}

TEST(ManifestRecords, StoredThroughTheRepository) {
  ob::testing::TempFolder folder;
  auto repo = LiveSQLCipherRepository::open(folder.file("slot-data.db"), ob::testing::fixedKey(4));
  repo->initializeDatabase({TableDescriptor::of<FileManifest>(), TableDescriptor::of<FileManifestConflict>(),
                            TableDescriptor::of<ManifestData>(), TableDescriptor::of<ManifestMetadata>(),
                            TableDescriptor::of<PendingManifestUpdate>(), TableDescriptor::of<TombstoneRuntime>()});

  // One manifest row with NULL in columns the reader needs does not hide the others.
  repo->create(sample());
  repo->create(FileManifest::full({.id = "m2", .currentVersion = "v", .createdTime = at("2025-01-01T00:00:00Z")}));
  const auto all = repo->getAll<FileManifest>();
  ASSERT_EQ(all.size(), 2u);
  const auto m2 = repo->get<FileManifest>(std::string("m2"));
  EXPECT_EQ(m2->originalSize, 0);
  EXPECT_EQ(m2->path, "");
  EXPECT_FALSE(m2->type.has_value());
  // A manifest without a creation time cannot be stored.
  try {
    repo->create(FileManifest{.id = "m3", .path = std::string("/x"), .currentVersion = "v"});
    ADD_FAILURE();
  } catch (const SQLCipherError& e) {
    EXPECT_EQ(e.code(), SQLCipherError::Code::constraintViolation);
  }

  // Conflicts: insert-or-replace keeps the latest per file id.
  auto conflict = FileManifestConflict::full({.id = "m1", .path = std::string("/a"), .status = FileStatus::active,
                                              .currentVersion = "A", .createdTime = at("2025-01-01T00:00:00Z")});
  repo->createOrReplace(conflict);
  conflict.currentVersion = "B";
  repo->createOrReplace(conflict);
  const auto conflicts = repo->getAll<FileManifestConflict>();
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0], conflict);
  EXPECT_EQ(*repo->executeRawSQL("SELECT previous_version FROM file_manifest_conflict")[0].at("previous_version").text(), "");

  // Manifest data keeps its list as JSON with ISO-8601 dates.
  ManifestData data{"d1", {sample()}, at("2025-01-01T00:00:00Z"), at("2025-01-02T00:00:00Z")};
  repo->create(data);
  const auto readData = repo->get<ManifestData>(std::string("d1"));
  ASSERT_EQ(readData->manifests.size(), 1u);
  EXPECT_EQ(readData->manifests[0].lastUpdatedTime, at("2025-01-02T03:04:05Z"));
  repo->executeSQL("UPDATE manifest_data SET manifests_json = 'not json'");
  EXPECT_TRUE(repo->get<ManifestData>(std::string("d1"))->manifests.empty());

  // Tombstones.
  const Timestamp t1 = at("2025-03-01T12:00:00Z") + 250ms;
  TombstoneRuntime::record("it's", t1, *repo);
  TombstoneRuntime::record("it's", t1 + 5s, *repo);
  auto tombs = repo->getAll<TombstoneRuntime>();
  ASSERT_EQ(tombs.size(), 1u);
  EXPECT_EQ(tombs[0].deletedAt, t1);
  TombstoneRuntime::record("later", t1 + 1ms, *repo);
  EXPECT_EQ(repo->getAllWithWhere<TombstoneRuntime>("deleted_at >= ? ORDER BY deleted_at DESC",
                                                    Bindings{TombstoneRuntime::storedTimestamp(t1 + 1ms)})
                .size(),
            1u);
  TombstoneRuntime::remove("it's", *repo);
  TombstoneRuntime::remove("absent", *repo);
  EXPECT_EQ(repo->getAll<TombstoneRuntime>().size(), 1u);
  TombstoneRuntime::purgeAll(*repo);
  EXPECT_TRUE(repo->getAll<TombstoneRuntime>().empty());
  repo->executeSQL("DROP TABLE tombstone_runtime");
  EXPECT_FALSE(TombstoneRuntime::tableExists(*repo));
  EXPECT_NO_THROW(TombstoneRuntime::purgeAll(*repo));
  try {
    TombstoneRuntime::fromDatabaseRow({{"id", "x"}, {"deleted_at", "2025-03-01T12:00:00Z"}});
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_EQ(e.domain(), "TombstoneRuntime");
    EXPECT_EQ(e.code(), -1);
    EXPECT_EQ(e.localizedDescription(), "Missing required fields in database row");
  }
}

TEST(ManifestRecords, EncodingFailureRaisesInsteadOfStoringEmptyText) {
  FileManifest bad = sample();
  bad.fileName = std::string("\xff\xfe broken");  // not UTF-8
  ManifestData data{"d", {bad}, at("2025-01-01T00:00:00Z"), at("2025-01-01T00:00:00Z")};
  try {
    data.toDatabaseValues();
    ADD_FAILURE();
  } catch (const RecordCodingError& e) {
    EXPECT_EQ(e.code(), RecordCodingError::Code::encodingFailed);
  }
  try {
    PendingManifestUpdate::fromManifest(bad, at("2025-01-01T00:00:00Z"));
    ADD_FAILURE();
  } catch (const RecordError& e) {
    EXPECT_EQ(e.localizedDescription(), "Could not encode manifest");
  }
}

TEST(PendingManifestUpdateRecord, QueueAttemptsAndRows) {
  FileManifest m = sample();
  m.manifestId.reset();
  const Timestamp created = at("2025-01-02T03:04:05Z") + 678ms;
  auto u = PendingManifestUpdate::fromManifest(m, created);
  EXPECT_EQ(u.id, "m1");
  EXPECT_EQ(u.manifestId, "");
  EXPECT_EQ(u.versionId, "A");
  const auto decoded = u.decodedManifest();
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->lastUpdatedTime, m.lastUpdatedTime);
  EXPECT_EQ(decoded->toJson(), m.toJson());

  for (int i = 0; i < 47; ++i) u = u.recordingAttempt(created);
  EXPECT_FALSE(u.isExhausted());
  u = u.recordingAttempt(created + 1s);
  EXPECT_TRUE(u.isExhausted());
  EXPECT_EQ(u.attempts, 48);

  Row row;
  for (const auto& [k, v] : u.toDatabaseValues())
    if (!v.isNull()) row[k] = v;
  EXPECT_EQ(*row.at("created_time").text(), "2025-01-02T03:04:05.678Z");
  EXPECT_EQ(PendingManifestUpdate::fromDatabaseRow(row), u);

  const Timestamp now = at("2030-01-01T00:00:00Z");
  row["created_time"] = std::string("2025-01-02T03:04:05Z");  // the other form reads as "now"
  row["attempts"] = std::string("many");
  row.erase("last_attempt_time");
  const auto tolerant = PendingManifestUpdate::fromDatabaseRow(row, now);
  EXPECT_EQ(tolerant.createdTime, now);
  EXPECT_EQ(tolerant.attempts, 0);
  EXPECT_FALSE(tolerant.lastAttemptTime.has_value());
  row.erase("manifest_json");
  EXPECT_THROW(PendingManifestUpdate::fromDatabaseRow(row, now), RecordError);
  EXPECT_FALSE(PendingManifestUpdate{.manifestJson = "{not json"}.decodedManifest().has_value());
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

TEST(ManifestDataRecord, ListOperations) {
  auto make = [](const char* id, std::optional<std::string> vault, std::optional<FileStatus> status) {
    return FileManifest{.id = id, .vaultId = vault, .status = status, .currentVersion = "v"};
  };
  const Timestamp t0 = *parseIso8601Seconds("2025-01-01T00:00:00Z"), now = *parseIso8601Seconds("2026-01-01T00:00:00Z");
  const ManifestData d{"d", {make("a", "v1", FileStatus::active), make("b", std::nullopt, std::nullopt),
                             make("a", "v2", FileStatus::deleted)}, t0, t0};
  const auto removed = d.removing("a", now);
  ASSERT_EQ(removed.manifests.size(), 1u);
  EXPECT_EQ(removed.lastUpdatedTime, now);
  EXPECT_EQ(removed.createdTime, t0);
  EXPECT_EQ(d.removing("zzz", now).manifests.size(), 3u);
  EXPECT_EQ(d.filterByVault("v1", now).manifests.size(), 1u);
  EXPECT_EQ(d.filterByStatus(FileStatus::deleted, now).manifests.size(), 1u);
  EXPECT_EQ(d.adding(make("c", std::nullopt, std::nullopt), now).manifests.back().id, "c");
  EXPECT_EQ(ManifestData::fromJson(d.toJson()), d);

  Row row;
  for (const auto& [k, v] : d.toDatabaseValues()) row[k] = v;
  row["created_time"] = std::string("not a date");
  EXPECT_THROW(ManifestData::fromDatabaseRow(row), SQLCipherError);
  row["created_time"] = std::string("2025-01-01T00:00:00Z");
  for (const char* json : {"[]", "", "{\"x\":1}"}) {
    row["manifests_json"] = std::string(json);
    EXPECT_TRUE(ManifestData::fromDatabaseRow(row).manifests.empty()) << json;
  }
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

FileManifestConflict sampleConflict() {
  return FileManifestConflict::full({.id = "f1",
                                     .parentId = std::string("p1"),
                                     .path = std::string("/docs/a.txt"),
                                     .parentPath = std::string("/docs"),
                                     .vaultId = std::string("v1"),
                                     .status = FileStatus::active,
                                     .currentVersion = "B",
                                     .previousVersion = std::string("A"),
                                     .manifestId = std::string("man"),
                                     .encryptionAlg = std::string("AES-256-GCM"),
                                     .lastUpdatedTime = *parseIso8601Seconds("2025-01-02T03:04:05Z"),
                                     .createdTime = *parseIso8601Seconds("2025-01-01T00:00:00Z"),
                                     .type = FileType::file,
                                     .fileName = std::string("a.txt"),
                                     .fileOwnerUserId = std::string("u1"),
                                     .originalSize = 42,
                                     .isSync = false,
                                     .vaultPublicKey = std::string("pk"),
                                     .vaultPublicKeyVersion = std::string("3"),
                                     .encapDekByVault = std::string("ed"),
                                     .encapCipherTextByVault = std::string("ct"),
                                     .dek = std::string("dek")});
}

Row conflictRow(const FileManifestConflict& c) {
  Row row;
  for (const auto& [k, v] : c.toDatabaseValues())
    if (!v.isNull()) row[k] = v;  // the connection leaves NULL columns out
  return row;
}

TEST(ManifestConflictRecord, RowReaderRejectsRowsWithoutItsRequiredValues) {
  using testing::sqlErrorCode;
  using Code = SQLCipherError::Code;
  const Row good = conflictRow(sampleConflict());
  EXPECT_EQ(FileManifestConflict::fromDatabaseRow(good), sampleConflict());

  struct Case {
    const char* what;
    std::function<void(Row&)> damage;
  };
  const Case cases[] = {
      {"no id", [](Row& r) { r.erase("id"); }},
      {"no current_version", [](Row& r) { r.erase("current_version"); }},
      {"no path", [](Row& r) { r.erase("path"); }},
      {"path not text", [](Row& r) { r["path"] = std::int64_t{7}; }},
      {"no created_time", [](Row& r) { r.erase("created_time"); }},
      {"created_time with a fraction", [](Row& r) { r["created_time"] = std::string("2025-01-01T00:00:00.500Z"); }},
      {"created_time without a zone", [](Row& r) { r["created_time"] = std::string("2025-01-01T00:00:00"); }},
      {"created_time as a number", [](Row& r) { r["created_time"] = std::int64_t{1735689600}; }},
      {"empty row", [](Row& r) { r.clear(); }},
  };
  for (const auto& c : cases) {
    Row row = good;
    c.damage(row);
    EXPECT_EQ(sqlErrorCode([&] { FileManifestConflict::fromDatabaseRow(row); }), Code::invalidData) << c.what;
  }

  // Tolerated: an offset zone, an unreadable last_updated_time, unknown enum texts, odd is_sync.
  Row row = good;
  row["created_time"] = std::string("2025-01-01T02:00:00+02:00");
  row["last_updated_time"] = std::string("2025-01-01T00:00:00.500Z");
  row["status"] = std::string("ACTIVE");
  row["type"] = std::string("File");
  row["is_sync"] = std::int64_t{2};
  row.erase("previous_version");
  row.erase("dek");
  const auto read = FileManifestConflict::fromDatabaseRow(row);
  EXPECT_EQ(read.createdTime, sampleConflict().createdTime);
  EXPECT_FALSE(read.lastUpdatedTime.has_value());
  EXPECT_FALSE(read.status.has_value());
  EXPECT_FALSE(read.type.has_value());
  EXPECT_FALSE(read.isSync);
  EXPECT_EQ(read.previousVersion, "");
  EXPECT_FALSE(read.dek.has_value());
}

TEST(ManifestConflictRecord, UpdatedKeepsFixedFieldsAndClearsTheRest) {
  const auto original = sampleConflict();
  const Timestamp now = *parseIso8601Seconds("2030-01-01T00:00:00Z");

  const auto same = original.updated("/moved.txt", true, {}, now);
  auto expected = original;
  expected.path = "/moved.txt";
  expected.isSync = true;
  expected.previousVersion = "";
  expected.manifestId = "";
  expected.dek.reset();
  EXPECT_EQ(same, expected);

  const auto changed = original.updated("/b.txt", false,
                                        {.parentId = std::string("p2"),
                                         .fileId = std::string("ignored"),
                                         .status = FileStatus::deleted,
                                         .currentVersion = std::string("C"),
                                         .originalSize = 7,
                                         .vaultPublicKey = std::string("pk2")},
                                        now);
  EXPECT_EQ(changed.id, "f1");
  EXPECT_EQ(changed.parentId, "p2");
  EXPECT_EQ(changed.status, FileStatus::deleted);
  EXPECT_EQ(changed.currentVersion, "C");
  EXPECT_EQ(changed.originalSize, 7);
  EXPECT_EQ(changed.vaultPublicKey, "pk2");
  EXPECT_EQ(changed.vaultPublicKeyVersion, "3");
  EXPECT_EQ(changed.createdTime, original.createdTime);

  // No creation time: the copy gets the current one; absent key texts become empty.
  const auto bare = FileManifestConflict{.id = "f2", .currentVersion = "A"}.updated("/c", false, {}, now);
  EXPECT_EQ(bare.createdTime, now);
  EXPECT_EQ(bare.vaultPublicKey, "");
  EXPECT_EQ(bare.encapCipherTextByVault, "");
  EXPECT_FALSE(bare.metadata.has_value());
}

}  // namespace
}  // namespace ob

namespace ob {
namespace {

// A Timestamp holds about 292 years either side of 1970; a stored date beyond is unreadable
// rather than wrapped around into some other date.
TEST(RecordDates, DatesATimestampCannotHoldAreUnreadable) {
  EXPECT_TRUE(parseIso8601Seconds("1700-01-01T00:00:00Z"));
  EXPECT_TRUE(parseIso8601Seconds("2250-12-31T23:59:59Z"));
  for (const char* far : {"1012-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "2300-01-01T00:00:00Z",
                          "9999-12-31T23:59:59+01:00"})
    EXPECT_FALSE(parseIso8601Seconds(far)) << far;
  EXPECT_FALSE(parseIso8601Fractional("1012-01-01T00:00:00.5Z"));

  EXPECT_TRUE(checkedFromSecondsSinceReferenceDate(-978307200.0));
  for (double far : {1e300, -1e300, 9.3e9, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()})
    EXPECT_FALSE(checkedFromSecondsSinceReferenceDate(far)) << far;

  Json manifest = {{"id", "m"}, {"currentVersion", "v"}, {"isSync", false}, {"createdTime", 1e300}};
  EXPECT_THROW(FileManifest::fromJson(manifest), RecordCodingError);
  manifest["createdTime"] = "1012-01-01T00:00:00Z";
  EXPECT_THROW(FileManifest::fromJson(manifest, DateCoding::iso8601), RecordCodingError);

  Row row = conflictRow(sampleConflict());
  row["created_time"] = std::string("1012-01-01T00:00:00Z");
  EXPECT_EQ(testing::sqlErrorCode([&] { FileManifestConflict::fromDatabaseRow(row); }),
            SQLCipherError::Code::invalidData);
}

}  // namespace
}  // namespace ob
