#pragma once
// Notices to the user through the desktop's notification service: the shell's own
// (a finished download), and the notifications that pages show, whose clicks and
// closings come back.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// Shows a notification where the session bus offers the service; never waits for
// it and never fails the caller: without a session bus nothing is shown.
void notify_user(const std::string& summary, const std::string& body);

// A page's notification as the desktop shows it. The texts are the page's: they are
// shown as plain text, whatever markup the service reads.
struct Notification {
  std::string app_name;       // the program's name
  std::string icon;           // the program's installed icon, by name
  std::string desktop_entry;  // the desktop entry's name, without ".desktop"
  std::string summary;
  std::string body;
  std::uint32_t replaces = 0;  // the service's id of one this one takes the place of
};

// What the service says of the notifications shown, on the thread of GLib's main
// context. `activation_token` is what the desktop hands over with a click so that a
// window may take the focus (empty where the service gives none).
struct NotificationEvents {
  std::function<void(std::uint32_t id, const std::string& activation_token)> clicked;
  std::function<void(std::uint32_t id)> closed;
};

// Shows `notification`; `shown` gets the service's id for it, or nothing where there
// is no session bus or no service (a line on standard error says why). `events`
// hears of every notification shown so far; the first call's events stay for the
// rest of the process. Only what the service's owner on the bus says is heard.
void show_notification(const Notification& notification, const NotificationEvents& events,
                       std::function<void(std::optional<std::uint32_t> id)> shown);
void close_notification(std::uint32_t id);

}  // namespace platform
