#include <cstring>

#include "platform/growable_buffer.h"
#include "platform/win32.h"

namespace platform {
namespace {

constexpr std::size_t granule = 2u << 20;

std::size_t round_up(std::size_t n) { return (n + granule - 1) / granule * granule; }

}  // namespace

void GrowableBuffer::release(std::uint8_t* data, std::size_t) noexcept { VirtualFree(data, 0, MEM_RELEASE); }

bool GrowableBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  const std::size_t rounded = round_up(capacity);
  if (rounded < capacity) return false;  // overflow
  // Windows cannot grow a region in place: a new one takes the bytes over.
  auto* p = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, rounded, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (p == nullptr) return false;
  if (data_ != nullptr) {
    if (size_ != 0) std::memcpy(p, data_, size_);
    release(data_, capacity_);
  }
  data_ = p;
  capacity_ = rounded;
  return true;
}

}  // namespace platform
