#pragma once
// A vault on the local development service with files already pushed to it, and engines that
// read them back: the service side of the download tests. The service runs with its admin
// routes, so a test can add fault rules for the requests it wants to fail.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/tests/EngineTestSupport.h"
#include "OBSync/tests/FilePushTestSupport.h"
#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"

namespace ob::testing {

/// What the service holds of one pushed file.
struct PushedFile {
  std::string id, manifestId, versionId, merkleRoot;
  std::size_t chunkCount = 0;
  std::int64_t originalSize = 0;
};

class ServiceVault {
 public:
  ServiceVault()
      : server_({"--auto-sign-in", "--dev-admin", "--quota-bytes", "1000000000000"}),
        session_(server_.baseUrl()),
        vaultId_(devserver::test::createVault(session_)),
        context_(std::make_shared<PushVaultContext>(vaultId_)) {
    std::filesystem::create_directories(pushData_.path());
    sync::SyncEngineEnvironment env;
    env.mainQueue = &pushQueue_;
    env.authService = auth();
    pusher_ = sync::SyncEngine::create(env);
    pusher_->setRepositories(pushSlot_.repo, nullptr);
    pusher_->setManifestAPIClient(manifestClient());
    pusher_->setVaultContext(context_);
    pusher_->setVaultDataDirectory(pushData_.path());
    sync::SyncEngine::FilePushHooks hooks;
    hooks.signContent = [](const FileManifest& row, const std::string&) { return std::optional(testUserSigning(row)); };
    pusher_->setFilePushHooks(hooks);
  }
  ~ServiceVault() { pusher_->stopBackgroundSync(); }
  ServiceVault(const ServiceVault&) = delete;
  ServiceVault& operator=(const ServiceVault&) = delete;

  const std::string& baseUrl() const { return server_.baseUrl(); }
  const std::string& vaultId() const { return vaultId_; }
  const std::string& token() const { return session_.tokens.access; }
  devserver::test::Session& session() { return session_; }
  network::RequestOptions options() const { return network::RequestOptions(session_.workspace, session_.organization); }
  network::VaultSignature signature() const { return PushVaultContext::signature(vaultId_); }
  std::shared_ptr<network::AuthenticationServiceProtocol> auth() const {
    return std::make_shared<ob::test::FixedTokenAuth>(session_.tokens.access);
  }
  /// A manifest client of this user for the service, as a device builds one.
  std::shared_ptr<sync::ManifestAPIClient> manifestClient() const {
    return sync::ManifestAPIClientFactory::createMyVaultClient(network::OBNetwork::withAuthentication(auth()),
                                                               server_.baseUrl() + "/desktop/v1/");
  }

  /// Seals `content` in chunks of `chunkSize`, stores it on the pushing side and pushes it;
  /// throws when the service did not accept it.
  PushedFile push(const std::string& id, const Bytes& content, std::size_t chunkSize = 64 * 1024) {
    auto file = SealedFile::write(pushData_.path(), id, content, chunkSize);
    file.store(*pushSlot_.repo, static_cast<std::int64_t>(content.size()));
    auto job = jobFor(*pushSlot_.repo, id, context_);
    const auto result = pusher_->pushFileJob(job, pusher_->cycleConfiguration(), options(), {});
    if (result.then != sync::SyncEngine::FilePushResult::Then::successEnd) {
      throw std::runtime_error("the service did not accept " + id);
    }
    const auto row = pushSlot_.repo->get<FileManifest>(id);
    if (!row || !row->manifestId) throw std::runtime_error("no manifest id after pushing " + id);
    PushedFile pushed{id, *row->manifestId, row->currentVersion, file.merkleRoot, file.chunks.size(),
                      static_cast<std::int64_t>(content.size())};
    pushed_[id] = pushed;
    return pushed;
  }
  const std::map<std::string, PushedFile>& pushed() const { return pushed_; }
  /// The sealed bytes of a pushed file's chunk, as the pushing side wrote them.
  std::filesystem::path pushedChunkFile(const std::string& id, std::int64_t index) const {
    return pushData_.path() / (chunkName(id, index) + ".enc");
  }

  /// Adds a fault rule (or a list of them); false when the service refused it.
  bool addFault(const nlohmann::json& rule) const {
    return devserver::test::http("POST", server_.baseUrl() + "/_dev/faults", rule.dump(),
                                 {"Content-Type: application/json"})
               .status == 200;
  }
  void clearFaults() const { devserver::test::http("DELETE", server_.baseUrl() + "/_dev/faults"); }

 private:
  devserver::testing::DevServerProcess server_;
  devserver::test::Session session_;
  std::string vaultId_;
  std::shared_ptr<PushVaultContext> context_;
  ManualMainQueue pushQueue_;
  SlotDataFixture pushSlot_;
  TempFolder pushData_;
  std::shared_ptr<sync::SyncEngine> pusher_;
  std::map<std::string, PushedFile> pushed_;
};

}  // namespace ob::testing
