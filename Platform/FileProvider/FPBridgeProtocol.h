#pragma once
// The key bridge's wire format between a client (the application) and one domain's
// extension daemon, over a Unix socket in the user's runtime folder.
//
// A frame is a 4-byte big-endian payload length, then the payload: one message byte and
// length-prefixed fields (4-byte big-endian length, then the bytes), which must fill the
// payload exactly. A whole frame is at most 64 KiB. Fields are bytes in wiping buffers: keys
// never pass through text. Replies carry a status byte field (0 success) and a message.
//
// `FrameReader` is the parser of what a peer sends: bounded, incremental, and it refuses
// (throws `BridgeFrameError`) anything oversized or malformed without reading further.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"

namespace ob::platform {

enum class BridgeMessage : std::uint8_t {
  ping = 1,
  setKeys = 2,             // vault key, encapsulation seed, slot record
  setSharedVaultKeys = 3,  // vault key, root key, vault public key, slot record
  clearKeys = 4,
  signal = 5,              // container identifiers
  unmount = 6,
  performAction = 7,       // action identifier, then the item identifiers
  reply = 0x80,            // status (one byte, 0 = success), message text
};

struct BridgeFrame {
  BridgeMessage message = BridgeMessage::ping;
  std::vector<SecureBytes> fields;

  /// The whole frame, header included. Throws `BridgeFrameError` when it would exceed 64 KiB.
  SecureBytes encode() const;
  /// A reply frame.
  static BridgeFrame makeReply(bool ok, const std::string& message);
  bool replyOk() const;
  std::string replyMessage() const;
};

class BridgeFrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kBridgeMaxFrame = 64 * 1024;
inline constexpr std::size_t kBridgeHeaderSize = 4;

/// Decodes one payload (without its length header).
BridgeFrame decodeBridgePayload(ByteView payload);

class FrameReader {
 public:
  /// Adds received bytes; throws once the pending frame announces more than 64 KiB.
  void feed(ByteView bytes);
  /// The next complete frame, if one has arrived; throws for a malformed one.
  std::optional<BridgeFrame> next();
  /// Whether part of a frame is waiting for the rest.
  bool hasPartialFrame() const { return !buffer_.empty(); }
  /// How many more bytes the pending frame needs (its header first).
  std::size_t bytesWanted() const;

 private:
  void checkHeader() const;
  SecureBytes buffer_;
};

/// "$XDG_RUNTIME_DIR/ombrix/fp-<first 16 hex of SHA-256(domain id)>.sock"; without a runtime
/// folder, the "run" folder of the program data root; throws when neither exists.
std::filesystem::path bridgeSocketPath(const std::string& domainId);

}  // namespace ob::platform
