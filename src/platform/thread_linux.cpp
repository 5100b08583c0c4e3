/*
 * Runs a function on a new POSIX thread and blocks until it ends, handing name and function over
 * in one heap object that the caller keeps.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "platform/thread.h"

namespace platform {

std::expected<void, std::string> run_and_join(const std::string& name, std::size_t stack_size,
                                              std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_size);
  struct Start {
    std::string name;
    std::function<void()> body;
  };
  // pthread_setname_np rejects a longer name instead of shortening it, so the cut comes first.
  auto start = std::make_unique<Start>(Start{name.substr(0, 15), std::move(body)});  // names are 15 bytes at most
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* s = static_cast<Start*>(data);
        pthread_setname_np(pthread_self(), s->name.c_str());
        s->body();
        return nullptr;
      },
      start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return std::unexpected(std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")");
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform
