#pragma once
// Inode numbers of the mount: one per item identifier, stable while the kernel knows it
// (so a renamed or moved item keeps its number), forgotten when the kernel's lookup count
// falls to zero. The root is inode 1. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ob::fileprovider {

class InodeTable {
 public:
  static constexpr std::uint64_t rootInode = 1;
  explicit InodeTable(std::string rootIdentifier);

  /// The identifier's inode (made on first use); `countLookup` adds one kernel reference.
  std::uint64_t remember(const std::string& identifier, bool countLookup);
  std::optional<std::string> identifier(std::uint64_t inode) const;
  std::optional<std::uint64_t> inode(const std::string& identifier) const;
  /// Moves `from`'s inode to `to` (an item stored under another identifier than it was shown
  /// under keeps its inode). Nothing happens when `from` has none or `to` has one already.
  void rebind(const std::string& from, const std::string& to);
  /// Drops `count` kernel references; the entry goes when none is left (never the root).
  void forget(std::uint64_t inode, std::uint64_t count);
  std::vector<std::uint64_t> all() const;
  std::size_t size() const;

 private:
  struct Node {
    std::string identifier;
    std::uint64_t lookups = 0;
  };
  mutable std::mutex lock_;
  std::map<std::uint64_t, Node> nodes_;
  std::map<std::string, std::uint64_t> byIdentifier_;
  std::uint64_t next_ = 2;
};

}  // namespace ob::fileprovider
