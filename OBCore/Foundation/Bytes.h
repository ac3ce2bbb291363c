#pragma once
// Byte buffers shared by every module.
//
// `Bytes` carries ordinary data. `SecureBytes` carries key material: its allocator wipes
// every buffer it releases (including the old buffer when the vector grows), so a key
// never outlives its owner in freed memory. Never copy SecureBytes into std::string.
// `SecureString` is the same for text forms of key material (base64, JSON); texts short
// enough for the string's inline buffer never reach the allocator, so keep it for keys of
// 12 bytes and more (16 base64 characters).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ob {

void secureWipe(void* data, std::size_t size) noexcept;

template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secureWipe(p, n * sizeof(T));
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept { return true; }
};

using Bytes = std::vector<std::uint8_t>;
using SecureBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;
using ByteView = std::span<const std::uint8_t>;
using SecureString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

inline ByteView view(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline Bytes toBytes(ByteView v) { return Bytes(v.begin(), v.end()); }
inline SecureBytes toSecureBytes(ByteView v) { return SecureBytes(v.begin(), v.end()); }

/// Compares in time that depends only on the lengths, never on the contents.
bool constantTimeEquals(ByteView a, ByteView b) noexcept;

}  // namespace ob

template <>
struct std::hash<ob::SecureString> {
  std::size_t operator()(const ob::SecureString& s) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(s));
  }
};
