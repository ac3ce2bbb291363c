// The engine's file push through a loopback development service, timed from the local write
// (each chunk sealed with AES-256-GCM under the file's DEK and hashed as a BLAKE3 leaf, as
// the file-system side does, rows stored in a real slot database) to the accepted submit.
// Beside it, in the same run, the seal and leaf hashing of the same bytes alone: the large
// file's MB/s is meant to reach half of that figure. Small files: the goal is 10,000 in under
// a minute on this machine (printed, not checked).
//
// After each push, the same set pulled by a second device of the same user and vault (its
// own slot database, data folder and engine): change pages of ten from the set's start, then
// per file the chunk listing, the presigned downloads into staging with the streaming leaf
// hash, the check against the pushed Merkle root and the commit with the file's row. Beside
// it, AES-256-GCM opening plus leaf hashing of the same sealed bytes; the large file's pull
// is meant to reach half of that. Signature checks and metadata decryption are not part of
// the pull measured here.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <set>

#include "OBStorage/Records/RecordDates.h"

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

  /// What the pushing device sent of one file: enough for the other device to check it.
  struct Pushed {
    std::string merkleRoot;
    std::int64_t size = 0;
  };
  /// A pushed set: its files by id, and when its push began.
  struct PushedSet {
    Timestamp started;
    std::map<std::string, Pushed> files;
    bool complete = false;
  };

  /// Writes, seals, stores and pushes one file; false when the push did not end accepted.
  bool pushOne(const Bytes& content, std::size_t chunkSize, PushedSet* into = nullptr) {
    const std::string id = "bench-" + std::to_string(next++);
    auto file = ob::testing::SealedFile::write(dataDir.path(), id, content, chunkSize);
    file.store(*slot.repo, static_cast<std::int64_t>(content.size()));
    auto job = ob::testing::jobFor(*slot.repo, id, context);
    const bool accepted = engine->pushFileJob(job, engine->cycleConfiguration(), options, {}).then ==
                          SyncEngine::FilePushResult::Then::successEnd;
    if (accepted && into) into->files[id] = Pushed{file.merkleRoot, static_cast<std::int64_t>(content.size())};
    return accepted;
  }

  std::map<std::string, PushedSet> sets;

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
constexpr std::size_t kSmallChunk = 64 * 1024;
constexpr std::size_t kLargeChunk = 4 * 1024 * 1024;

std::string smallSet(std::size_t files) { return "small-" + std::to_string(files); }
std::string largeSet(std::size_t mebibytes) { return "large-" + std::to_string(mebibytes); }

/// Pushes `files` files of `content` as the named set (kept for the pull); false on a refusal.
bool pushSet(Loopback& l, const std::string& name, std::size_t files, const Bytes& content, std::size_t chunkSize) {
  auto& set = l.sets[name];
  set = Loopback::PushedSet{std::chrono::system_clock::now(), {}, false};
  for (std::size_t i = 0; i < files; ++i) {
    if (!l.pushOne(content, chunkSize, &set)) return false;
  }
  set.complete = true;
  return true;
}

void BM_PushSmallFiles(benchmark::State& state) {
  auto& l = loopback();
  const auto files = static_cast<std::size_t>(state.range(0));
  const Bytes content = ob::testing::patternBytes(kSmall, 1);
  for (auto _ : state) {
    if (!pushSet(l, smallSet(files), files, content, kSmallChunk)) state.SkipWithError("a push was not accepted");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * kSmall));
  state.SetLabel("files/s = items_per_second; goal: 10,000 small files in under a minute");
}

void BM_PushLargeFile(benchmark::State& state) {
  auto& l = loopback();
  const auto mebibytes = static_cast<std::size_t>(state.range(0));
  const Bytes content = ob::testing::patternBytes(mebibytes << 20, 2);
  for (auto _ : state) {
    if (!pushSet(l, largeSet(mebibytes), 1, content, kLargeChunk)) state.SkipWithError("the push was not accepted");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (mebibytes << 20)));
  state.SetLabel("goal: at least half the seal + hash MB/s");
}

/// The second device: its own slot database, data folder and engine, signed in as the same
/// user, reading the same vault.
struct PullingDevice {
  explicit PullingDevice(Loopback& l) : loop(l) {
    std::filesystem::create_directories(dataDir.path());
    SyncEngineEnvironment env;
    env.mainQueue = &queue;
    env.authService = std::make_shared<ob::test::FixedTokenAuth>(l.alice.tokens.access);
    engine = SyncEngine::create(env);
    auto network =
        network::OBNetwork::withAuthentication(std::make_shared<ob::test::FixedTokenAuth>(l.alice.tokens.access));
    client = ManifestAPIClientFactory::createMyVaultClient(network, l.server.baseUrl() + "/desktop/v1/");
    engine->setRepositories(slot.repo, nullptr);
    engine->setManifestAPIClient(client);
    engine->setVaultDataDirectory(dataDir.path());
  }
  ~PullingDevice() { engine->stopBackgroundSync(); }

  /// Pages the vault's changes from the set's start (ten a page, the next page from the
  /// latest time less 1 ms) and pulls each file of the set; answers how many verified.
  std::size_t pull(const Loopback::PushedSet& set) {
    const auto signature = ob::testing::PushVaultContext::signature(loop.vaultId);
    auto cursor = std::chrono::floor<std::chrono::milliseconds>(set.started - std::chrono::seconds(5));
    std::set<std::string> seen;
    std::size_t verified = 0;
    for (;;) {
      ManifestByVersionChangeRequestDTO request;
      request.filter = {loop.vaultId, iso8601Milliseconds(cursor), "sync"};
      request.signature = signature;
      request.limit = 10;
      const auto pageStarted = std::chrono::steady_clock::now();
      const auto page = client->manifestsByVersionChange(request, std::nullopt, loop.options);
      pageTime += std::chrono::steady_clock::now() - pageStarted;
      if (!page.data) throw std::runtime_error("a change page failed");
      bool anyNew = false;
      std::optional<Timestamp> latest;
      for (const auto& change : page.data->items) {
        if (auto at = SyncEngine::parseServerDate(change.lastUpdatedTime); at && (!latest || *at > *latest)) latest = at;
        if (!seen.insert(change.manifestId + "/" + change.versionId.value_or("")).second) continue;
        anyNew = true;
        const auto it = change.fileId ? set.files.find(*change.fileId) : set.files.end();
        if (it != set.files.end() && pullFile(change, it->second, signature)) ++verified;
      }
      if (!anyNew || !latest) break;
      cursor = std::chrono::floor<std::chrono::milliseconds>(*latest) - std::chrono::milliseconds(1);
    }
    return verified;
  }

  bool pullFile(const ManifestRecordDTO& change, const Loopback::Pushed& pushed,
                const network::VaultSignature& signature) {
    FileManifest m;
    m.id = *change.fileId;
    m.parentId = "ROOT";
    m.path = m.id;
    m.vaultId = loop.vaultId;
    m.type = FileType::file;
    m.status = FileStatus::active;
    m.fileName = m.id + ".bin";
    m.manifestId = change.manifestId;
    m.currentVersion = change.versionId.value_or("");
    m.createdTime = std::chrono::system_clock::now();
    m.originalSize = pushed.size;
    m.merkleRoot = pushed.merkleRoot;
    m.isSync = true;
    m.pullStatus = FileManifestPullStatus::pulled;
    const auto row = FileManifest::full(m);
    const auto listingStarted = std::chrono::steady_clock::now();
    const auto records = engine->getChunksForManifest("sync", row, loop.vaultId, signature, loop.options);
    const auto downloadStarted = std::chrono::steady_clock::now();
    listingTime += downloadStarted - listingStarted;
    const bool verified =
        engine->downloadEncryptedChunk(slot.repo, SyncEngine::collectChunkURLs(records), row.id, change.manifestId,
                                       ExpectedContent::merkleRoot(pushed.merkleRoot),
                                       [&](SQLCipherRepositoryProtocol& transaction) { transaction.create(row); });
    downloadTime += std::chrono::steady_clock::now() - downloadStarted;
    return verified;
  }

  /// Wall time spent in change pages, chunk listings and download with verification and commit.
  std::chrono::steady_clock::duration pageTime{}, listingTime{}, downloadTime{};

  Loopback& loop;
  ManualMainQueue queue;
  ob::testing::SlotDataFixture slot;
  TempFolder dataDir;
  std::shared_ptr<ManifestAPIClient> client;
  std::shared_ptr<SyncEngine> engine;
};

/// The named set as pushed, pushing it first (untimed) when its push benchmark did not run.
const Loopback::PushedSet& pushedSet(const std::string& name, std::size_t files, std::size_t size,
                                     std::size_t chunkSize, std::uint8_t seed) {
  auto& l = loopback();
  auto it = l.sets.find(name);
  if (it == l.sets.end() || !it->second.complete) {
    if (!pushSet(l, name, files, ob::testing::patternBytes(size, seed), chunkSize)) {
      throw std::runtime_error("the set could not be pushed");
    }
  }
  return l.sets.at(name);
}

void runPull(benchmark::State& state, const Loopback::PushedSet& set, std::size_t bytes) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      PullingDevice device(loopback());
      state.ResumeTiming();
      const auto verified = device.pull(set);
      state.PauseTiming();
      if (verified != set.files.size()) state.SkipWithError("not every file was pulled and verified");
      auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
      state.counters["pages_s"] = seconds(device.pageTime);
      state.counters["listing_s"] = seconds(device.listingTime);
      state.counters["download_s"] = seconds(device.downloadTime);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_PullSmallFiles(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const auto& set = pushedSet(smallSet(files), files, kSmall, kSmallChunk, 1);
  runPull(state, set, files * kSmall);
  state.SetLabel("files/s = items_per_second, second device");
}

void BM_PullLargeFile(benchmark::State& state) {
  const auto mebibytes = static_cast<std::size_t>(state.range(0));
  const auto& set = pushedSet(largeSet(mebibytes), 1, mebibytes << 20, kLargeChunk, 2);
  runPull(state, set, mebibytes << 20);
  state.SetLabel("second device; goal: at least half the open + hash MB/s");
}

// Each pull right after the push of its set, so the set's changes are the newest pages.
BENCHMARK(BM_PushSmallFiles)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PullSmallFiles)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PushSmallFiles)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PullSmallFiles)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PushLargeFile)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PullLargeFile)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PushLargeFile)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PullLargeFile)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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

/// AES-256-GCM opening plus BLAKE3 leaf hashing of `files` sealed files of `size` bytes each
/// (in chunks of `chunkSize`): what a pull of the same set costs in computation alone.
void BM_OpenAndLeafHash(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const std::size_t chunkSize = size >= kLargeChunk ? kLargeChunk : kSmallChunk;
  const Bytes content = ob::testing::patternBytes(size, 3);
  const SecureBytes dek = DEKManager::shared().generateDEK();
  std::vector<std::pair<std::string, Bytes>> sealed;  // one file's chunks; every file alike
  for (std::size_t offset = 0, index = 0; offset < size; offset += chunkSize, ++index) {
    const std::size_t n = std::min(chunkSize, size - offset);
    const std::string name = chunkName("bench", static_cast<std::int64_t>(index));
    sealed.emplace_back(name, ChunkAEAD::encrypt(ByteView(content.data() + offset, n), dek, name));
  }
  for (auto _ : state) {
    for (std::size_t f = 0; f < files; ++f) {
      for (std::size_t index = 0; index < sealed.size(); ++index) {
        const auto& [name, bytes] = sealed[index];
        benchmark::DoNotOptimize(MerkleTree::hashChunk(bytes, static_cast<std::int64_t>(index)));
        benchmark::DoNotOptimize(ChunkAEAD::decrypt(bytes, dek, name));
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files * size));
}
BENCHMARK(BM_OpenAndLeafHash)
    ->Args({1000, static_cast<std::int64_t>(kSmall)})
    ->Args({10000, static_cast<std::int64_t>(kSmall)})
    ->Args({1, 64 << 20})
    ->Args({1, 256 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
