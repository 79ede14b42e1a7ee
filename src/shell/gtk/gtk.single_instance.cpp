#include "shell/gtk/gtk.single_instance.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <fmt/format.h>

#include "util/json_file.h"

namespace morvek::shell {
namespace {

// A hand-over is a few arguments and a folder; anything larger is not one of ours.
constexpr std::size_t max_message_bytes = 1024 * 1024;
constexpr std::size_t read_chunk_bytes = 16 * 1024;
constexpr int connect_attempts = 3;

struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

GSocketAddress* socket_address(const std::string& name) {
  return g_unix_socket_address_new_with_type(name.data(), static_cast<gint>(name.size()),
                                             G_UNIX_SOCKET_ADDRESS_ABSTRACT);
}

// Abstract sockets carry no file permissions: anyone on the machine may bind or connect,
// so each side checks that the other runs as the same user.
bool peer_is_same_user(GSocket* socket) {
  GCredentials* peer = g_socket_get_credentials(socket, nullptr);
  if (!peer) return false;
  const uid_t uid = g_credentials_get_unix_user(peer, nullptr);
  g_object_unref(peer);
  return uid == current_uid();
}

Status send_all(GSocket* socket, const std::string& message) {
  std::size_t sent = 0;
  while (sent < message.size()) {
    GErrorText error;
    const gssize wrote = g_socket_send(socket, message.data() + sent, message.size() - sent,
                                       nullptr, &error.error);
    if (wrote < 0) return fail(error.text());
    sent += static_cast<std::size_t>(wrote);
  }
  return {};
}

// Reads one hand-over message to its end on the main loop.
struct Reader {
  const SingleInstanceGuard* guard = nullptr;
  GSocketConnection* connection = nullptr;
  std::string message;
  char chunk[read_chunk_bytes];
};

void read_more(Reader* reader);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  const gssize count = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
  if (count > 0 && reader->message.size() + static_cast<std::size_t>(count) <= max_message_bytes) {
    reader->message.append(reader->chunk, static_cast<std::size_t>(count));
    return read_more(reader);
  }
  if (count == 0) reader->guard->handle_message(reader->message);
  g_object_unref(reader->connection);
  delete reader;
}

void read_more(Reader* reader) {
  GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(reader->connection));
  g_input_stream_read_async(input, reader->chunk, sizeof reader->chunk, G_PRIORITY_DEFAULT, nullptr,
                            on_read, reader);
}

gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  if (!peer_is_same_user(g_socket_connection_get_socket(connection))) return TRUE;
  auto* reader = new Reader{static_cast<const SingleInstanceGuard*>(data),
                            G_SOCKET_CONNECTION(g_object_ref(connection)), {}, {}};
  read_more(reader);
  return TRUE;
}

enum class Attempt { handed_over, nobody_listens };

Result<Attempt> try_hand_over(GSocketAddress* address, const std::string& message) {
  GErrorText error;
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                                 &error.error);
  if (!socket) return fail(error.text());
  const bool connected = g_socket_connect(socket, address, nullptr, &error.error);
  if (!connected) {
    const bool nobody = g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
                        g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    g_object_unref(socket);
    if (nobody) return Attempt::nobody_listens;
    return fail(error.text());
  }
  if (!peer_is_same_user(socket)) {
    g_object_unref(socket);
    return fail("the single-instance socket belongs to another user");
  }
  Status sent = send_all(socket, message);
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  g_object_unref(socket);
  if (!sent) return fail(sent.error());
  return Attempt::handed_over;
}

}  // namespace

std::uint32_t current_uid() {
  GCredentials* own = g_credentials_new();
  const uid_t uid = g_credentials_get_unix_user(own, nullptr);
  g_object_unref(own);
  return static_cast<std::uint32_t>(uid);
}

std::string single_instance_name(std::string_view identifier, std::uint32_t uid,
                                 const std::filesystem::path& user_data_dir) {
  const std::string folder = user_data_dir.string();
  char* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256,
                                             reinterpret_cast<const guchar*>(folder.data()), folder.size());
  std::string name = fmt::format("{}.single-instance.{}.{}", identifier, uid, std::string_view(digest, 32));
  g_free(digest);
  return name;
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

void SingleInstanceGuard::release() {
  if (!service_) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  service_ = nullptr;
}

Result<SingleInstanceGuard::Role> SingleInstanceGuard::acquire(
    const std::string& name, const std::vector<std::string>& args, const std::string& cwd,
    OnSecondInstance on_second_instance) {
  const std::string message =
      Json{{"args", args}, {"cwd", cwd}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  GSocketAddress* address = socket_address(name);
  // Two launches may race: the one that loses the bind connects to the winner instead.
  for (int attempt = 0; attempt < connect_attempts; ++attempt) {
    auto handed = try_hand_over(address, message);
    if (!handed) {
      g_object_unref(address);
      return fail(handed.error());
    }
    if (*handed == Attempt::handed_over) {
      g_object_unref(address);
      return Role::handed_over;
    }
    GErrorText error;
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_UNIX, G_SOCKET_TYPE_STREAM,
                                   G_SOCKET_PROTOCOL_DEFAULT, &error.error);
    if (!socket) break;
    if (!g_socket_bind(socket, address, FALSE, &error.error)) {
      g_object_unref(socket);
      if (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)) continue;
      g_object_unref(address);
      return fail(error.text());
    }
    if (!g_socket_listen(socket, &error.error)) {
      g_object_unref(socket);
      g_object_unref(address);
      return fail(error.text());
    }
    service_ = g_socket_service_new();
    if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service_), socket, nullptr, &error.error)) {
      g_object_unref(socket);
      g_object_unref(address);
      return fail(error.text());
    }
    g_object_unref(socket);
    g_object_unref(address);
    on_second_instance_ = std::move(on_second_instance);
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
    return Role::primary;
  }
  g_object_unref(address);
  return fail("could not take the single-instance socket");
}

void SingleInstanceGuard::handle_message(std::string_view message) const {
  auto parsed = parse_json_text(message);
  if (!parsed || !parsed->is_object() || !on_second_instance_) return;
  std::vector<std::string> args;
  if (const auto found = parsed->find("args"); found != parsed->end() && found->is_array())
    for (const auto& arg : *found)
      if (arg.is_string()) args.push_back(arg.get<std::string>());
  std::string cwd;
  if (const auto found = parsed->find("cwd"); found != parsed->end() && found->is_string())
    cwd = found->get<std::string>();
  on_second_instance_(std::move(args), std::move(cwd));
}

}  // namespace morvek::shell
