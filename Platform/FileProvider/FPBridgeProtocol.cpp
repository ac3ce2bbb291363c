#include "Platform/FileProvider/FPBridgeProtocol.h"

#include <openssl/sha.h>

#include <unistd.h>

#include <cstdlib>

#include "Platform/Container/GroupContainer.h"

namespace ob::platform {
namespace {

void putU32(SecureBytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t getU32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

bool knownMessage(std::uint8_t m) {
  return (m >= 1 && m <= 7) || m == static_cast<std::uint8_t>(BridgeMessage::reply);
}

}  // namespace

SecureBytes BridgeFrame::encode() const {
  std::size_t payload = 1;
  for (const auto& f : fields) payload += 4 + f.size();
  if (payload + kBridgeHeaderSize > kBridgeMaxFrame) throw BridgeFrameError("bridge frame larger than 64 KiB");
  SecureBytes out;
  out.reserve(payload + kBridgeHeaderSize);
  putU32(out, static_cast<std::uint32_t>(payload));
  out.push_back(static_cast<std::uint8_t>(message));
  for (const auto& f : fields) {
    putU32(out, static_cast<std::uint32_t>(f.size()));
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

BridgeFrame BridgeFrame::makeReply(bool ok, const std::string& text) {
  BridgeFrame f;
  f.message = BridgeMessage::reply;
  f.fields.push_back(SecureBytes{static_cast<std::uint8_t>(ok ? 0 : 1)});
  f.fields.emplace_back(text.begin(), text.end());
  return f;
}

bool BridgeFrame::replyOk() const {
  return message == BridgeMessage::reply && !fields.empty() && fields[0].size() == 1 && fields[0][0] == 0;
}

std::string BridgeFrame::replyMessage() const {
  if (message != BridgeMessage::reply || fields.size() < 2) return {};
  return std::string(fields[1].begin(), fields[1].end());
}

BridgeFrame decodeBridgePayload(ByteView payload) {
  if (payload.empty()) throw BridgeFrameError("empty bridge frame");
  if (payload.size() + kBridgeHeaderSize > kBridgeMaxFrame) throw BridgeFrameError("bridge frame larger than 64 KiB");
  if (!knownMessage(payload[0])) throw BridgeFrameError("unknown bridge message");
  BridgeFrame frame;
  frame.message = static_cast<BridgeMessage>(payload[0]);
  std::size_t pos = 1;
  while (pos < payload.size()) {
    if (payload.size() - pos < 4) throw BridgeFrameError("truncated field length");
    const std::size_t len = getU32(payload.data() + pos);
    pos += 4;
    if (len > payload.size() - pos) throw BridgeFrameError("field runs past the frame");
    frame.fields.emplace_back(payload.begin() + pos, payload.begin() + pos + len);
    pos += len;
  }
  return frame;
}

void FrameReader::checkHeader() const {
  if (buffer_.size() < kBridgeHeaderSize) return;
  const std::size_t len = getU32(buffer_.data());
  if (len == 0) throw BridgeFrameError("empty bridge frame");
  if (len > kBridgeMaxFrame - kBridgeHeaderSize) throw BridgeFrameError("bridge frame larger than 64 KiB");
}

void FrameReader::feed(ByteView bytes) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  checkHeader();
}

std::size_t FrameReader::bytesWanted() const {
  if (buffer_.size() < kBridgeHeaderSize) return kBridgeHeaderSize - buffer_.size();
  const std::size_t total = kBridgeHeaderSize + getU32(buffer_.data());
  return total > buffer_.size() ? total - buffer_.size() : 0;
}

std::optional<BridgeFrame> FrameReader::next() {
  checkHeader();
  if (buffer_.size() < kBridgeHeaderSize) return std::nullopt;
  const std::size_t total = kBridgeHeaderSize + getU32(buffer_.data());
  if (buffer_.size() < total) return std::nullopt;
  auto frame = decodeBridgePayload(ByteView(buffer_.data() + kBridgeHeaderSize, total - kBridgeHeaderSize));
  SecureBytes rest(buffer_.begin() + static_cast<std::ptrdiff_t>(total), buffer_.end());
  buffer_.swap(rest);
  return frame;
}

std::filesystem::path bridgeSocketPath(const std::string& domainId) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(domainId.data()), domainId.size(), digest);
  static const char* hex = "0123456789abcdef";
  std::string name = "fp-";
  for (int i = 0; i < 8; ++i) {
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  name += ".sock";
  std::filesystem::path dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    dir = std::filesystem::path(runtime) / "ombrix";
  else if (auto root = programDataRoot())
    dir = *root / "run";
  else
    throw std::runtime_error("no runtime folder for the key bridge (set XDG_RUNTIME_DIR)");
  return dir / name;
}

}  // namespace ob::platform
