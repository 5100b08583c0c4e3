#pragma once
// A later launch's word to the shell that holds the profile, for sessions without
// a session bus: a local socket in a folder of the profile that only this user may
// enter.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A launch says at most its startup id.
inline constexpr std::size_t launch_message_limit = 4096;
// Connections that may be open at once before they have said their id: a launch
// sends it at once, so a few cover launches that come together, and the shell
// spends no more descriptors than this on them, however many a local process opens.
inline constexpr std::size_t max_pending_launches = 8;
// A connection that has not sent its id and closed by then is closed.
inline constexpr std::chrono::milliseconds launch_patience{1000};

// The one handle of a listener; the listener runs until it is closed.
class LaunchListener {
 public:
  LaunchListener() = default;
  explicit LaunchListener(void* channel) : channel_(channel) {}
  LaunchListener(const LaunchListener&) = delete;
  LaunchListener& operator=(const LaunchListener&) = delete;
  LaunchListener(LaunchListener&& other) noexcept : channel_(std::exchange(other.channel_, nullptr)) {}
  LaunchListener& operator=(LaunchListener&& other) noexcept {
    std::swap(channel_, other.channel_);
    return *this;
  }
  // Refuses further launches: a launch then waits for the profile instead.
  void close();

 private:
  void* channel_ = nullptr;
};

// Listens in `profile_folder` (made if need be), replacing what a shell that has
// ended left there (only the profile's owner may call this), and calls on_launch
// with each launch's startup id on the thread that runs the default main context.
// The socket lies in a folder of its own that only this user may enter, so no
// process-wide file mode is changed for it, and it is bound under a short name for
// that folder where the whole path is too long for a socket address: it is never
// put anywhere else.
std::expected<LaunchListener, std::string> listen_for_launches(const std::filesystem::path& profile_folder,
                                                               std::function<void(std::string)> on_launch);

// Hands this launch's startup id (may be empty) to the shell listening in
// `profile_folder`; gives up after 5 s rather than wait on a shell that does not
// take it.
std::expected<void, std::string> announce_launch(const std::filesystem::path& profile_folder,
                                                 std::string_view startup_id);

}  // namespace platform
