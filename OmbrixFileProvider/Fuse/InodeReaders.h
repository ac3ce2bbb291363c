#pragma once
// One content reader per inode, shared by the handles that read it: chunks opened (and read
// ahead) for one handle serve the others, and the process budget is not spent twice on one
// file. A handle opened after the content changed gets a reader of its own for the new rows;
// the older handles keep reading what they opened.
//
// Threads: any.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "OmbrixFileProvider/Core/ContentReader.h"

namespace ob::fileprovider {

class InodeReaders {
 public:
  /// The inode's reader when it serves the content `fresh` serves, else `fresh` (now the
  /// inode's). Null stays null (an empty file has no reader).
  std::shared_ptr<ContentReader> share(std::uint64_t ino, std::shared_ptr<ContentReader> fresh);
  /// Inodes with a live reader (tests).
  std::size_t live() const;

 private:
  mutable std::mutex lock_;
  std::map<std::uint64_t, std::weak_ptr<ContentReader>> readers_;
  std::size_t sharesSincePrune_ = 0;
};

}  // namespace ob::fileprovider
