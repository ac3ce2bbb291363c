// The vault-id pool against a scripted gen-id transport and an in-memory pool table.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBVault/IdPool/OBVaultOfflineIdsService.h"
#include "OBVault/Runners/RunnerServices.h"

namespace ob::vault {
namespace {

/// The pool table in row order; `failUpdates` makes writes of a status throw.
class PoolDatabase final : public UserDatabaseService {
 public:
  std::mutex lock;
  std::vector<VaultIdPoolEntry> rows;
  bool failUpdates = false;

  VaultConfig addVaultConfig(const std::string&, const std::string&, const RequestOptions&) override { return {}; }
  std::optional<VaultConfig> getVaultConfigWithCurrentWS(const std::string&, bool) override { return std::nullopt; }
  std::vector<VaultConfig> getAllVaultConfigs(bool) override { return {}; }
  bool vaultConfigNameExists(const std::string&, bool) override { return false; }
  bool hasRepository() const override { return true; }
  std::optional<VaultIdPoolEntry> getVaultIdPoolEntry(const std::string& id) override {
    std::lock_guard g(lock);
    for (const auto& r : rows)
      if (r.id == id) return r;
    return std::nullopt;
  }
  void createVaultIdPoolEntry(const VaultIdPoolEntry& e) override {
    std::lock_guard g(lock);
    for (const auto& r : rows)
      if (r.id == e.id) throw DatabaseError(DatabaseError::Code::invalidData);  // primary key
    rows.push_back(e);
  }
  void updateVaultIdPoolEntry(const VaultIdPoolEntry& e) override {
    std::lock_guard g(lock);
    if (failUpdates) throw DatabaseError(DatabaseError::Code::invalidData);
    for (auto& r : rows)
      if (r.id == e.id) r = e;
  }
  std::vector<VaultIdPoolEntry> getNewVaultIdPoolEntries(const std::string& user, const std::string& ws) override {
    std::lock_guard g(lock);
    std::vector<VaultIdPoolEntry> out;
    for (const auto& r : rows)
      if (r.status == VaultIdStatus::new_ && r.userId == user && r.workspaceId == ws) out.push_back(r);
    return out;
  }
  std::size_t count(VaultIdStatus s) {
    std::lock_guard g(lock);
    return std::count_if(rows.begin(), rows.end(), [&](const auto& r) { return r.status == s; });
  }
};

class ScriptedGenId final : public VaultIdGenTransport {
 public:
  GenIdTransportResponse answer;
  std::vector<std::pair<std::string, nlohmann::json>> requests;
  std::function<void()> during;
  GenIdTransportResponse post(const std::string& url, const nlohmann::json& body, const RequestOptions&) override {
    requests.emplace_back(url, body);
    if (during) during();
    return answer;
  }
  void succeed(const std::string& body) { answer = {true, body, std::nullopt, false}; }
};

class IdPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VaultServices services;
    services.session = std::make_shared<FixedSession>(User{"u1"}, "w1", std::nullopt);
    services.userDatabase = db;
    services.genIdTransport = transport;
    VaultServices::install(services);
  }
  void TearDown() override { VaultServices::install({}); }
  void seed(int n, const std::string& user = "u1", const std::string& ws = "w1") {
    for (int i = 0; i < n; ++i)
      db->rows.push_back({user + ws + "-" + std::to_string(db->rows.size()), user, ws, VaultIdStatus::new_, {}});
  }
  std::shared_ptr<PoolDatabase> db = std::make_shared<PoolDatabase>();
  std::shared_ptr<ScriptedGenId> transport = std::make_shared<ScriptedGenId>();
  ManualMainQueue refills;
  std::optional<std::string> device = "dev-1";
  std::shared_ptr<OBVaultOfflineIdsService> service =
      OBVaultOfflineIdsService::make("https://bff.example/api/", [this] { return device; }, refills);
};

TEST_F(IdPoolTest, FetchDecodesAllFourKeys) {
  struct Case {
    const char* body;
    bool ok;
    std::size_t rowsAfter;
  };
  const Case cases[] = {
      {R"({"status":"ok","data":[{"id":"a"},{"id":"b"}],"message":"","total":2})", true, 2},
      {R"({"status":"ok","data":[{"id":"b"},{"id":"c"}],"message":"","total":2})", true, 3},  // b kept once
      {R"({"status":"ok","data":[],"message":"","total":0})", true, 3},
      {R"({"status":"ok","data":[{"id":"d"}],"message":""})", false, 3},              // no "total"
      {R"({"status":"ok","data":[{"id":"d"}],"message":"","total":"1"})", false, 3},  // wrong type
      {R"({"status":"ok","data":[{"id":4}],"message":"","total":1})", false, 3},
      {R"(not json)", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    transport->succeed(c.body);
    EXPECT_EQ(service->fetchAndSaveIds({"w1"}), c.ok);
    EXPECT_EQ(db->rows.size(), c.rowsAfter);
  }
  EXPECT_EQ(transport->requests[0].first, "https://bff.example/api/my-vault/gen-id");
  EXPECT_EQ(transport->requests[0].second, (nlohmann::json{{"device_id", "dev-1"}}));
  EXPECT_EQ(db->rows[0].userId, "u1");
  EXPECT_EQ(db->rows[0].workspaceId, "w1");

  transport->answer = {false, std::nullopt, "offline", true};
  EXPECT_FALSE(service->fetchAndSaveIds({"w1"}));
  EXPECT_FALSE(service->fetchAndSaveIds({""}));
  const auto sent = transport->requests.size();
  device.reset();
  EXPECT_FALSE(service->fetchAndSaveIds({"w1"}));
  EXPECT_EQ(transport->requests.size(), sent);  // nothing sent without a device id
}

TEST_F(IdPoolTest, HandOutMarksUsedAndRefillsWhenLow) {
  seed(4);
  seed(3, "u2");          // another user
  seed(3, "u1", "w2");    // another workspace
  auto first = service->getAvailableID();
  ASSERT_TRUE(first);
  EXPECT_EQ(db->getVaultIdPoolEntry(*first)->status, VaultIdStatus::used);
  EXPECT_EQ(refills.pending(), 0u);  // 3 left
  service->getAvailableID();
  EXPECT_EQ(refills.pending(), 1u);  // 2 left: one refill
  service->getAvailableID();
  service->getAvailableID();
  EXPECT_FALSE(service->getAvailableID());  // empty: nothing, no refill
  EXPECT_EQ(refills.pending(), 3u);
  EXPECT_EQ(db->getNewVaultIdPoolEntries("u2", "w1").size(), 3u);
  EXPECT_EQ(db->getNewVaultIdPoolEntries("u1", "w2").size(), 3u);

  EXPECT_TRUE(service->setUsedID(*first));
  EXPECT_FALSE(service->setUsedID("unknown"));
  EXPECT_TRUE(service->setUsedID(db->getNewVaultIdPoolEntries("u2", "w1")[0].id));  // by id only
}

TEST_F(IdPoolTest, AtMostOneRefillInFlight) {
  seed(3);
  service->getAvailableID();
  service->getAvailableID();
  ASSERT_EQ(refills.pending(), 2u);
  transport->succeed(R"({"status":"ok","data":[{"id":"n1"}],"message":"","total":1})");
  transport->during = [&] {
    transport->during = nullptr;
    refills.runOne();  // the second refill starts while the first is still sending
  };
  refills.drain();
  EXPECT_EQ(transport->requests.size(), 1u);
  EXPECT_TRUE(db->getVaultIdPoolEntry("n1"));
}

TEST_F(IdPoolTest, ConcurrentHandOutsNeverShareAnId) {
  seed(40);
  std::mutex lock;
  std::vector<std::string> got;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i)
        if (auto id = service->getAvailableID()) {
          std::lock_guard g(lock);
          got.push_back(*id);
        }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(got.size(), 40u);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()).size(), 40u);
  EXPECT_EQ(db->count(VaultIdStatus::used), 40u);
}

TEST_F(IdPoolTest, AFailedUpdateLeavesTheRowNew) {
  seed(1);
  db->failUpdates = true;
  EXPECT_FALSE(service->getAvailableID());
  EXPECT_EQ(db->count(VaultIdStatus::new_), 1u);
}

TEST_F(IdPoolTest, DriveId) {
  transport->succeed(R"({"status":"ok","data":[{"id":"drive-1"},{"id":"x"}],"message":"","total":2})");
  device.reset();
  EXPECT_EQ(service->getDriveIdFromServer({"w1"}), "drive-1");
  EXPECT_EQ(transport->requests.back().second, (nlohmann::json{{"device_id", ""}, {"type", "DRIVE"}}));
  transport->succeed(R"({"status":"ok","data":[],"message":"","total":0})");
  EXPECT_FALSE(service->getDriveIdFromServer({"w1"}));
  EXPECT_TRUE(db->rows.empty());
}

}  // namespace
}  // namespace ob::vault
