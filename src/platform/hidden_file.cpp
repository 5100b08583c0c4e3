// The system-neutral half of HiddenFile: its ownership. Creating, writing, closing
// and removing the file are each system's own (files_linux.cpp, files_windows.cpp).
#include <utility>

#include "platform/files.h"

namespace platform {

HiddenFile::HiddenFile(HiddenFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::exchange(other.name_, {})),
      handle_(std::exchange(other.handle_, -1)),
      size_(other.size_) {}

HiddenFile& HiddenFile::operator=(HiddenFile&& other) noexcept {
  if (this != &other) {
    drop();
    folder_ = std::move(other.folder_);
    name_ = std::exchange(other.name_, {});
    handle_ = std::exchange(other.handle_, -1);
    size_ = other.size_;
  }
  return *this;
}

HiddenFile::~HiddenFile() { drop(); }

}  // namespace platform
