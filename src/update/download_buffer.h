#pragma once
// Memory for a whole download held until it is verified: one anonymous mapping that
// grows in place and asks for transparent huge pages. Page faults, not copying, are
// what a large download mostly costs, and huge pages cut them by a factor of 512.
#include <cstddef>
#include <cstdint>
#include <span>

namespace update {

class DownloadBuffer {
 public:
  DownloadBuffer() = default;
  ~DownloadBuffer();
  DownloadBuffer(DownloadBuffer&& other) noexcept;
  DownloadBuffer& operator=(DownloadBuffer&& other) noexcept;
  DownloadBuffer(const DownloadBuffer&) = delete;
  DownloadBuffer& operator=(const DownloadBuffer&) = delete;

  // Makes room for at least `capacity` bytes in all; false when memory is refused.
  bool reserve(std::size_t capacity);
  bool append(std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace update
