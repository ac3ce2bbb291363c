#include "OmbrixFileProvider/Fuse/MountWriter.h"

#include <cerrno>
#include <set>
#include <system_error>

#include "OBCore/SharedNotifications/SharedNotificationRecords.h"
#include "OmbrixFileProvider/Fuse/FuseFileSystem.h"

namespace ob::fileprovider {

bool isRefusedRootName(std::string_view name) {
  if (name == ".Trash") return true;
  constexpr std::string_view prefix = ".Trash-";
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

int errnoForException(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const FileProviderError& e) {
    return errnoFor(e);
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    if ((category == std::generic_category() || category == std::system_category()) && e.code().value() > 0)
      return e.code().value();
    return EIO;
  } catch (...) {
    return EIO;
  }
}

MountWriter::MountWriter(std::filesystem::path stagingFolder, std::shared_ptr<MountItemService> service, Clock now)
    : stagingFolder_(std::move(stagingFolder)), service_(std::move(service)), now_(std::move(now)) {}

std::shared_ptr<OpenFileState> MountWriter::create(const std::string& parentIdentifier, const std::string& name) {
  auto state = std::make_shared<OpenFileState>();
  state->staging = std::make_unique<StagingFile>(stagingFolder_);
  // Random identifiers are upper-case UUIDs elsewhere too; the manifest id is this text.
  state->request = NewItemRequest{SharedNotificationFiles::newUUIDText(), parentIdentifier, name};
  state->handles = 1;
  std::lock_guard lock(lock_);
  entries_[state->request.identifier] = Entry{state->request, state, std::nullopt, now_()};
  return state;
}

std::shared_ptr<OpenFileState> MountWriter::reopen(const std::string& identifier) {
  std::shared_ptr<OpenFileState> state = openState(identifier);
  if (!state) return nullptr;
  std::lock_guard stateLock(state->lock);
  if (!state->staging) return nullptr;  // its last handle went meanwhile
  ++state->handles;
  return state;
}

std::shared_ptr<OpenFileState> MountWriter::openState(const std::string& identifier) {
  std::lock_guard lock(lock_);
  auto it = find(identifier);
  return it == entries_.end() ? nullptr : it->second.state;
}

int MountWriter::write(OpenFileState& state, const char* data, std::size_t size, off_t offset) {
  if (offset < 0) return EINVAL;
  std::lock_guard lock(state.lock);
  if (!state.staging) return EBADF;
  const int error = state.staging->pwriteAll(data, size, offset);
  if (error == 0) {
    state.dirty = true;
    const auto end = static_cast<std::int64_t>(offset) + static_cast<std::int64_t>(size);
    if (end > state.size) state.size = end;
  }
  return error;
}

int MountWriter::truncate(OpenFileState& state, off_t size) {
  if (size < 0) return EINVAL;
  std::lock_guard lock(state.lock);
  if (!state.staging) return EBADF;
  const int error = state.staging->truncate(size);
  if (error == 0) {
    state.dirty = true;
    state.size = static_cast<std::int64_t>(size);
  }
  return error;
}

std::string MountWriter::storedIdentifier(OpenFileState& state) {
  std::lock_guard lock(state.lock);
  return state.storedIdentifier;
}

ssize_t MountWriter::read(OpenFileState& state, char* data, std::size_t size, off_t offset) {
  std::lock_guard lock(state.lock);
  if (!state.staging) return -EBADF;
  return state.staging->pread(data, size, offset);
}

int MountWriter::commit(OpenFileState& state) {
  std::lock_guard lock(state.lock);
  return commitLocked(state);
}

int MountWriter::commitLocked(OpenFileState& state) {
  if (!state.dirty || state.unlinked || !state.staging) return 0;
  try {
    FileProviderItem stored = state.committed
                                  ? service_->updateFile(state.storedIdentifier, state.staging->descriptor())
                                  : service_->createFile(state.request, state.staging->descriptor());
    state.committed = true;
    state.dirty = false;
    state.storedIdentifier = stored.identifier;
    std::lock_guard lock(lock_);
    if (auto it = entries_.find(state.request.identifier); it != entries_.end()) {
      stored_[stored.identifier] = it->first;
      it->second.stored = std::move(stored);
    }
    return 0;
  } catch (...) {
    const int error = errnoForException(std::current_exception());
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      OB_LOG_ERROR(logCategory_, "❌ [FUSE] Commit of " + state.request.identifier + " failed (errno " +
                                     std::to_string(error) + "): " + e.what());
    } catch (...) {
    }
    return error;
  }
}

int MountWriter::release(const std::shared_ptr<OpenFileState>& state) {
  int error = 0;
  bool forgetEntry = false;
  {
    std::lock_guard lock(state->lock);
    if (--state->handles > 0) return 0;
    error = commitLocked(*state);
    state->staging.reset();  // the plaintext goes with the last handle
    forgetEntry = !state->committed;
  }
  std::lock_guard lock(lock_);
  auto it = entries_.find(state->request.identifier);
  if (it == entries_.end() || it->second.state != state) return error;
  if (forgetEntry)
    erase(it);  // never stored: nothing is left of it
  else
    it->second.state.reset();
  return error;
}

std::map<std::string, MountWriter::Entry>::iterator MountWriter::find(const std::string& identifier) {
  if (auto it = entries_.find(identifier); it != entries_.end()) return it;
  if (auto alias = stored_.find(identifier); alias != stored_.end()) return entries_.find(alias->second);
  return entries_.end();
}

void MountWriter::erase(std::map<std::string, Entry>::iterator it) {
  if (it->second.stored) stored_.erase(it->second.stored->identifier);
  entries_.erase(it);
}

FileProviderItem MountWriter::itemOf(const Entry& entry) const {
  if (entry.stored && !entry.state) return *entry.stored;
  const std::int64_t size = entry.state ? entry.state->size.load() : 0;
  const auto created = entry.stored ? entry.stored->createdDate : entry.created;
  return FileProviderItem(entry.stored ? entry.stored->identifier : entry.request.identifier, false, entry.request.parentIdentifier, entry.request.filename,
                          size, created, created, std::nullopt, std::nullopt, true, false,
                          FileDecorationState::waitingSync, std::nullopt, FinderFlags{}, now_());
}

std::optional<FileProviderItem> MountWriter::pendingItem(const std::string& identifier) {
  std::lock_guard lock(lock_);
  auto it = find(identifier);
  if (it == entries_.end()) return std::nullopt;
  return itemOf(it->second);
}

bool MountWriter::isPending(const std::string& identifier) {
  std::lock_guard lock(lock_);
  return find(identifier) != entries_.end();
}

bool MountWriter::isCommitted(const std::string& identifier) {
  std::lock_guard lock(lock_);
  auto it = find(identifier);
  return it != entries_.end() && it->second.stored.has_value();
}

std::vector<FileProviderItem> MountWriter::pendingChildren(const std::string& parentIdentifier) {
  std::lock_guard lock(lock_);
  std::vector<FileProviderItem> out;
  for (const auto& [id, entry] : entries_)
    if (entry.request.parentIdentifier == parentIdentifier) out.push_back(itemOf(entry));
  return out;
}

std::optional<FileProviderItem> MountWriter::pendingChild(const std::string& parentIdentifier,
                                                          const std::string& name) {
  std::lock_guard lock(lock_);
  for (const auto& [id, entry] : entries_)
    if (entry.request.parentIdentifier == parentIdentifier && entry.request.filename == name) return itemOf(entry);
  return std::nullopt;
}

void MountWriter::settle(const std::vector<FileProviderItem>& listed) {
  std::lock_guard lock(lock_);
  if (entries_.empty()) return;
  for (const auto& item : listed) {
    auto it = find(item.identifier);
    // Only a stored entry whose handles are gone: an open one still answers from its file.
    if (it != entries_.end() && it->second.stored && !it->second.state) erase(it);
  }
}

void MountWriter::forget(const std::string& identifier) {
  std::shared_ptr<OpenFileState> state;
  {
    std::lock_guard lock(lock_);
    auto it = find(identifier);
    if (it == entries_.end()) return;
    state = it->second.state;
    erase(it);
  }
  if (state) {
    std::lock_guard stateLock(state->lock);
    state->unlinked = true;
  }
}

}  // namespace ob::fileprovider
