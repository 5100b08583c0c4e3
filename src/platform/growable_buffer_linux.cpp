#include "platform/growable_buffer.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t huge_page = 2u << 20;

std::size_t round_up(std::size_t n) { return (n + huge_page - 1) / huge_page * huge_page; }

}  // namespace

GrowableBuffer::~GrowableBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

GrowableBuffer::GrowableBuffer(GrowableBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowableBuffer& GrowableBuffer::operator=(GrowableBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) ::munmap(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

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

bool GrowableBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > capacity_ - size_) {
    std::size_t wanted = capacity_ == 0 ? huge_page * 2 : capacity_;
    while (wanted - size_ < bytes.size()) {
      if (wanted > SIZE_MAX / 2) return false;
      wanted *= 2;
    }
    if (!reserve(wanted)) return false;
  }
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace platform
