// Remote changes between two devices of one user against the local development service,
// with the service's fault rules cutting or corrupting chunk downloads: a cut download keeps
// the previous version and the queued update lands on a later pull; a replaced chunk body
// fails verification and the previous content stays; edits made on B to files A deleted or
// edited survive B's pull and win on the service, with A's version named in B's conflict rows;
// a file whose three new parent folders B's cursor has passed brings its ancestors along.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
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
    // The service runs behind the devices' clocks, so a test can open a gap of service time
    // wider than the pull's look-back by moving the service's clock forward.
    moveServiceClock(-kServiceLag);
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
  void moveServiceClock(std::chrono::seconds by) {
    const auto r = ob::devserver::test::advanceClock(server.baseUrl(), by.count());
    ASSERT_EQ(r.status, 200) << r.body;
  }

  static constexpr std::chrono::seconds kServiceLag{20};
};

/// The service's time format, now plus `ahead`: "2026-01-02T03:04:05.678Z".
std::string isoMillisFromNow(std::chrono::milliseconds ahead) {
  const auto at = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() + ahead);
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(at.time_since_epoch().count() % 1000));
  return std::string(text) + millis;
}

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
  EXPECT_EQ((*updated)["size"], 64 * 1024 + 7) << "the size moves with the content";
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
  EXPECT_EQ((*kept)["size"], 64 * 1024 + 3) << "the size stays with the old content";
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

TEST_F(RemoteChangeTwoDevices, FileUnderThreeFoldersTheCursorPassedBringsItsAncestors) {
  for (const char* folder : {"climb", "climb/x", "climb/x/y"}) A().ok({{"cmd", "mkdir"}, {"path", folder}});
  push(A());
  // B's next change page answers one record without a file id, timed now by the devices'
  // clocks: B passes over it and its cursor moves beyond the folders it never saw.
  rig->addFault({{"method", "QUERY"},
                 {"path", "/desktop/v1/manifest/by-version-change"},
                 {"count", 1},
                 {"status", 200},
                 {"body",
                  {{"status", "OK"},
                   {"message", "Manifests retrieved"},
                   {"total", 1},
                   {"data", json::array({{{"id", "skipped"},
                                          {"manifest_id", "skipped"},
                                          {"last_updated_time", isoMillisFromNow(std::chrono::milliseconds(0))}}})}}}});
  pull(B());
  ASSERT_FALSE(itemAt(dump(B()), "climb")) << "B's cursor passed the folders without applying them";

  // The folders lie a service lag before B's cursor, further back than a pull looks; the file
  // comes after it once the service catches up with the devices' clocks.
  rig->moveServiceClock(FaultableTwoDeviceRig::kServiceLag);
  struct Behind {
    ~Behind() { rig->moveServiceClock(-FaultableTwoDeviceRig::kServiceLag); }
  } restore;
  const auto content = write(A(), "climb/x/y/deep.txt", 3000, 50);
  push(A());
  pull(B());
  const auto b = dump(B());
  for (const char* folder : {"climb", "climb/x", "climb/x/y"}) {
    const auto item = itemAt(b, folder);
    ASSERT_TRUE(item) << folder << " " << b["items"].dump();
    EXPECT_EQ((*item)["type"], "folder");
  }
  const auto deep = itemAt(b, "climb/x/y/deep.txt");
  ASSERT_TRUE(deep) << b["items"].dump();
  EXPECT_EQ((*deep)["sha256"], content);
  EXPECT_EQ(itemsBelow(b, "climb"), itemsBelow(dump(A()), "climb"));
}

}  // namespace
