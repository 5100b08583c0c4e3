#include "platform/launch_channel.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <memory>

#include "platform/report.h"

namespace platform {

namespace {

// A launch says at most its startup id.
constexpr gsize message_limit = 4096;

struct Read {
  GSocketConnection* connection;
  std::function<void(std::string)>* on_launch;
};

std::string message_of(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Read> read(static_cast<Read*>(data));
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, nullptr);
  std::string id;
  if (bytes) {
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    id.assign(text ? text : "", size);
    g_bytes_unref(bytes);
  }
  g_object_unref(read->connection);
  if (!g_utf8_validate(id.data(), static_cast<gssize>(id.size()), nullptr)) id.clear();
  try {
    (*read->on_launch)(std::move(id));
  } catch (const std::exception& e) {
    report("handling a launch failed: ", e.what());
  } catch (...) {
    report("handling a launch failed");
  }
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* read = new Read{G_SOCKET_CONNECTION(g_object_ref(connection)), static_cast<std::function<void(std::string)>*>(data)};
  g_input_stream_read_bytes_async(g_io_stream_get_input_stream(G_IO_STREAM(connection)), message_limit,
                                  G_PRIORITY_DEFAULT, nullptr, on_read, read);
  return TRUE;
}

}  // namespace

void LaunchListener::close() {
  if (!service_) return;
  g_socket_service_stop(G_SOCKET_SERVICE(service_));
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  service_ = nullptr;
}

std::expected<LaunchListener, std::string> listen_for_launches(const std::filesystem::path& socket,
                                                               std::function<void(std::string)> on_launch) {
  ::unlink(socket.c_str());
  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socket.c_str());
  GError* error = nullptr;
  // Owner only from the start: the umask decides the socket's mode at bind.
  const mode_t old_mask = ::umask(0077);
  const bool bound = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                   G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  ::umask(old_mask);
  g_object_unref(address);
  if (!bound) {
    g_object_unref(service);
    return std::unexpected("cannot listen at " + socket.string() + ": " + message_of(error));
  }
  // Both live as long as the process.
  g_signal_connect(service, "incoming", G_CALLBACK(on_incoming),
                   new std::function<void(std::string)>(std::move(on_launch)));
  g_socket_service_start(service);
  return LaunchListener(service);
}

std::expected<void, std::string> announce_launch(const std::filesystem::path& socket, std::string_view startup_id) {
  GSocketClient* client = g_socket_client_new();
  GSocketAddress* address = g_unix_socket_address_new(socket.c_str());
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) return std::unexpected(message_of(error));
  const bool sent = g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)),
                                              startup_id.data(), startup_id.size(), nullptr, nullptr, &error) &&
                    g_io_stream_close(G_IO_STREAM(connection), nullptr, &error);
  g_object_unref(connection);
  if (!sent) return std::unexpected(message_of(error));
  return {};
}

}  // namespace platform
