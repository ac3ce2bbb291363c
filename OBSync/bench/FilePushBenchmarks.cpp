// The engine's file push through a loopback development service, timed from the local write
// (each chunk sealed with AES-256-GCM under the file's DEK and hashed as a BLAKE3 leaf, as
// the file-system side does, rows stored in a real slot database) to the accepted submit.
// Beside it, in the same run, the seal and leaf hashing of the same bytes alone: the large
// file's MB/s is meant to reach half of that figure. Small files: the goal is 10,000 in under
// a minute on this machine (printed, not checked).
#include <benchmark/benchmark.h>

#include <atomic>

#include "OBNetwork/Client/OBNetwork.h"
#include "OBSync/API/ManifestAPIClient.h"
#include "OBSync/tests/FilePushTestSupport.h"
#include "devserver/tests/TestClient.h"

namespace {

using namespace ob;
using namespace ob::sync;

struct Loopback {
  Loopback()
      : server({"--auto-sign-in", "--quota-bytes", "1000000000000"}),
        alice(server.baseUrl()),
        vaultId(devserver::test::createVault(alice)),
        context(std::make_shared<ob::testing::PushVaultContext>(vaultId)),
        options(alice.workspace, alice.organization) {
    std::filesystem::create_directories(dataDir.path());
    ManualMainQueue* queue = new ManualMainQueue();  // lives as long as the program
    SyncEngineEnvironment env;
    env.mainQueue = queue;
    env.authService = std::make_shared<ob::test::FixedTokenAuth>(alice.tokens.access);
    engine = SyncEngine::create(env);
    auto network = network::OBNetwork::withAuthentication(std::make_shared<ob::test::FixedTokenAuth>(alice.tokens.access));
    engine->setRepositories(slot.repo, nullptr);
    engine->setManifestAPIClient(ManifestAPIClientFactory::createMyVaultClient(network, server.baseUrl() + "/desktop/v1/"));
    engine->setVaultContext(context);
    engine->setVaultDataDirectory(dataDir.path());
    SyncEngine::FilePushHooks hooks;
    hooks.signContent = [](const FileManifest& row, const std::string&) {
      return std::optional(ob::testing::testUserSigning(row));
    };
    engine->setFilePushHooks(hooks);
  }

  /// Writes, seals, stores and pushes one file; false when the push did not end accepted.
  bool pushOne(const Bytes& content, std::size_t chunkSize) {
    const std::string id = "bench-" + std::to_string(next++);
    auto file = ob::testing::SealedFile::write(dataDir.path(), id, content, chunkSize);
    file.store(*slot.repo, static_cast<std::int64_t>(content.size()));
    auto job = ob::testing::jobFor(*slot.repo, id, context);
    return engine->pushFileJob(job, engine->cycleConfiguration(), options, {}).then ==
           SyncEngine::FilePushResult::Then::successEnd;
  }

  devserver::testing::DevServerProcess server;
  devserver::test::Session alice;
  std::string vaultId;
  std::shared_ptr<ob::testing::PushVaultContext> context;
  network::RequestOptions options;
  ob::testing::SlotDataFixture slot;
  TempFolder dataDir;
  std::shared_ptr<SyncEngine> engine;
  std::atomic<int> next{0};
};

Loopback& loopback() {
  static Loopback l;  // destroyed at exit, which stops the service
  return l;
}

constexpr std::size_t kSmall = 4 * 1024;
constexpr std::size_t kLargeChunk = 4 * 1024 * 1024;

void BM_PushSmallFiles(benchmark::State& state) {
  auto& l = loopback();
  const auto files = static_cast<std::size_t>(state.range(0));
  const Bytes content = ob::testing::patternBytes(kSmall, 1);
  for (auto _ : state) {
    for (std::size_t i = 0; i < files; ++i) {
      if (!l.pushOne(content, 64 * 1024)) state.SkipWithError("a push was not accepted");
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * kSmall));
  state.SetLabel("files/s = items_per_second; goal: 10,000 small files in under a minute");
}
BENCHMARK(BM_PushSmallFiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PushLargeFile(benchmark::State& state) {
  auto& l = loopback();
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const Bytes content = ob::testing::patternBytes(size, 2);
  for (auto _ : state) {
    if (!l.pushOne(content, kLargeChunk)) state.SkipWithError("the push was not accepted");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel("goal: at least half the seal + hash MB/s");
}
BENCHMARK(BM_PushLargeFile)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SealAndLeafHash(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const Bytes content = ob::testing::patternBytes(size, 2);
  const SecureBytes dek = DEKManager::shared().generateDEK();
  for (auto _ : state) {
    for (std::size_t offset = 0, index = 0; offset < size; offset += kLargeChunk, ++index) {
      const std::size_t n = std::min(kLargeChunk, size - offset);
      const std::string name = chunkName("bench", static_cast<std::int64_t>(index));
      Bytes sealed = ChunkAEAD::encrypt(ByteView(content.data() + offset, n), dek, name);
      benchmark::DoNotOptimize(MerkleTree::hashChunk(sealed, static_cast<std::int64_t>(index)));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SealAndLeafHash)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
