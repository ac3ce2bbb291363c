#pragma once
// The errors the extension answers with, in the framework's domains and codes, and the errno
// the FUSE layer turns each into.

#include <memory>
#include <stdexcept>
#include <string>

namespace ob::fileprovider {

class FileProviderError : public std::runtime_error {
 public:
  static constexpr const char* fileProviderDomain = "NSFileProviderErrorDomain";
  static constexpr const char* cocoaDomain = "NSCocoaErrorDomain";
  /// The system's own errors: the code is the errno.
  static constexpr const char* posixDomain = "NSPOSIXErrorDomain";
  enum Code : int {
    notAuthenticated = -1000,
    serverUnreachable = -1004,
    noSuchItem = -1005,
    writeNoPermission = 513,
    userCancelled = 3072,
    readUnknown = 4101,
  };

  FileProviderError(std::string domain, int code, std::string description, std::string failureReason = {},
                    std::shared_ptr<const FileProviderError> underlying = nullptr);

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string localizedDescription() const { return what(); }
  const std::string& failureReason() const { return failureReason_; }
  const std::shared_ptr<const FileProviderError>& underlying() const { return underlying_; }

  /// The missing-key error: -1000 "Slot DB key not set. Main app must call setKeys via XPC."
  static FileProviderError missingKey();
  static FileProviderError cancelled();
  /// The read-only refusal (513).
  static FileProviderError readOnly();

  /// -1000 EACCES, -1005 ENOENT, 513 EROFS, 3072 EINTR, 4101 EIO; a system error its own
  /// errno (22 EINVAL, 20 ENOTDIR, ...); -1004 the errno of a system error beneath it, else EIO;
  /// EIO otherwise.
  int toErrno() const;

 private:
  std::string domain_;
  int code_;
  std::string failureReason_;
  std::shared_ptr<const FileProviderError> underlying_;
};

}  // namespace ob::fileprovider
