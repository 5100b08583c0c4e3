#include "commands/dispatch.h"

#include <nlohmann/json.hpp>

#include "commands/arguments.h"
#include "commands/bytes_decoder.h"
#include "commands/open_external_url.h"
#include "commands/save_download.h"
#include "commands/update_command.h"
#include "menus/context_menu.h"
#include "platform/platform.h"
#include "shell/retry.h"

namespace commands {

namespace {

using toolkit::App;
using toolkit::InvokeCall;
using toolkit::Responder;

// Text that is not JSON fails at the command's first argument, as a typed decoder
// that reads the arguments key by key would fail there.
std::expected<Args, std::string> arguments_of(InvokeCall& call, std::string_view first_key) {
  auto args = decode_call_arguments(std::move(call.arguments));
  if (!args) return std::unexpected(rejection(call.command, first_key, args.error()));
  return args;
}

// Encodes a reply as JSON; a path that is not valid UTF-8 gets U+FFFD in its place.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <class T>
void reply(Responder& responder, const std::expected<T, std::string>& result) {
  if (!result) return responder.reject(result.error());
  if constexpr (std::is_void_v<T>) responder.resolve("null");
  else responder.resolve(json_text(*result));
}

void open_external_url_row(App&, InvokeCall& call, Responder& responder) {
  auto args = arguments_of(call, "url");
  if (!args) return responder.reject(args.error());
  auto url = required_string(*args, call.command, "url");
  if (!url) return responder.reject(url.error());
  args->object = nullptr;  // the URL is held once while it is opened
  reply(responder, open_external_url(*url, platform::open_with_default_handler));
}

void retry_start_url_row(App& app, InvokeCall& call, Responder& responder) {
  shell::retry_start_url(app, call.window_label, std::move(responder));
}

void save_download_bytes_row(App& app, InvokeCall& call, Responder& responder) {
  auto args = arguments_of(call, "bytes");
  if (!args) return responder.reject(args.error());
  auto bytes = uploaded_bytes(*args, call.command, "bytes");
  if (!bytes) return responder.reject(bytes.error());
  auto file_name = optional_string(*args, call.command, "filename");
  if (!file_name) return responder.reject(file_name.error());
  // Writing and syncing half a gibibyte takes seconds: a worker does it, and the
  // reply follows when the file has its name.
  // The end waits for it: a save cut off would leave the file under its hidden name.
  auto write = [bytes = std::move(*bytes), name = std::move(*file_name),
                responder = std::move(responder)](std::stop_token) mutable {
    auto* file = std::get_if<platform::HiddenFile>(&bytes);
    reply(responder, file ? save_uploaded_file(std::move(*file), name)
                          : save_download_bytes(std::get<std::vector<unsigned char>>(bytes), name));
  };
  // No worker to be had: the save is written here rather than lost.
  if (auto spawned = app.spawn(toolkit::AtEnd::wait, std::move(write)); !spawned)
    spawned.error().task(std::stop_token{});
}

void show_web_context_menu_row(App& app, InvokeCall& call, Responder& responder) {
  auto args = arguments_of(call, "editable");
  if (!args) return responder.reject(args.error());
  auto editable = required_bool(*args, call.command, "editable");
  if (!editable) return responder.reject(editable.error());
  auto window = app.window(call.window_label);
  if (!window) return responder.reject("弹出右键菜单失败：window `" + call.window_label + "` not found");
  reply(responder, menus::show_web_context_menu(*window, *editable));
}

void check_and_install_update_row(App& app, InvokeCall&, Responder& responder) {
  start_update_task(app, std::move(responder));
}

struct Row {
  std::string_view name;
  void (*run)(App&, InvokeCall&, Responder&);
};

// The five page commands; a new command is one row here.
constexpr Row table[] = {
    {"check_and_install_update", check_and_install_update_row},
    {"open_external_url", open_external_url_row},
    {"retry_start_url", retry_start_url_row},
    {"save_download_bytes", save_download_bytes_row},
    {"show_web_context_menu", show_web_context_menu_row},
};

}  // namespace

bool dispatch(toolkit::App& app, toolkit::InvokeCall&& call, toolkit::Responder& responder) {
  for (const Row& row : table) {
    if (row.name == call.command) {
      row.run(app, call, responder);
      return true;
    }
  }
  return false;
}

}  // namespace commands
