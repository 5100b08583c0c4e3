#include "toolkit/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#endif

namespace {

using toolkit::AtEnd;
using toolkit::Workers;
using namespace std::chrono_literals;

// A flag that one thread raises and another waits for, up to a limit.
class Flag {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    up_ = true;
    changed_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return up_; });
  }
  bool up() {
    std::lock_guard lock(mutex_);
    return up_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool up_ = false;
};

// Raises its flag when the task holding it is destroyed.
struct Sentinel {
  std::shared_ptr<Flag> gone = std::make_shared<Flag>();
  Sentinel() = default;
  Sentinel(Sentinel&& other) noexcept : gone(std::move(other.gone)) {}
  ~Sentinel() {
    if (gone) gone->raise();
  }
};

// One worker, busy with a task of the row's kind when the end comes, and a second
// task of the same kind queued behind it: what the end does with each.
TEST(Workers, TheEndWaitsSkipsOrLeavesEachTaskAsItsKindSays) {
  const struct {
    const char* name;
    AtEnd kind;
    bool queued_runs;         // the task that had not started
    bool waits_for_running;   // end() returns only once the running task is done
  } rows[] = {
      {"wait", AtEnd::wait, true, true},
      {"skip", AtEnd::skip, false, true},
      {"leave", AtEnd::leave, false, false},
  };
  for (const auto& row : rows) {
    Workers workers(1);
    Flag started, ended_first, released, queued_ran;
    std::atomic<bool> end_returned{false};
    ASSERT_TRUE(workers.submit(row.kind, [&](std::stop_token ending) {
      started.raise();
      // Until the end has stopped the token, and then until the test lets go
      // (the left task) or for a moment in which a wrong end() would return.
      while (!ending.stop_requested()) std::this_thread::sleep_for(1ms);
      if (!row.waits_for_running) released.wait();
      else std::this_thread::sleep_for(50ms);
      if (end_returned) ended_first.raise();
    }));
    Sentinel sentinel;
    auto queued_gone = sentinel.gone;
    ASSERT_TRUE(workers.submit(row.kind, [&, s = std::move(sentinel)](std::stop_token) { queued_ran.raise(); }));
    ASSERT_TRUE(started.wait());

    workers.end();
    end_returned = true;
    released.raise();
    EXPECT_EQ(queued_ran.up(), row.queued_runs) << row.name;
    EXPECT_TRUE(queued_gone->up()) << row.name << ": the queued task is run or dropped by the time end() returns";
    if (row.waits_for_running) EXPECT_FALSE(ended_first.up()) << row.name << ": end() returned before the task";
    else EXPECT_TRUE(ended_first.wait()) << row.name << ": end() waited for a task left to end on its own";
  }
}

TEST(Workers, ATaskAfterTheEndComesBackAndRunsOnlyWhereTheCallerRunsIt) {
  Workers workers(2);
  workers.end();
  int runs = 0;
  auto refused = workers.submit(AtEnd::wait, [&](std::stop_token ending) {
    ++runs;
    EXPECT_FALSE(ending.stop_possible());
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "the shell is closing");
  refused.error().task(std::stop_token{});
  workers.end();
  EXPECT_EQ(runs, 1);
}

// A page that floods calls: no more threads than the bound, every task once, and a
// task that throws costs only itself.
TEST(Workers, ManyTasksRunOnceEachOnAtMostTheBoundOfThreads) {
  constexpr int tasks = 40;
  Workers workers(3);
  std::atomic<int> running{0}, most{0}, ran{0};
  for (int i = 0; i < tasks; ++i) {
    ASSERT_TRUE(workers.submit(AtEnd::wait, [&, i](std::stop_token) {
      const int now = ++running;
      int seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
      ++ran;
      if (i == 7) throw std::runtime_error("a task's own failure");
    }));
    EXPECT_LE(workers.threads(), 3u);
  }
  workers.end();
  EXPECT_EQ(ran, tasks);
  EXPECT_LE(most, 3);
}

#ifndef _WIN32
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  return 0;
}

// In a child process (the limit is the process's): the address space is capped just
// above what is mapped, so no thread stack fits and every thread start fails.
// A task queued while a worker runs is run by that worker, once; a task that no
// worker could run comes back to the caller and the pool never runs it.
TEST(Workers, ARefusedThreadStartNeverRunsATaskTwice) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Each part's thread stacks are larger than any that glibc keeps from threads
    // that ended before it, so that a start under the cap needs a new mapping.
    const auto larger_stacks = [](std::size_t mib) {
      pthread_attr_t large;
      pthread_attr_init(&large);
      pthread_attr_setstacksize(&large, mib << 20);
      pthread_setattr_default_np(&large);
      pthread_attr_destroy(&large);
    };
    int failures = 0;
    const auto expect = [&](bool ok, int line = __builtin_LINE()) {
      if (ok) return;
      ++failures;
      std::fprintf(stderr, "failed check at line %d\n", line);
    };
    rlimit saved{};
    getrlimit(RLIMIT_AS, &saved);
    const auto cap = [&](bool on) {
      rlimit limit = saved;
      if (on) limit.rlim_cur = mapped_bytes() + 2 * 1024 * 1024;
      return setrlimit(RLIMIT_AS, &limit) == 0;
    };
    {
      larger_stacks(256);
      Workers busy(4);
      Flag hold, started;
      std::atomic<int> first{0}, second{0};
      expect(static_cast<bool>(busy.submit(AtEnd::wait, [&](std::stop_token) {
        started.raise();
        hold.wait();
        ++first;
      })));
      expect(started.wait());
      expect(cap(true));
      auto queued = busy.submit(AtEnd::wait, [&](std::stop_token) { ++second; });
      expect(static_cast<bool>(queued));
      expect(busy.threads() == 1);
      hold.raise();
      busy.end();
      expect(cap(false));
      expect(first == 1 && second == 1);
    }
    {
      larger_stacks(512);
      Workers idle(4);
      std::atomic<int> runs{0};
      expect(cap(true));
      auto refused = idle.submit(AtEnd::wait, [&](std::stop_token) { ++runs; });
      expect(cap(false));
      expect(!refused && refused.error().reason.rfind("cannot start a worker thread: ", 0) == 0);
      if (!refused) refused.error().task(std::stop_token{});
      // Threads start again; the pool goes on, and the refused task is not among its own.
      expect(static_cast<bool>(idle.submit(AtEnd::wait, [](std::stop_token) {})));
      idle.end();
      expect(runs == 1);
    }
    _exit(failures);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks in the child";
}
#endif

}  // namespace
