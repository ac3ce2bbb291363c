// Stored files opened for writing and renamed pending entries. A stored file being written
// is a pending entry under its own identifier, marked committed from the start, so the table's
// rules hold unchanged: every handle shares one state, a commit of a dirty state replaces the
// stored content, and the entry is shown from its staging file while any handle is open.

#include <cerrno>
#include <system_error>

#include "OmbrixFileProvider/Fuse/MountWriter.h"

namespace ob::fileprovider {

std::shared_ptr<OpenFileState> MountWriter::openStored(const FileProviderItem& item, bool truncateToZero) {
  for (;;) {
    if (auto state = reopen(item.identifier)) {
      if (truncateToZero)
        if (const int error = truncate(*state, 0)) {
          release(state);
          throw std::system_error(error, std::generic_category(), "truncate on open");
        }
      return state;
    }
    auto state = std::make_shared<OpenFileState>();
    // Held until the content is in: a second open of the file waits in `reopen` for it.
    std::unique_lock stateLock(state->lock);
    bool made = false;
    {
      std::lock_guard lock(lock_);
      auto it = find(item.identifier);
      if (it != entries_.end() && it->second.state) continue;  // opened meanwhile: share that one
      if (it == entries_.end()) {
        NewItemRequest request{item.identifier, item.parentItemIdentifier(), item.filename()};
        it = entries_.emplace(item.identifier, Entry{request, nullptr, item, now_()}).first;
        made = true;
      }
      state->request = it->second.request;
      state->storedIdentifier = it->second.stored ? it->second.stored->identifier : item.identifier;
      state->committed = true;
      state->dirty = truncateToZero;
      state->handles = 1;
      it->second.state = state;
    }
    try {
      state->staging = std::make_unique<StagingFile>(stagingFolder_);
      if (!truncateToZero) service_->readContent(state->storedIdentifier, state->staging->descriptor());
      state->size = static_cast<std::int64_t>(state->staging->size());
    } catch (...) {
      state->staging.reset();  // whatever plaintext got in goes with it
      state->handles = 0;
      stateLock.unlock();
      std::lock_guard lock(lock_);
      if (auto it = entries_.find(state->request.identifier); it != entries_.end() && it->second.state == state) {
        if (made)
          erase(it);
        else
          it->second.state.reset();
      }
      throw;
    }
    return state;
  }
}

void MountWriter::renamePending(const std::string& identifier, const std::string& parentIdentifier,
                                const std::string& name) {
  std::shared_ptr<OpenFileState> state = openState(identifier);
  if (state) {
    // The first commit stores the file under the request's place.
    std::lock_guard stateLock(state->lock);
    state->request.parentIdentifier = parentIdentifier;
    state->request.filename = name;
  }
  std::lock_guard lock(lock_);
  auto it = find(identifier);
  if (it == entries_.end()) return;
  it->second.request.parentIdentifier = parentIdentifier;
  it->second.request.filename = name;
  if (it->second.stored) {
    it->second.stored->explicitParentIdentifier = parentIdentifier;
    it->second.stored->name = name;
  }
}

}  // namespace ob::fileprovider
