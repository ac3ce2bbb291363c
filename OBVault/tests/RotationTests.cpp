// The key rotation engine: messages, repositories and whole rotations against a scripted
// fake of the service, on a vault whose chunks are sealed under known keys.
#include <future>
#include <thread>

#include "OBCore/Foundation/Errors.h"
#include "OBCore/Logging/AppLogger.h"
#include "Platform/Logging/UnifiedLog.h"
#include "OBVault/tests/RotationTestSupport.h"

namespace ob::vault::test {
namespace {

using Code = DEKRotationServiceError::Code;

/// Every log line written while it lives.
struct CapturedLines {
  std::mutex lock;
  std::vector<std::string> lines;
  CapturedLines() {
    Log().setEnableLogger(true);
    Log().replaceSinks(std::make_shared<platform::RecordingUnifiedLog>(), [this](std::string_view t, LogLevel) {
      std::lock_guard g(lock);
      lines.emplace_back(t);
    });
  }
  ~CapturedLines() {
    Log().replaceSinks(nullptr, [](std::string_view, LogLevel) {});
    Log().setEnableLogger(false);
  }
  int count(const std::string& s) {
    std::lock_guard g(lock);
    int n = 0;
    for (const auto& l : lines) n += l.find(s) != std::string::npos;
    return n;
  }
};

std::vector<FileEntry> nestedVault() {
  // Root: folder A and file C (chunks stored out of order); A holds x and folder B; B holds y.
  return {{"A", std::nullopt, true, {}},
          {"x", "A", false, {0, 1}},
          {"B", "A", true, {}},
          {"y", "B", false, {0}},
          {"C", std::nullopt, false, {2, 0, 1}}};
}

// MARK: - Messages

TEST(RotationMessages, RequestBodiesAreExact) {
  VaultSignature sig{"v", "msg", "sig", "kv", std::nullopt};
  CreateRotationRequest create{"v", "r", ServerVaultRotationStatus::waiting, std::nullopt, std::nullopt,
                               std::nullopt, "ML-KEM-768", "dek", "ct", sig};
  EXPECT_EQ(create.toJson().dump(),
            R"({"vault_id":"v","rotate_id":"r","status":"WAITING","encap_algorithm":"ML-KEM-768",)"
            R"("encap_dek_by_vault":"dek","encap_cipher_text_by_vault":"ct","signing":{"vault_id":"v",)"
            R"("message":"msg","signature":"sig","vault_key_version":"kv"}})");
  EXPECT_EQ((UpdateRotationStatusRequest{"v", "r", ServerVaultRotationStatus::paused, sig}.toJson().dump()),
            R"({"vault_id":"v","rotate_id":"r","status":"PAUSED","signing":{"vault_id":"v","message":"msg",)"
            R"("signature":"sig","vault_key_version":"kv"}})");
  EXPECT_EQ((QueryRotationsRequest{std::nullopt, std::nullopt, 50, std::nullopt}.toJson().dump()), R"({"limit":50})");
  EXPECT_EQ((QueryRotationsRequest{"v", ServerVaultRotationStatus::waiting, std::nullopt, std::nullopt}.toJson().dump()),
            R"({"filter":{"vault_id":"v","status":"WAITING"}})");
  DEKRotationManifestUpdateRequest draft{"v", "m", "f", "", "v2", "v1", "AES-256", "meta", "pk", "kv", "ML-KEM-768",
                                         "edv", "ect", "edp", sig, std::nullopt};
  EXPECT_EQ(draft.draftRequestBody().dump(),
            R"({"parent_id":"ROOT","vault_id":"v","file_id":"f","manifest_id":"m","version_id":"v2",)"
            R"("encrypt_algorithm":"AES-256","metadata_encrypted":"meta","vault_public_key":"pk",)"
            R"("vault_key_version":"kv","encap_algorithm":"ML-KEM-768","encap_dek_by_vault":"edv",)"
            R"("encap_cipher_text_by_vault":"ect","dek_encrypted":"edp","prev_version_id":"v1",)"
            R"("signing":{"vault_id":"v","message":"msg","signature":"sig","vault_key_version":"kv"},)"
            R"("reason":"manifest_rotation"})");
  draft.userSigning = UserSigningObject{"um", "us", "uk"};
  EXPECT_EQ(draft.draftRequestBody()["user_signing"].dump(),
            R"({"message":"um","signature":"us","user_key_version":"uk"})");
}

TEST(RotationMessages, ServerRecordDecodingAndErrorEquality) {
  EXPECT_EQ(ServerVaultRotation::fromJson(nlohmann::json::object()), ServerVaultRotation{});
  EXPECT_FALSE(ServerVaultRotation::fromJson(nlohmann::json{{"status", nullptr}}).status);
  EXPECT_THROW(ServerVaultRotation::fromJson(nlohmann::json{{"status", "waiting"}}), DecodingError);
  EXPECT_EQ(serverVaultRotationStatusFromRaw("CANCELLED"), ServerVaultRotationStatus::cancelled);
  EXPECT_FALSE(serverVaultRotationStatusFromRaw("CANCELED"));
  EXPECT_FALSE(DEKRotationSyncError::serverError(500, "A") == DEKRotationSyncError::serverError(500, "B"));
  EXPECT_TRUE(DEKRotationSyncError(DEKRotationSyncError::Code::timeout) ==
              DEKRotationSyncError(DEKRotationSyncError::Code::timeout));
  EXPECT_FALSE(DEKRotationServiceError::syncFailed("a") == DEKRotationServiceError::syncFailed("b"));
  EXPECT_FALSE(DEKRotationServiceError::syncFailed("a") == DEKRotationServiceError::serverRotationCreationFailed("a"));
  VaultRotationKey a{"a_b", "c", "v"}, b{"a", "b_c", "v"};
  EXPECT_EQ(a.uniqueKey(), b.uniqueKey());
  EXPECT_FALSE(a == b);
  DEKRotationServiceDelegate empty;
  empty.rotationDidComplete(VaultRotation{});
}

// MARK: - Repositories

using RotationRepositoryTest = RotationFixture;

TEST_F(RotationRepositoryTest, RecordsAreFoundByBoundValuesOnly) {
  auto make = [&](std::string id, std::string vault, VaultRotationStatus s, int age) {
    const auto t = std::chrono::system_clock::now() - std::chrono::hours(age);
    return VaultRotation(id, kUser, kWorkspace, vault, "cfg", s, 0, 0, 0, std::nullopt, "d", "c",
                         wholeSeconds(t), wholeSeconds(t), std::nullopt, true);
  };
  persistence->saveRotation(make("w", "v'1", VaultRotationStatus::waiting, 3));
  persistence->saveRotation(make("p", "v'1", VaultRotationStatus::paused, 2));
  persistence->saveRotation(make("c", "v'1", VaultRotationStatus::completed, 1));
  persistence->saveRotation(make("o", "v1", VaultRotationStatus::waiting, 1));
  EXPECT_EQ(persistence->getRotationToPause(kUser, kWorkspace, "v'1")->id, "w");
  EXPECT_EQ(persistence->getRotationToResume(kUser, kWorkspace, "v'1")->id, "p");
  EXPECT_EQ(persistence->getRotationToCancel(kUser, kWorkspace, "v'1").size(), 2u);
  EXPECT_EQ(persistence->getRotationByVaultId(kUser, kWorkspace, "v'1")->id, "c");
  EXPECT_FALSE(persistence->getRotationToPause(kUser, kWorkspace, "v' OR '1'='1"));
  EXPECT_EQ(persistence->getActiveRotations(kUser).size(), 2u);
  EXPECT_TRUE(persistence->getRotationByStatuses(kUser, kWorkspace, {}).empty());
  persistence->deleteAllRotationByVaultId(kUser, kWorkspace, "v'1");
  EXPECT_EQ(persistence->getAllRotations(kUser).size(), 1u);
}

TEST_F(RotationRepositoryTest, QueueReadsAreOrderedBoundedAndClearedAtOnce) {
  for (int i = 24; i >= 0; --i) {
    auto item = RotationQueueItem::forFileManifest("v", "r'1", "m" + std::to_string(i), "e", "c", "p", "k", i);
    if (i % 3 == 0) item.status = RotationQueueItemStatus::synced;
    queue->enqueue(item);
  }
  queue->enqueue(RotationQueueItem::forFileManifest("v", "other", "z", "e", "c", "p", "k", 0));
  auto first = queue->getPendingItems("r'1", 10);
  ASSERT_EQ(first.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(first[i].queueOrder, i);
  EXPECT_EQ(queue->getPendingItems("r'1", kRotationQueueNoLimit).size(), 25u);
  auto unsynced = queue->getUnsyncedItems("r'1", 3);
  ASSERT_EQ(unsynced.size(), 3u);
  EXPECT_EQ(unsynced[0].queueOrder, 1);
  EXPECT_EQ(queue->getSyncedCount("r'1"), 9);
  queue->clearQueue("r'1");
  EXPECT_EQ(queue->getQueueCount("r'1"), 0);
  EXPECT_EQ(queue->getQueueCount("other"), 1);
}

TEST_F(RotationRepositoryTest, AnOlderQueueTableGainsTheDraftColumnOnce) {
  auto db = LiveSQLCipherRepository::open((dir / "old.db").string(), SecureBytes(32, 3));
  auto schema = RotationQueueItem::tableSchema();
  std::erase_if(schema, [](const std::string& c) { return c.rfind("server_manifest_id", 0) == 0; });
  db->createTable("rotation_queue", schema);
  CapturedLines log;
  DEKRotationQueueRepository old(db);
  old.initializeTables();
  old.initializeTables();
  EXPECT_EQ(log.count("✅ Added 'server_manifest_id' column to rotation_queue table"), 1);
  auto item = RotationQueueItem::forFileManifest("v", "r", "m", "e", "c", "p", "k", 0);
  item.serverManifestId = "srv";
  old.enqueue(item);
  EXPECT_EQ(old.getPendingItems("r", 1).at(0).serverManifestId, "srv");
}

TEST_F(RotationRepositoryTest, UnsafeChunkNamesNeverReachTheFileSystem) {
  buildVault({{"f", std::nullopt, false, {0}}});
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../Data/x", "a/b", std::string("a\0b", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isSafeChunkName(name));
    ChunkMetadata c;
    c.chunkName = name;
    EXPECT_THROW(repo->reEncryptChunk(c, oldKeys["f"], oldKeys["f"]), DomainError);
    EXPECT_THROW(repo->readRotatedChunk(c), DomainError);
  }
  EXPECT_TRUE(isSafeChunkName(chunkName("f", 0)));
  EXPECT_FALSE(std::filesystem::exists(dir / "slot" / "Rotation"));
}

// MARK: - Whole rotations

using RotationServiceTest = RotationFixture;

TEST_F(RotationServiceTest, ARotationReKeysEveryFileAndThenClearsTheOldData) {
  buildVault(nestedVault());
  auto service = makeService();
  std::vector<std::int64_t> progress;
  auto delegate = std::make_shared<DEKRotationServiceDelegate>();
  delegate->onProgressUpdate = [&](const VaultRotation& r) { progress.push_back(r.queuedItems * 100 + r.syncedItems); };
  service->setDelegate(delegate);

  auto started = service->startRotation(key, vaultConfig(), repo, seed, hash);
  EXPECT_EQ(started.status, VaultRotationStatus::waiting);
  EXPECT_EQ(client->rotationRequests.at(0)["rotate_id"], started.id);
  service->waitUntilIdle();

  auto done = latest();
  EXPECT_EQ(done.status, VaultRotationStatus::completed);
  EXPECT_EQ(done.totalItems, 5);
  EXPECT_EQ(done.queuedItems, 5);
  EXPECT_EQ(done.syncedItems, 5);
  EXPECT_EQ(progress.size(), 10u);
  expectEveryFileReadableUnderItsNewKey();
  // The key database holds the new root key; the old local data is gone; the queue is clear.
  EXPECT_EQ(repo->config().encryptedDekByVault, done.rootEncryptedDEK);
  auto newRoot = DEKManager::shared().decryptRootDEK(repo->config(), seed);
  EXPECT_NE(newRoot, oldKeys[""]);
  EXPECT_FALSE(std::filesystem::exists(dir / "slot" / "Data"));
  EXPECT_EQ(repo->getFileManifestCount(), 0);
  EXPECT_EQ(queue->getQueueCount(done.id), 0);
  EXPECT_TRUE(queue->getDeadLetterItems(done.id).empty());
  EXPECT_EQ(client->statusList(), std::vector<std::string>{"COMPLETED"});
  // Folder contents are wrapped under their folder's new key (not an own vault).
  std::lock_guard g(client->lock);
  auto body = [&](const std::string& f) { return client->drafts.at(client->submittedBy.at(f)).body; };
  auto dekOf = [&](const std::string& f) {
    return DEKManager::shared().decryptDEK(body(f)["encap_dek_by_vault"], body(f)["encap_cipher_text_by_vault"], seed,
                                           std::nullopt, hash);
  };
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(body("y")["dek_encrypted"], dekOf("B")), dekOf("y"));
  EXPECT_EQ(DEKManager::shared().decryptDEKByParent(body("A")["dek_encrypted"], newRoot), dekOf("A"));
  EXPECT_EQ(body("x")["parent_id"], "A");
  EXPECT_EQ(body("C")["parent_id"], "ROOT");
}

struct Outcome {
  const char* name;
  std::function<void()> fail;
  VaultRotationStatus status;
  std::optional<std::string> message;
  bool deadLetter;
  std::optional<std::int64_t> httpStatus;
};

TEST_F(RotationServiceTest, EachKindOfItemFailureEndsTheWayItShould) {
  using SE = DEKRotationSyncError;
  const std::vector<Outcome> table = {
      {"url timeout", [] { throw DomainError(DomainError::kURLErrorDomain, -1001, {}, "timed out"); },
       VaultRotationStatus::paused, "Network timeout", false, {}},
      {"url connection lost", [] { throw DomainError(DomainError::kURLErrorDomain, -1005, {}, "lost"); },
       VaultRotationStatus::paused, "Network timeout", false, {}},
      {"client networkError", [] { throw SE::networkError("no route"); }, VaultRotationStatus::paused,
       "Network timeout", false, {}},
      {"client timeout", [] { throw SE(SE::Code::timeout); }, VaultRotationStatus::paused, "Network timeout", false, {}},
      {"401", [] { throw SE(SE::Code::unauthorized, "", 0, 401); }, VaultRotationStatus::paused,
       "Token expired - please re-authenticate", false, {}},
      {"403", [] { throw SE(SE::Code::unauthorized, "", 0, 403); }, VaultRotationStatus::paused,
       "Unauthorized - please re-authenticate", false, {}},
      {"client unauthorized", [] { throw SE(SE::Code::unauthorized); }, VaultRotationStatus::paused,
       "Unauthorized - please re-authenticate", false, {}},
      {"out of quota", [] { throw SE(SE::Code::outOfQuota); }, VaultRotationStatus::failed, std::nullopt, false, {}},
      {"server error", [] { throw SE::serverError(500, "boom"); }, VaultRotationStatus::failed,
       "Rotation incomplete: progress 50% (synced 0/1 items)", true, 500},
      {"409 then abort refused", [] { throw SE(SE::Code::existed); }, VaultRotationStatus::failed,
       "Rotation incomplete: progress 50% (synced 0/1 items)", true, {}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    TearDown();
    SetUp();
    buildVault({{"f", std::nullopt, false, {0}}});
    ManualClock clock;
    auto service = makeService(clock);
    client->script = [&](const std::string& op, const std::string&) {
      if (op == "draft") row.fail();
    };
    service->startRotation(key, vaultConfig(), repo, seed, hash);
    if (row.deadLetter) {
      clock.waitForSleepers(1);
      clock.advance(std::chrono::seconds(1));
      clock.waitForSleepers(1);
      clock.advance(std::chrono::seconds(2));
    }
    service->waitUntilIdle();
    auto r = latest();
    EXPECT_EQ(r.status, row.status);
    if (row.message) {
      EXPECT_EQ(r.errorMessage, row.message);
    }
    auto dead = queue->getDeadLetterItems(r.id);
    EXPECT_EQ(dead.size(), row.deadLetter ? 1u : 0u);
    if (row.deadLetter) {
      EXPECT_EQ(dead[0].attemptCount, 3);
      EXPECT_EQ(dead[0].httpStatusCode, row.httpStatus);
    } else {
      auto rows = queue->getPendingItems(r.id, kRotationQueueNoLimit);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].status, RotationQueueItemStatus::pending);
      EXPECT_EQ(rows[0].retryCount, 0);
    }
    // Nothing local is deleted by a rotation that did not complete.
    EXPECT_TRUE(std::filesystem::exists(dir / "slot" / "Data" / (chunkName("f", 0) + ".enc")));
    EXPECT_EQ(repo->getFileManifestCount(), 1);
  }
}

TEST_F(RotationServiceTest, AFailedRootKeyWriteDeletesNothingAndAResumeFinishes) {
  buildVault(nestedVault());
  auto service = makeService();
  repo->failRootUpdate = true;
  service->startRotation(key, vaultConfig(), repo, seed, hash);
  service->waitUntilIdle();
  auto r = latest();
  EXPECT_EQ(r.status, VaultRotationStatus::paused);
  ASSERT_TRUE(r.errorMessage);
  EXPECT_NE(r.errorMessage->find("SlotConfig"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir / "slot" / "Data"));
  EXPECT_EQ(repo->getFileManifestCount(), 5);
  EXPECT_EQ(client->statusList(), std::vector<std::string>{"PAUSED"});
  EXPECT_EQ(queue->getSyncedCount(r.id), 5);

  repo->failRootUpdate = false;
  service->resumeRotation(key, vaultConfig(), repo, seed, hash);
  service->waitUntilIdle();
  EXPECT_EQ(latest().status, VaultRotationStatus::completed);
  EXPECT_FALSE(std::filesystem::exists(dir / "slot" / "Data"));
  EXPECT_EQ(repo->config().encryptedDekByVault, r.rootEncryptedDEK);
  expectEveryFileReadableUnderItsNewKey();
}

TEST_F(RotationServiceTest, PauseCancelAndStartInterleaveWithARunningItem) {
  buildVault(nestedVault());
  auto service = makeService();
  auto gate = std::make_shared<Gate>();
  client->script = [gate](const std::string& op, const std::string& id) {
    if (op == "draft" && id == "x") gate->wait();
  };
  service->startRotation(key, vaultConfig(), repo, seed, hash);
  gate->waitEntered();
  EXPECT_THROW(
      try { service->startRotation(key, vaultConfig(), repo, seed, hash); } catch (const DEKRotationServiceError& e) {
        EXPECT_EQ(e.code(), Code::rotationAlreadyRunning);
        throw;
      },
      DEKRotationServiceError);

  auto pausing = std::async(std::launch::async, [&] { service->pauseRotation(key); });
  while (!service->hasPendingStop(key.uniqueKey())) std::this_thread::yield();
  gate->release();
  pausing.get();
  auto paused = latest();
  EXPECT_EQ(paused.status, VaultRotationStatus::paused);
  // The item in flight finished and its count was kept: A and x are synced.
  EXPECT_EQ(paused.queuedItems, 5);
  EXPECT_EQ(paused.syncedItems, 2);
  EXPECT_EQ(queue->getSyncedCount(paused.id), 2);

  service->resumeRotation(key, vaultConfig(), repo, seed, hash);
  service->waitUntilIdle();
  EXPECT_EQ(latest().status, VaultRotationStatus::completed);
  expectEveryFileReadableUnderItsNewKey();
}

TEST_F(RotationServiceTest, ACancelAfterAPauseWinsAndIsNeverResumed) {
  buildVault(nestedVault());
  auto service = makeService();
  auto gate = std::make_shared<Gate>();
  client->script = [gate](const std::string& op, const std::string& id) {
    if (op == "upload" && id == "x") gate->wait();
  };
  service->startRotation(key, vaultConfig(), repo, seed, hash);
  gate->waitEntered();
  auto pausing = std::async(std::launch::async, [&] { service->pauseRotation(key); });
  while (!service->hasPendingStop(key.uniqueKey())) std::this_thread::yield();
  // The cancel waits behind the pause, which waits for the item in flight.
  auto cancelling = std::async(std::launch::async, [&] { service->cancelRotation(key); });
  gate->release();
  pausing.get();
  cancelling.get();
  auto r = latest();
  EXPECT_EQ(r.status, VaultRotationStatus::cancelled);
  EXPECT_EQ(queue->getQueueCount(r.id), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "slot" / "Data"));
  try {
    service->resumeRotation(key, vaultConfig(), repo, seed, hash);
    ADD_FAILURE() << "a cancelled rotation resumed";
  } catch (const DEKRotationServiceError& e) {
    EXPECT_EQ(e.code(), Code::rotationNotPaused);
  }
}

TEST_F(RotationServiceTest, AWorkerLostMidRunIsResumedByAFreshServiceWithoutDoubleCounting) {
  buildVault(nestedVault());
  {
    auto first = makeService();
    auto gate = std::make_shared<Gate>();
    client->script = [gate](const std::string& op, const std::string& id) {
      if (op == "submit" && id == "y") gate->wait();
    };
    first->startRotation(key, vaultConfig(), repo, seed, hash);
    gate->waitEntered();
    // Like a killed process: the worker goes away and nobody writes the record.
    auto stopping = std::async(std::launch::async, [&] { first->stopAllWorkers(); });
    // The worker may only go on once it has been told to stop.
    while (first->isRunning(key.uniqueKey())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gate->release();
    stopping.get();
  }
  client->script = nullptr;
  EXPECT_EQ(latest().status, VaultRotationStatus::waiting);
  DEKRotationManager manager;
  manager.setPersistenceRepository(persistence);
  auto loaded = manager.loadActiveRotations(kUser);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].status, VaultRotationStatus::paused);
  EXPECT_EQ(loaded[0].errorMessage, "Interrupted");

  auto second = makeService();
  second->resumeRotation(key, vaultConfig(), repo, seed, hash);
  second->waitUntilIdle();
  auto r = latest();
  EXPECT_EQ(r.status, VaultRotationStatus::completed);
  EXPECT_EQ(r.queuedItems, 5);
  EXPECT_EQ(r.syncedItems, 5);
  expectEveryFileReadableUnderItsNewKey();
}

TEST_F(RotationServiceTest, AnItemPutBackToPendingKeepsItsDraftSoACancelReleasesIt) {
  buildVault({{"f", std::nullopt, false, {0}}, {"g", std::nullopt, false, {0}}});
  auto service = makeService();
  client->script = [](const std::string& op, const std::string& id) {
    if (op == "upload" && id == "g") throw DEKRotationSyncError::networkError("lost");
  };
  service->startRotation(key, vaultConfig(), repo, seed, hash);
  service->waitUntilIdle();
  auto paused = latest();
  EXPECT_EQ(paused.status, VaultRotationStatus::paused);
  auto rows = queue->getUnsyncedItems(paused.id, 10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].status, RotationQueueItemStatus::pending);
  ASSERT_TRUE(rows[0].serverManifestId);
  const std::string open = *rows[0].serverManifestId;

  service->cancelRotation(key);
  EXPECT_EQ(client->aborted, std::vector<std::string>{open});
  EXPECT_EQ(latest().status, VaultRotationStatus::cancelled);
  EXPECT_EQ(client->statusList(), (std::vector<std::string>{"PAUSED", "CANCELLED"}));
  EXPECT_TRUE(std::filesystem::exists(dir / "slot" / "Data"));
}

TEST_F(RotationServiceTest, AStartThatCannotReachTheServerLeavesNoRecord) {
  buildVault({{"f", std::nullopt, false, {0}}});
  auto service = makeService();
  service->setSignatureProvider(nullptr);
  try {
    service->startRotation(key, vaultConfig(), repo, seed, hash);
    ADD_FAILURE();
  } catch (const DEKRotationServiceError& e) {
    EXPECT_EQ(e.code(), Code::signingProviderNotSet);
  }
  EXPECT_FALSE(persistence->getRotationByVaultId(kUser, kWorkspace, kVault));
  service = makeService();
  client->script = [](const std::string& op, const std::string&) {
    if (op == "createRotation") throw DEKRotationSyncError(DEKRotationSyncError::Code::outOfQuota);
  };
  try {
    service->startRotation(key, vaultConfig(), repo, seed, hash);
    ADD_FAILURE();
  } catch (const DEKRotationServiceError& e) {
    EXPECT_EQ(e.code(), Code::outOfQuota);
  }
  EXPECT_FALSE(persistence->getRotationByVaultId(kUser, kWorkspace, kVault));
}

TEST_F(RotationServiceTest, InAnOwnVaultEveryKeyIsWrappedUnderTheNewRootKey) {
  buildVault(nestedVault());
  auto service = makeService(SystemClock::shared(), true);
  service->startRotation(key, vaultConfig(), repo, seed, hash);
  service->waitUntilIdle();
  ASSERT_EQ(latest().status, VaultRotationStatus::completed);
  auto newRoot = DEKManager::shared().decryptRootDEK(repo->config(), seed);
  std::lock_guard g(client->lock);
  for (const auto& f : files) {
    const auto& body = client->drafts.at(client->submittedBy.at(f.id)).body;
    auto dek = DEKManager::shared().decryptDEK(body["encap_dek_by_vault"], body["encap_cipher_text_by_vault"], seed,
                                               std::nullopt, hash);
    EXPECT_EQ(DEKManager::shared().decryptDEKByParent(body["dek_encrypted"], newRoot), dek) << f.id;
    EXPECT_EQ(body["parent_id"], "-");
  }
}

TEST_F(RotationServiceTest, CancelAllAndDropTableWorkOnOneWorkspaceOnly) {
  DEKRotationManager manager;
  manager.setPersistenceRepository(persistence);
  auto make = [&](std::string id, std::string ws, std::string vault, VaultRotationStatus s) {
    const auto t = wholeSeconds(std::chrono::system_clock::now());
    persistence->saveRotation(VaultRotation(id, kUser, ws, vault, "cfg", s, 0, 0, 0, std::nullopt, "d", "c", t, t,
                                            std::nullopt, true));
  };
  make("a", kWorkspace, "v1", VaultRotationStatus::paused);
  make("b", kWorkspace, "v2", VaultRotationStatus::failed);
  make("c", kWorkspace, "v3", VaultRotationStatus::completed);
  make("d", "other", "v4", VaultRotationStatus::paused);
  manager.cancelAll(kUser, kWorkspace);
  EXPECT_EQ(persistence->getRotation("a")->status, VaultRotationStatus::cancelled);
  EXPECT_EQ(persistence->getRotation("b")->status, VaultRotationStatus::cancelled);
  EXPECT_EQ(persistence->getRotation("c")->status, VaultRotationStatus::completed);
  EXPECT_EQ(persistence->getRotation("d")->status, VaultRotationStatus::paused);
  manager.dropTable(kUser, kWorkspace);
  auto left = persistence->getAllRotations(kUser);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].id, "d");
}

TEST_F(RotationServiceTest, TheManagerKeepsServicesByKeyAndPausesOnlyItsWorkspace) {
  DEKRotationManager manager;
  VaultRotationKey a{"u_1", "w", "v"}, b{"u", "1_w", "v"}, other{"u_1", "w2", "v"};
  auto sa = manager.getOrCreateService(a);
  auto sb = manager.getOrCreateService(b);
  EXPECT_NE(sa, sb);
  EXPECT_EQ(manager.getOrCreateService(a), sa);
  manager.getOrCreateService(other);
  EXPECT_EQ(manager.getAllActiveRotationKeys().size(), 3u);
  try {
    manager.pauseRotation(VaultRotationKey{"n", "o", "p"});
    ADD_FAILURE();
  } catch (const DEKRotationServiceError& e) {
    EXPECT_EQ(e.code(), Code::rotationNotFound);
  }
  EXPECT_FALSE(manager.getService(VaultRotationKey{"n", "o", "p"}));
  EXPECT_THROW(manager.getRotation(a), DEKRotationServiceError);
  manager.setPersistenceRepository(persistence);
  EXPECT_FALSE(manager.getRotation(a));
  manager.pauseAll("u_1", "w");  // no records: logged, never thrown
  manager.removeService(a);
  EXPECT_FALSE(manager.getService(a));
  EXPECT_TRUE(manager.getService(b));
}

}  // namespace
}  // namespace ob::vault::test
