#include "shell/gtk/gtk.bridge.h"

#include <openssl/rand.h>
#include <webkit2/webkit2.h>

#include <array>
#include <memory>

#include <fmt/format.h>

#include "shell/gtk/gtk.app.h"
#include "shell/gtk/gtk.event_delivery.h"
#include "shell/gtk/gtk.origin.h"
#include "shell/page_store.h"
#include "util/json_file.h"

namespace morvek::shell {
namespace {

constexpr std::size_t token_bytes = 32;
// A thousand lines of a fast run take the page some ten milliseconds: enough to carry what a
// script prints meanwhile, short enough that input and frames get their turn after each. One
// delivery on its way at a time: WebKit reads the deliveries queued for the page before its
// timers and input, so that with four on their way a press waited behind a chain of them (up
// to 200 ms in a flood of lines; one at a time, under 70 ms, with a 200,000-line run a third
// longer).
constexpr std::size_t event_delivery_bytes = 65'536;
constexpr std::size_t event_deliveries_in_flight = 1;
constexpr const char* event_delivery_key = "morvek-event-delivery";

// What one script message handler needs; owned by the user content manager.
struct BridgeState {
  GtkApp* app = nullptr;
  WebKitWebView* view = nullptr;
  std::string token;
  std::weak_ptr<EventDelivery> events;
};

// A reply waiting for its command. WebKit objects are only touched on the main thread, so
// the references travel there with the answer and are dropped there.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
};

void finish_reply(PendingReply* pending, const std::string& text) {
  JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
  webkit_script_message_reply_return_value(pending->reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->js);
  delete pending;
}

std::string reply_text(Result<Json> outcome) {
  const Json body = outcome ? Json{{"ok", std::move(*outcome)}}
                            : Json{{"error", std::move(outcome.error())}};
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* state = static_cast<BridgeState*>(data);
  // Only our own page may invoke: a view that shows anything else, or a message that does
  // not carry the token of the prelude our top frame alone received, is refused.
  const char* uri = webkit_web_view_get_uri(state->view);
  if (!uri || !is_invoking_page_uri(uri) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invocation refused: not from the application's page");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  auto call = parse_bridge_message(text, state->token);
  g_free(text);
  if (!call) {
    webkit_script_message_reply_return_error_message(reply, call.error().c_str());
    return TRUE;
  }

  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  GtkApp* app = state->app;
  Invocation invocation;
  invocation.command = std::move(call->command);
  invocation.args = std::move(call->args);
  invocation.window_label = app->context().window.label;
  // The events emitted before the answer reach the page before it: the lines of a run come
  // before the run's end.
  invocation.responder = Responder([app, pending, events = state->events](Result<Json> outcome) {
    app->run_on_main([pending, events, text = reply_text(std::move(outcome))]() mutable {
      const auto delivery = events.lock();
      if (!delivery) return finish_reply(pending, text);
      delivery->after_pending([pending, text = std::move(text)] { finish_reply(pending, text); });
    });
  });
  app->invoke_from_page(std::move(invocation));
  return TRUE;
}

std::shared_ptr<EventDelivery> view_events(WebKitWebView* view) {
  const auto* held = static_cast<std::shared_ptr<EventDelivery>*>(g_object_get_data(G_OBJECT(view), event_delivery_key));
  return held ? *held : nullptr;
}

void on_events_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<std::weak_ptr<EventDelivery>> events(static_cast<std::weak_ptr<EventDelivery>*>(data));
  GError* error = nullptr;
  // A page that threw or went away has had its turn all the same.
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error))
    g_object_unref(value);
  if (error) g_error_free(error);
  if (const auto delivery = events->lock()) delivery->delivered();
}

void send_events(WebKitWebView* view, const std::weak_ptr<EventDelivery>& events, const std::string& envelopes) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_invoking_page_uri(uri)) {
    if (const auto delivery = events.lock()) delivery->delivered();
    return;
  }
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert_value(&arguments, "envelopes", g_variant_new_string(envelopes.c_str()));
  // Before the page has published its delivery function there is nobody to tell.
  static constexpr const char* body =
      "if (typeof __MORVEK_DELIVER__ === 'function') for (const envelope of JSON.parse(envelopes)) "
      "__MORVEK_DELIVER__(envelope);";
  webkit_web_view_call_async_javascript_function(view, body, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
                                                 nullptr, on_events_delivered,
                                                 new std::weak_ptr<EventDelivery>(events));
}

}  // namespace

std::string make_bridge_token() {
  std::array<unsigned char, token_bytes> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The token keeps frames from posting; should the system's source ever fail, GLib's
    // generator still gives every run a value no frame can know in advance.
    for (auto& byte : bytes) byte = static_cast<unsigned char>(g_random_int_range(0, 256));
  }
  std::string token;
  for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

std::string bridge_prelude(std::string_view token) {
  return fmt::format(R"JS((function () {{
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.{0};
  if (!channel || typeof channel.postMessage !== 'function') return;
  const send = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const token = '{1}';
  window.__MORVEK_TRANSPORT__ = {{
    post(message) {{
      return send(stringify({{ token, message }})).then((text) => parse(text));
    }},
  }};
}})();
)JS",
                     bridge_handler_name, token);
}

Result<BridgeCall> parse_bridge_message(std::string_view text, std::string_view token) {
  auto message = parse_json_text(text);
  if (!message) return fail("invocation refused: " + message.error());
  if (!message->is_object()) return fail("invocation refused: not an object");
  const auto sent = message->find("token");
  if (sent == message->end() || !sent->is_string() || token.empty() ||
      sent->get_ref<const std::string&>() != token)
    return fail("invocation refused: not from the application's page");
  const auto body = message->find("message");
  if (body == message->end() || !body->is_object()) return fail("invocation refused: no message");
  const auto command = body->find("cmd");
  if (command == body->end() || !command->is_string())
    return fail("invocation refused: no command name");
  BridgeCall call;
  call.command = command->get<std::string>();
  const auto args = body->find("args");
  call.args = args == body->end() ? Json::object() : std::move(*args);
  return call;
}

void attach_bridge(GtkApp& app, WebKitUserContentManager* manager, WebKitWebView* view,
                   const std::string& token) {
  std::string source = bridge_prelude(token);
  for (const auto& script : app.context().init_scripts) source += "\n;\n" + script;
  // Top frame only, and only on our origin: a frame never receives the transport, nor does
  // the plugin frame document wherever it is shown.
  const std::string own_pages = page_url("*");
  const std::string plugin_frame = page_url(plugin_frame_document) + "*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  const char* block[] = {plugin_frame.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, block);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  // The delivery lives as long as the view it sends to.
  auto self = std::make_shared<std::weak_ptr<EventDelivery>>();
  auto events = std::make_shared<EventDelivery>(
      [view, self](std::string envelopes) { send_events(view, *self, envelopes); }, event_delivery_bytes, event_deliveries_in_flight);
  *self = events;
  g_object_set_data_full(G_OBJECT(view), event_delivery_key, new std::shared_ptr<EventDelivery>(events),
                         [](gpointer data) { delete static_cast<std::shared_ptr<EventDelivery>*>(data); });

  auto* state = new BridgeState{&app, view, token, events};
  g_object_set_data_full(G_OBJECT(manager), "morvek-bridge", state,
                         [](gpointer data) { delete static_cast<BridgeState*>(data); });
  const std::string signal = fmt::format("script-message-with-reply-received::{}", bridge_handler_name);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler_name,
                                                                         nullptr);
}

void deliver_event(WebKitWebView* view, std::uint64_t id, const std::string& event,
                   const Json& payload) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || !is_invoking_page_uri(uri)) return;
  const auto events = view_events(view);
  if (!events) return;
  const Json envelope = {{"event", event}, {"id", id}, {"payload", payload}};
  events->push(envelope.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace morvek::shell
