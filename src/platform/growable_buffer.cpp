/*
 * Appends into a region that reserve() obtains and release() gives back, doubling the capacity so
 * that a run of small appends seldom has to grow it. A move hands the region over and leaves the
 * source empty and reusable.
 */
#include "platform/growable_buffer.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace platform {

GrowableBuffer::~GrowableBuffer() {
  if (data_ != nullptr) release(data_, capacity_);
}

GrowableBuffer::GrowableBuffer(GrowableBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

GrowableBuffer& GrowableBuffer::operator=(GrowableBuffer&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) release(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool GrowableBuffer::append(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > capacity_ - size_) {
    std::size_t wanted = capacity_ == 0 ? 4u << 20 : capacity_;  // two huge pages to start
    // With 4 MiB of capacity, 3 MiB used and 6 MiB to add, `wanted` goes from 4 to 8 to 16 MiB. A
    // refusal here leaves the contents untouched.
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
