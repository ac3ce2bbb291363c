// Remote changes between two devices of one user against the local development service,
// with the service's fault rules cutting or corrupting chunk downloads: a cut download keeps
// the previous version and the queued update lands on a later pull; a replaced chunk body
// fails verification and the previous content stays; edits made on B to files A deleted or
// edited survive B's pull and win on the service, with A's version named in B's conflict rows.
#include <gtest/gtest.h>

#include <set>

#include "OBSync/tests/TwoDeviceTestSupport.h"
#include "devserver/tests/TestClient.h"

namespace {

using namespace ob::testing::twodevice;

/// Two devices as in `TwoDeviceRig`, on a service whose fault rules the test may set.
struct FaultableTwoDeviceRig {
  ob::devserver::testing::DevServerProcess server{{"--auto-sign-in", "--dev-admin"}};
  DeviceFolder folderA{"a"}, folderB{"b"};
  DeviceProcess a{"A", folderA.path()}, b{"B", folderB.path()};

  FaultableTwoDeviceRig() {
    const std::string email = "alice@example.test";
    a.ok({{"cmd", "sign-in"}, {"base_url", server.baseUrl()}, {"email", email}, {"device_id", "device-a"}});
    b.ok({{"cmd", "sign-in"}, {"base_url", server.baseUrl()}, {"email", email}, {"device_id", "device-b"}});
    a.ok({{"cmd", "create-vault"}, {"name", "Docs"}});
    b.ok({{"cmd", "request-vault"}});
    EXPECT_EQ(a.ok({{"cmd", "send-vault"}}).value("sent", 0), 1);
    b.ok({{"cmd", "receive-vault"}});
  }

  void addFault(const json& rule) {
    const auto r = ob::devserver::test::http("POST", server.baseUrl() + "/_dev/faults", rule.dump(),
                                             {"Content-Type: application/json"});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  void clearFaults() { ob::devserver::test::http("DELETE", server.baseUrl() + "/_dev/faults"); }
};

class RemoteChangeTwoDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { rig = new FaultableTwoDeviceRig(); }
  static void TearDownTestSuite() {
    delete rig;
    rig = nullptr;
  }
  void TearDown() override { rig->clearFaults(); }

  DeviceProcess& A() { return rig->a; }
  DeviceProcess& B() { return rig->b; }

  std::string write(DeviceProcess& device, const std::string& path, std::size_t size, int seed) {
    return device.ok({{"cmd", "write"}, {"path", path}, {"size", size}, {"seed", seed}}).value("sha256", "");
  }
  void push(DeviceProcess& device) { EXPECT_TRUE(device.ok({{"cmd", "push"}}).value("ok", false)); }
  void pull(DeviceProcess& device) { device.ok({{"cmd", "pull"}}); }
  json dump(DeviceProcess& device) { return device.ok({{"cmd", "dump"}}); }
  std::string hashOn(DeviceProcess& device, const std::string& path) {
    const auto item = itemAt(dump(device), path);
    return item ? item->value("sha256", std::string()) : std::string();
  }

  static FaultableTwoDeviceRig* rig;
};

FaultableTwoDeviceRig* RemoteChangeTwoDevices::rig = nullptr;

TEST_F(RemoteChangeTwoDevices, CutChunkDownloadKeepsThePreviousVersionUntilTheQueuedUpdateLands) {
  A().ok({{"cmd", "mkdir"}, {"path", "cut"}});
  const auto first = write(A(), "cut/doc.bin", 3 * 64 * 1024, 20);
  push(A());
  pull(B());
  ASSERT_EQ(hashOn(B(), "cut/doc.bin"), first);

  const auto second = write(A(), "cut/doc.bin", 64 * 1024 + 7, 21);
  push(A());
  // Every chunk body stops after 1000 bytes while the rule stands.
  rig->addFault({{"method", "GET"}, {"path", "/storage/*"}, {"cut_after_bytes", 1000}});
  pull(B());
  auto b = dump(B());
  const auto kept = itemAt(b, "cut/doc.bin");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["sha256"], first) << "the previous version stays readable";
  EXPECT_EQ((*kept)["pull_status"], "PULLED");
  EXPECT_EQ(b["chunk_rows"][(*kept)["id"].get<std::string>()].size(), 3u);

  // The cursor has moved past the change: only the queued update can bring it now.
  rig->clearFaults();
  pull(B());
  b = dump(B());
  const auto updated = itemAt(b, "cut/doc.bin");
  ASSERT_TRUE(updated);
  EXPECT_EQ((*updated)["sha256"], second);
  EXPECT_EQ(b["chunk_rows"][(*updated)["id"].get<std::string>()].size(), 2u) << b.dump();
  EXPECT_TRUE(b["leftovers"].empty()) << b["leftovers"].dump();
}

TEST_F(RemoteChangeTwoDevices, ReplacedChunkBodyFailsVerificationAndTheOldContentStays) {
  A().ok({{"cmd", "mkdir"}, {"path", "forged"}});
  const auto first = write(A(), "forged/doc.bin", 64 * 1024 + 3, 30);
  push(A());
  pull(B());
  ASSERT_EQ(hashOn(B(), "forged/doc.bin"), first);

  write(A(), "forged/doc.bin", 3 * 64 * 1024 + 5, 31);
  push(A());
  // The service hands out other bytes than were stored, with the same length and status.
  rig->addFault({{"method", "GET"}, {"path", "/storage/*"}, {"corrupt", true}});
  pull(B());
  const auto b = dump(B());
  const auto kept = itemAt(b, "forged/doc.bin");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["sha256"], first);
  EXPECT_FALSE(kept->contains("read_error"));
  EXPECT_EQ(b["chunk_rows"][(*kept)["id"].get<std::string>()].size(), 2u) << "the old chunk rows stay";
  EXPECT_TRUE(b["leftovers"].empty()) << "rejected staging is discarded: " << b["leftovers"].dump();
}

TEST_F(RemoteChangeTwoDevices, EditsOnBBeatAsDeletionAndEditWithNothingLost) {
  A().ok({{"cmd", "mkdir"}, {"path", "clash"}});
  write(A(), "clash/deleted.txt", 400, 40);
  write(A(), "clash/edited.txt", 500, 41);
  push(A());
  pull(B());

  A().ok({{"cmd", "delete"}, {"path", "clash/deleted.txt"}});
  write(A(), "clash/edited.txt", 700, 42);
  push(A());
  const auto aEdit = itemAt(dump(A()), "clash/edited.txt").value_or(json::object());
  const std::string aVersion = aEdit.value("version", "");
  ASSERT_FALSE(aVersion.empty());
  const auto keptDeleted = write(B(), "clash/deleted.txt", 900, 43);
  const auto keptEdited = write(B(), "clash/edited.txt", 1100, 44);

  pull(B());
  auto b = dump(B());
  EXPECT_EQ(itemAt(b, "clash/deleted.txt").value_or(json::object()).value("sha256", ""), keptDeleted);
  EXPECT_EQ(itemAt(b, "clash/edited.txt").value_or(json::object()).value("sha256", ""), keptEdited);
  ASSERT_EQ(b["conflicts"].size(), 2u) << b["conflicts"].dump();
  std::string aVersionManifest;
  std::set<std::string> names;
  for (const auto& c : b["conflicts"]) {
    names.insert(c.value("name", ""));
    if (c.value("version", "") == aVersion) aVersionManifest = c.value("manifest_id", "");
  }
  EXPECT_EQ(names, (std::set<std::string>{"deleted.txt", "edited.txt"}));
  ASSERT_FALSE(aVersionManifest.empty()) << "a conflict row names A's edit " << aVersion << ": " << b["conflicts"].dump();

  push(B());
  pull(A());

  const auto a = dump(A());
  EXPECT_EQ(itemAt(a, "clash/edited.txt").value_or(json::object()).value("sha256", ""), keptEdited);
  EXPECT_EQ(itemAt(a, "clash/deleted.txt").value_or(json::object()).value("sha256", ""), keptDeleted);

  // A's version is still held by the service under the manifest B's conflict row names.
  ob::devserver::test::Session owner(rig->server.baseUrl(), "alice@example.test", "device-check");
  bool found = false;
  std::string seen;
  for (const auto& workspace : owner.workspaces) {
    owner.workspace = workspace;
    const auto vaults = owner.call("GET", "/vault/list").js();
    for (const auto& vault : vaults.value("data", json::array())) {
      const std::string vaultId = vault.value("vault", json::object()).value("vault_id", std::string());
      const auto changes =
          owner.call("QUERY", "/manifest/by-version-change",
                     json{{"filter", {{"vault_id", vaultId}, {"last_updated_time_gt", ""}, {"reason", ""}}},
                          {"limit", 1000}, {"offset", 0}, {"signing", ob::devserver::test::signing(vaultId)}})
              .js();
      seen += vaultId + ": " + changes.dump().substr(0, 3000) + "\n";
      for (const auto& change : changes.value("data", json::array())) {
        found = found ||
                (change.value("manifest_id", "") == aVersionManifest && change.value("version_id", "") == aVersion);
      }
    }
  }
  EXPECT_TRUE(found) << "A's version " << aVersion << " of " << aVersionManifest << " is on the service" << seen;
}

}  // namespace
