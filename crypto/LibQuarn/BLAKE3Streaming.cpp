#include "crypto/LibQuarn/BLAKE3Streaming.h"

#include "crypto/LibQuarn/CoreCall.h"

namespace ob {

namespace {

using Code = LibQuarnCBindgenError::Code;
using Handle = decltype(libquarn_blake3_streaming_new());

}  // namespace

BLAKE3Streaming::BLAKE3Streaming() : handle_(libquarn_blake3_streaming_new()) {}

BLAKE3Streaming::BLAKE3Streaming(std::int64_t bufferSize) {
  // Converting a negative size would ask the core for an enormous buffer; above the core's
  // cap it refuses (null) rather than trying an allocation that could end the process.
  if (bufferSize < 0 || static_cast<std::uint64_t>(bufferSize) > LIBQUARN_BLAKE3_MAX_BUFFER_SIZE)
    throw LibQuarnCBindgenError(Code::invalidInput);
  handle_ = libquarn_blake3_streaming_new_with_buffer_size(static_cast<std::size_t>(bufferSize));
}

BLAKE3Streaming::~BLAKE3Streaming() {
  if (handle_ != nullptr) libquarn_blake3_streaming_free(static_cast<Handle>(handle_));
}

void BLAKE3Streaming::update(ByteView data) {
  if (handle_ == nullptr) throw LibQuarnCBindgenError(Code::invalidState);
  checkStatus(libquarn_blake3_streaming_update(static_cast<Handle>(handle_), corecall::in(data), data.size()));
}

Bytes BLAKE3Streaming::finalize() {
  if (handle_ == nullptr) throw LibQuarnCBindgenError(Code::invalidState);
  Bytes digest(digestSize, 0);
  auto handle = static_cast<Handle>(handle_);
  handle_ = nullptr;  // consumed by the core
  checkStatus(libquarn_blake3_streaming_finalize(handle, digest.data()));
  return digest;
}

Bytes BLAKE3Streaming::finalize(std::int64_t length) {
  if (handle_ == nullptr) throw LibQuarnCBindgenError(Code::invalidState);
  if (length < 1) throw LibQuarnCBindgenError(Code::invalidInput);
  Bytes output(static_cast<std::size_t>(length), 0);
  auto handle = static_cast<Handle>(handle_);
  handle_ = nullptr;
  checkStatus(libquarn_blake3_streaming_finalize_with_length(handle, output.data(), output.size()));
  return output;
}

void BLAKE3Streaming::reset() {
  if (handle_ == nullptr) throw LibQuarnCBindgenError(Code::invalidState);
  checkStatus(libquarn_blake3_streaming_reset(static_cast<Handle>(handle_)));
}

}  // namespace ob
