#pragma once
// Memory for a large body held whole (a download until it is verified): one anonymous mapping that
// grows in place and asks for transparent huge pages. Page faults, not copying, are
// what a large download mostly costs, and huge pages cut them by a factor of 512.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

class GrowableBuffer {
 public:
  GrowableBuffer() = default;
  ~GrowableBuffer();
  GrowableBuffer(GrowableBuffer&& other) noexcept;
  GrowableBuffer& operator=(GrowableBuffer&& other) noexcept;
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;

  // Makes room for at least `capacity` bytes in all; false when memory is refused.
  bool reserve(std::size_t capacity);
  bool append(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  // Returns a region of reserve() to the system; each system's form defines it.
  static void release(std::uint8_t* data, std::size_t capacity) noexcept;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace platform
