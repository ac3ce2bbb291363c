#include "OmbrixFileProvider/Core/FileProviderItem.h"

#include <algorithm>
#include <cctype>

namespace ob::fileprovider {

FinderFlags FinderFlags::forDomain(const DomainFlags& d, bool isSynced) {
  FinderFlags f;
  f.share = !d.isSharedVault && !d.isDriveSharing && d.isMyDrive && isSynced;
  f.quickLock = !d.isMyDrive && !d.isDriveSharing && (d.isSharedVault || d.isMyVault());
  f.shareVault = !d.isSharedVault && !d.isDriveSharing && !d.isMyDrive;
  f.unmount = d.isDriveSharing;
  return f;
}

std::string FileProviderItem::trimmed(const std::string& text) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

FileProviderItem::FileProviderItem(std::string identifier_, bool isDirectory_, std::optional<std::string> parent,
                                   std::string name_, std::optional<std::int64_t> fileSize_,
                                   std::optional<Date> created, std::optional<Date> modified,
                                   std::optional<std::string> contentVersion_,
                                   std::optional<std::string> metadataVersion_, bool isDownloaded,
                                   bool isReadOnlyMode_, FileDecorationState state,
                                   std::optional<std::string> errorReason_, FinderFlags flags_, Date now)
    : identifier(std::move(identifier_)),
      isDirectory(isDirectory_),
      explicitParentIdentifier(std::move(parent)),
      name(trimmed(name_)),
      fileSize(fileSize_),
      createdDate(created.value_or(now)),
      modifiedDate(modified.value_or(now)),
      contentVersion(std::move(contentVersion_)),
      metadataVersion(std::move(metadataVersion_)),
      isDownloadedFlag(isDownloaded),
      isReadOnlyMode(isReadOnlyMode_),
      itemDecorationState(state),
      errorReason(std::move(errorReason_)),
      flags(flags_) {
  if (name.empty()) name = "unknown";
}

int FileProviderItem::capabilities() const {
  using namespace capability;
  if (isReadOnlyMode) return allowsReading;
  return allowsReading | allowsWriting | allowsReparenting | allowsRenaming | allowsTrashing | allowsDeleting;
}

std::pair<std::string, std::string> FileProviderItem::itemVersion() const {
  return {contentVersion.value_or("1"), metadataVersion.value_or("1") + (isReadOnlyMode ? ":ro" : ":rw")};
}

std::string FileProviderItem::contentType() const {
  if (isFolderType()) return "public.folder";
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "public.data";
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return "public.data;ext=" + ext;
}

std::optional<std::string> FileProviderItem::decoration() const {
  const std::string stem = extensionBundleIdentifier;
  switch (itemDecorationState) {
    case FileDecorationState::none: return std::nullopt;
    case FileDecorationState::encrypting: return stem + ".encrypting";
    case FileDecorationState::waitingSync: return stem + ".waitingSync";
    case FileDecorationState::syncing: return stem + ".syncing";
    case FileDecorationState::error: return stem + ".error";
  }
  return std::nullopt;
}

std::string FileProviderItem::statusText() const {
  switch (itemDecorationState) {
    case FileDecorationState::encrypting: return "encrypting";
    case FileDecorationState::waitingSync: return "waitingSync";
    case FileDecorationState::syncing: return "syncing";
    case FileDecorationState::error: return "error";
    case FileDecorationState::none: break;
  }
  return "synced";
}

std::vector<std::pair<std::string, std::string>> FileProviderItem::userInfo() const {
  std::vector<std::pair<std::string, std::string>> info;
  if (errorReason) info.emplace_back("errorReason", *errorReason);
  if (flags.share) info.emplace_back("isSupportShare", "true");
  if (flags.quickLock) info.emplace_back("isSupportQuickLock", "true");
  if (flags.shareVault) info.emplace_back("isSupportShareVault", "true");
  if (flags.unmount) info.emplace_back("isSupportUnmount", "true");
  return info;
}

std::string FileProviderItem::containerIdentifier(const std::optional<std::string>& parentId) {
  if (!parentId || parentId->empty()) return rootContainerItemIdentifier;
  std::string upper = *parentId;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper == "ROOT") return rootContainerItemIdentifier;
  return *parentId;
}

}  // namespace ob::fileprovider
