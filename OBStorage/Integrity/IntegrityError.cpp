#include "OBStorage/Integrity/IntegrityError.h"

namespace ob {
namespace {

std::string prefix16(const std::string& s) { return s.substr(0, 16) + "..."; }

std::string describe(std::exception_ptr e) {
  if (!e) return "unknown error";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

IntegrityError IntegrityError::chunkHashMismatch(std::int64_t chunkIndex, std::string expected, std::string actual) {
  IntegrityError e(Code::chunkHashMismatch);
  e.chunkIndex_ = chunkIndex;
  e.description_ = "Chunk " + std::to_string(chunkIndex) + " integrity check failed - expected: " + prefix16(expected) +
                   ", got: " + prefix16(actual);
  e.expected_ = std::move(expected);
  e.actual_ = std::move(actual);
  return e;
}

IntegrityError IntegrityError::merkleRootMismatch(std::string expected, std::string actual) {
  IntegrityError e(Code::merkleRootMismatch);
  e.description_ = "File Merkle root mismatch - expected: " + prefix16(expected) + ", got: " + prefix16(actual);
  e.expected_ = std::move(expected);
  e.actual_ = std::move(actual);
  return e;
}

IntegrityError IntegrityError::chunkMissing(std::int64_t chunkIndex) {
  IntegrityError e(Code::chunkMissing);
  e.chunkIndex_ = chunkIndex;
  e.description_ = "Chunk " + std::to_string(chunkIndex) + " is missing";
  return e;
}

IntegrityError IntegrityError::hashComputationFailed(std::exception_ptr underlying) {
  IntegrityError e(Code::hashComputationFailed);
  e.underlying_ = underlying;
  e.description_ = "Hash computation failed: " + describe(underlying);
  return e;
}

IntegrityError IntegrityError::chunkOrderInvalid() {
  IntegrityError e(Code::chunkOrderInvalid);
  e.description_ = "Chunk order is invalid - indices must be sequential starting from 0";
  return e;
}

IntegrityError IntegrityError::emptyChunkList() {
  IntegrityError e(Code::emptyChunkList);
  e.description_ = "Cannot compute Merkle root for empty chunk list";
  return e;
}

}  // namespace ob
