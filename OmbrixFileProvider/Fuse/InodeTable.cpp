#include "OmbrixFileProvider/Fuse/InodeTable.h"

namespace ob::fileprovider {

InodeTable::InodeTable(std::string rootIdentifier) {
  nodes_[rootInode] = Node{rootIdentifier, 1};
  byIdentifier_[std::move(rootIdentifier)] = rootInode;
}

std::uint64_t InodeTable::remember(const std::string& identifier, bool countLookup) {
  std::lock_guard lock(lock_);
  auto it = byIdentifier_.find(identifier);
  std::uint64_t ino;
  if (it != byIdentifier_.end()) {
    ino = it->second;
  } else {
    ino = next_++;
    byIdentifier_[identifier] = ino;
    nodes_[ino] = Node{identifier, 0};
  }
  if (countLookup) ++nodes_[ino].lookups;
  return ino;
}

std::optional<std::string> InodeTable::identifier(std::uint64_t inode) const {
  std::lock_guard lock(lock_);
  auto it = nodes_.find(inode);
  if (it == nodes_.end()) return std::nullopt;
  return it->second.identifier;
}

std::optional<std::uint64_t> InodeTable::inode(const std::string& identifier) const {
  std::lock_guard lock(lock_);
  auto it = byIdentifier_.find(identifier);
  if (it == byIdentifier_.end()) return std::nullopt;
  return it->second;
}

void InodeTable::rebind(const std::string& from, const std::string& to) {
  std::lock_guard lock(lock_);
  auto it = byIdentifier_.find(from);
  if (it == byIdentifier_.end() || from == to || byIdentifier_.count(to)) return;
  const std::uint64_t ino = it->second;
  byIdentifier_.erase(it);
  byIdentifier_[to] = ino;
  nodes_[ino].identifier = to;
}

void InodeTable::forget(std::uint64_t inode, std::uint64_t count) {
  if (inode == rootInode) return;
  std::lock_guard lock(lock_);
  auto it = nodes_.find(inode);
  if (it == nodes_.end()) return;
  it->second.lookups = count >= it->second.lookups ? 0 : it->second.lookups - count;
  if (it->second.lookups == 0) {
    byIdentifier_.erase(it->second.identifier);
    nodes_.erase(it);
  }
}

std::vector<std::uint64_t> InodeTable::all() const {
  std::lock_guard lock(lock_);
  std::vector<std::uint64_t> out;
  for (const auto& [ino, node] : nodes_) out.push_back(ino);
  return out;
}

std::size_t InodeTable::size() const {
  std::lock_guard lock(lock_);
  return nodes_.size();
}

}  // namespace ob::fileprovider
