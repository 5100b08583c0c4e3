/*
 * One mutex orders asking against taking: before the take the latest request wins, afterwards
 * requests are dropped.
 */
#include "toolkit/restart.h"

#include <utility>

namespace toolkit {

void RestartRequest::ask(std::function<void()> start_again) {
  const std::lock_guard lock(mutex_);
  if (!taken_) start_again_ = std::move(start_again);
}

std::function<void()> RestartRequest::take() {
  const std::lock_guard lock(mutex_);
  taken_ = true;
  // The exchange leaves the member definitely empty, which a plain move would not promise.
  return std::exchange(start_again_, {});
}

}  // namespace toolkit
