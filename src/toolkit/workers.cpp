#include "toolkit/workers.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/report.h"
#include "toolkit/app.h"

namespace toolkit {
namespace {

// No exception leaves a worker: it would end the program.
void run_guarded(Task& task, std::stop_token ending) {
  try {
    task(std::move(ending));
  } catch (const std::exception& e) {
    platform::report("a background task failed: ", e.what());
  } catch (...) {
    platform::report("a background task failed: unknown error");
  }
}

}  // namespace

Workers::Workers(std::size_t max_threads, std::chrono::seconds idle_limit)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_limit_(idle_limit) {}

Workers::~Workers() {
  end();
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return threads_ == 0; });
}

std::expected<void, Refused> Workers::submit(AtEnd at_end, Task task) {
  std::unique_lock lock(mutex_);
  if (ending_) return std::unexpected(Refused{"the shell is closing", std::move(task)});
  queue_.push_back(Queued{at_end, std::move(task)});
  if (queue_.size() > idle_ && threads_ < max_threads_) {
    try {
      std::thread([this] { work(); }).detach();
      ++threads_;
    } catch (const std::system_error& e) {
      // The task is queued already: a worker that runs takes it once it is free.
      // With none, nobody would ever run it, so it goes back to the caller.
      if (threads_ == 0) {
        Task back = std::move(queue_.back().task);
        queue_.pop_back();
        return std::unexpected(Refused{std::string("cannot start a worker thread: ") + e.what(), std::move(back)});
      }
    }
  }
  work_.notify_one();
  return {};
}

void Workers::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (ending_) break;
      ++idle_;
      const bool woken = work_.wait_for(lock, idle_limit_, [this] { return !queue_.empty() || ending_; });
      --idle_;
      if (!woken) break;
      continue;
    }
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    const bool waited = item.at_end != AtEnd::leave;
    if (waited) ++running_waited_;
    std::stop_token ending = ending_stop_.get_token();
    lock.unlock();
    run_guarded(item.task, std::move(ending));
    item.task = nullptr;  // what it holds goes before the end may go on
    lock.lock();
    if (waited) {
      --running_waited_;
      settled_.notify_all();
    }
  }
  --threads_;
  settled_.notify_all();
}

void Workers::end() {
  std::vector<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->at_end == AtEnd::wait) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->task));
      it = queue_.erase(it);
    }
    work_.notify_all();
  }
  // Outside the lock: stop callbacks (withdrawing a prompt) and the dropped tasks'
  // destructors (answering their calls) run here.
  ending_stop_.request_stop();
  dropped.clear();
  std::unique_lock lock(mutex_);
  settled_.wait(lock, [this] { return queue_.empty() && running_waited_ == 0; });
}

std::size_t Workers::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

// The same pool for every backend.
std::expected<void, Refused> App::spawn(AtEnd at_end, Task task) const {
  return program_workers().submit(at_end, std::move(task));
}

Workers& program_workers() {
  static auto* workers = new Workers(program_worker_threads);
  return *workers;
}

}  // namespace toolkit
