// Stand-in for the file branch of the push loop until the file upload lands: every file row
// fails its item with a clear message, so no cycle reports a file as pushed.
#include "OBSync/Engine/SyncEngine.h"
#include "OBSync/Engine/SyncEngineLog.h"

namespace ob::sync {

void SyncEngine::setFilePushHooks(FilePushHooks hooks) {
  std::lock_guard g(stateLock_);
  filePushHooks_ = std::move(hooks);
}

SyncEngine::FilePushHooks SyncEngine::filePushHooks() const {
  std::lock_guard g(stateLock_);
  return filePushHooks_;
}

SyncEngine::FilePushResult SyncEngine::pushFileJob(FilePushJob& job, const SyncCycleConfiguration&,
                                                   const RequestOptions&, std::stop_token) {
  detail::syncLog("❌ [SyncEngine] File upload not available - " + job.row.fileName.value_or("Unknown") +
                      " stays pending",
                  "processPendingSyncFiles");
  return {FilePushResult::Then::nextItem, 1};
}

}  // namespace ob::sync
