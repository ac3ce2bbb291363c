#include "OmbrixFileProvider/Core/FileProviderError.h"

#include <cerrno>

namespace ob::fileprovider {

FileProviderError::FileProviderError(std::string domain, int code, std::string description, std::string failureReason,
                                     std::shared_ptr<const FileProviderError> underlying)
    : std::runtime_error(std::move(description)),
      domain_(std::move(domain)),
      code_(code),
      failureReason_(std::move(failureReason)),
      underlying_(std::move(underlying)) {}

FileProviderError FileProviderError::missingKey() {
  return FileProviderError(fileProviderDomain, notAuthenticated,
                           "Slot DB key not set. Main app must call setKeys via XPC.");
}

FileProviderError FileProviderError::cancelled() {
  return FileProviderError(cocoaDomain, userCancelled, "Item lookup was cancelled");
}

FileProviderError FileProviderError::readOnly() {
  return FileProviderError(cocoaDomain, writeNoPermission, "The vault is read-only while its keys are rotated.");
}

int FileProviderError::toErrno() const {
  if (domain_ == fileProviderDomain) {
    switch (code_) {
      case notAuthenticated: return EACCES;
      case noSuchItem: return ENOENT;
      case serverUnreachable:
        // A failure of the file system wrapped on its way out (a full disk) keeps its errno.
        if (underlying_ && underlying_->domain() == posixDomain) return underlying_->toErrno();
        return EIO;
      default: return EIO;
    }
  }
  if (domain_ == cocoaDomain) {
    switch (code_) {
      case writeNoPermission: return EROFS;
      case userCancelled: return EINTR;
      case readUnknown: return EIO;
      default: return EIO;
    }
  }
  if (domain_ == posixDomain) return code_ > 0 ? code_ : EIO;
  return EIO;
}

}  // namespace ob::fileprovider
