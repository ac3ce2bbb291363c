#pragma once
// Errors of content verification: a chunk or a file whose hashes do not match, a missing or
// misplaced chunk, or a hash that could not be computed.

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace ob {

class IntegrityError : public std::exception {
 public:
  enum class Code { chunkHashMismatch, merkleRootMismatch, chunkMissing, hashComputationFailed, chunkOrderInvalid, emptyChunkList };

  static IntegrityError chunkHashMismatch(std::int64_t chunkIndex, std::string expected, std::string actual);
  static IntegrityError merkleRootMismatch(std::string expected, std::string actual);
  static IntegrityError chunkMissing(std::int64_t chunkIndex);
  /// `underlying` is the failure of the hash call; its description becomes part of ours.
  static IntegrityError hashComputationFailed(std::exception_ptr underlying);
  static IntegrityError chunkOrderInvalid();
  static IntegrityError emptyChunkList();

  Code code() const { return code_; }
  std::int64_t chunkIndex() const { return chunkIndex_; }
  const std::string& expected() const { return expected_; }
  const std::string& actual() const { return actual_; }
  std::exception_ptr underlying() const { return underlying_; }

  std::string localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  IntegrityError(Code code) : code_(code) {}
  Code code_;
  std::int64_t chunkIndex_ = 0;
  std::string expected_, actual_, description_;
  std::exception_ptr underlying_;
};

/// The error a bad hex chunk hash is reported with (inside `hashComputationFailed`): domain
/// "MerkleTree", code -1.
class MerkleTreeError : public std::runtime_error {
 public:
  MerkleTreeError() : std::runtime_error("Invalid hex string in chunk hashes") {}
  static constexpr const char* domain = "MerkleTree";
  int code() const { return -1; }
  std::string localizedDescription() const { return what(); }
};

}  // namespace ob
