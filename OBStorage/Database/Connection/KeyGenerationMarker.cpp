#include "OBStorage/Database/Connection/KeyGenerationMarker.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "OBStorage/Database/Errors/SQLCipherError.h"

namespace ob {

namespace {

constexpr char kMagic[8] = {'O', 'B', 'K', 'E', 'Y', 'G', 'E', 'N'};
constexpr std::size_t kLayoutSize = sizeof(kMagic) + 8 + KeyGenerationMarker::fingerprintLength;

KeyGenerationMarker::Lock takeLock(int fd, int operation, int timeoutMs) {
  KeyGenerationMarker::Lock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) throw SQLCipherError(SQLCipherError::Code::databaseLocked);
    if (std::chrono::steady_clock::now() >= deadline) throw SQLCipherError(SQLCipherError::Code::databaseLocked);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lock;
}

}  // namespace

KeyGenerationMarker::Lock& KeyGenerationMarker::Lock::operator=(Lock&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

KeyGenerationMarker::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the flock
}

std::string KeyGenerationMarker::markerPath(const std::string& databasePath) { return databasePath + "-keylock"; }

std::optional<KeyGenerationMarker::State> KeyGenerationMarker::parse(ByteView bytes) {
  if (bytes.size() != kLayoutSize || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0) return std::nullopt;
  State state;
  for (std::size_t i = 0; i < 8; ++i) state.generation = (state.generation << 8) | bytes[sizeof(kMagic) + i];
  const std::uint8_t* fp = bytes.data() + sizeof(kMagic) + 8;
  state.retiredKeyFingerprint.assign(fp, fp + fingerprintLength);
  return state;
}

Bytes KeyGenerationMarker::serialize(const State& state) {
  Bytes out(kMagic, kMagic + sizeof(kMagic));
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(state.generation >> (i * 8)));
  Bytes fp = state.retiredKeyFingerprint;
  fp.resize(fingerprintLength, 0);
  out.insert(out.end(), fp.begin(), fp.end());
  return out;
}

KeyGenerationMarker::State KeyGenerationMarker::read(const std::string& databasePath) {
  int fd = ::open(markerPath(databasePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::uint8_t buffer[kLayoutSize + 1];
  ssize_t n = ::pread(fd, buffer, sizeof(buffer), 0);
  ::close(fd);
  if (n < 0) return {};
  return parse(ByteView(buffer, static_cast<std::size_t>(n))).value_or(State{});
}

KeyGenerationMarker::Lock KeyGenerationMarker::lockExclusive(const std::string& databasePath, int timeoutMs) {
  int fd = ::open(markerPath(databasePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw SQLCipherError(SQLCipherError::Code::databaseLocked);
  ::fchmod(fd, 0600);
  return takeLock(fd, LOCK_EX, timeoutMs);
}

KeyGenerationMarker::Lock KeyGenerationMarker::lockShared(const std::string& databasePath, int timeoutMs) {
  int fd = ::open(markerPath(databasePath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Lock();
  return takeLock(fd, LOCK_SH, timeoutMs);
}

void KeyGenerationMarker::write(const Lock& lock, const State& state) {
  const Bytes bytes = serialize(state);
  if (::pwrite(lock.fd(), bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ::ftruncate(lock.fd(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(lock.fd()) != 0)
    throw SQLCipherError(SQLCipherError::Code::executeFailed,
                         SQLCipherError::Underlying{std::string("key marker write failed: ") + std::strerror(errno), 0, 0});
}

Bytes KeyGenerationMarker::fingerprint(const SecureBytes& key) {
  static constexpr char label[] = "ombrix.database.retired-key";
  std::uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const std::uint8_t*>(label),
       sizeof(label) - 1, mac, &macLength);
  return Bytes(mac, mac + fingerprintLength);
}

}  // namespace ob
