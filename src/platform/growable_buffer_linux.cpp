#include "platform/growable_buffer.h"

#include <sys/mman.h>

namespace platform {
namespace {

constexpr std::size_t huge_page = 2u << 20;

std::size_t round_up(std::size_t n) { return (n + huge_page - 1) / huge_page * huge_page; }

}  // namespace

void GrowableBuffer::release(std::uint8_t* data, std::size_t capacity) noexcept { ::munmap(data, capacity); }

bool GrowableBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  const std::size_t rounded = round_up(capacity);
  if (rounded < capacity) return false;  // overflow
  void* p;
  if (data_ == nullptr) {
    p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    // The kernel moves the page tables, not the bytes.
    p = ::mremap(data_, capacity_, rounded, MREMAP_MAYMOVE);
  }
  if (p == MAP_FAILED) return false;
  ::madvise(p, rounded, MADV_HUGEPAGE);  // only a hint; without it the buffer still works
  data_ = static_cast<std::uint8_t*>(p);
  capacity_ = rounded;
  return true;
}

}  // namespace platform
