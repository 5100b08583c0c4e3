#pragma once
// A later launch's word to the shell that holds the profile, for sessions without
// a session bus: a local socket in the profile folder, open to this user only.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

class LaunchListener {
 public:
  LaunchListener() = default;
  explicit LaunchListener(void* service) : service_(service) {}
  // Refuses further launches: a launch then waits for the profile instead.
  void close();

 private:
  void* service_ = nullptr;
};

// Listens at `socket`, replacing what a shell that has ended left there (only the
// profile's owner may call this), and calls on_launch with each launch's startup
// id on the thread that runs the default main context.
std::expected<LaunchListener, std::string> listen_for_launches(const std::filesystem::path& socket,
                                                               std::function<void(std::string)> on_launch);

// Hands this launch's startup id (may be empty) to the shell listening at `socket`.
std::expected<void, std::string> announce_launch(const std::filesystem::path& socket, std::string_view startup_id);

}  // namespace platform
