#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OBSync/API/ManifestAPIClient.h"

namespace ob::sync {

// For clients without a streaming transfer (test doubles): the same contract over the
// in-memory download, status 200 only, the file created exclusively and removed on failure.
OBNetworkResponse<std::uint64_t> ManifestAPIProtocol::downloadToFile(const std::string& url,
                                                                     const std::filesystem::path& destination,
                                                                     const std::function<void(ByteView)>& onData,
                                                                     std::optional<std::uint64_t> expectedSize) const {
  auto response = downloadFromPresignedURL(url, expectedSize);
  auto fail = [&](network::OBNetworkError error) -> OBNetworkResponse<std::uint64_t> {
    return {std::nullopt, response.metadata,
            network::OBErrorDetail(std::move(error), std::nullopt, std::nullopt, std::nullopt, url, "GET")};
  };
  if (response.error) return {std::nullopt, response.metadata, response.error};
  if (response.metadata.status.code != 200 || !response.data) {
    return fail(network::OBNetworkError::unknown("HTTP " + std::to_string(response.metadata.status.code)));
  }
  const Bytes& body = *response.data;
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(network::OBNetworkError::unknown(std::string("Cannot create download file: ") + std::strerror(errno)));
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < body.size()) {
    const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (ok && onData) {
    try {
      onData(ByteView(body.data(), body.size()));
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    ::unlink(destination.c_str());
    return fail(network::OBNetworkError::unknown("Cannot write download file"));
  }
  return {static_cast<std::uint64_t>(body.size()), response.metadata, std::nullopt};
}

}  // namespace ob::sync
