#include "shell/gtk/gtk.scheme.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/gtk.origin.h"
#include "shell/shell.h"

namespace morvek::shell {
namespace {

void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view mime_type, std::string body, const std::string* policy) {
  const auto length = static_cast<gint64>(body.size());
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); },
                                             owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);

  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  const std::string content_type(mime_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const Context*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const auto key = uri ? page_key_for_uri(uri) : std::nullopt;
  // The plugin frame document is a frame's page only: shown in the top frame it would hold
  // our origin's address while running whatever a plugin wrote into it.
  if (key && *key == plugin_frame_document) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* shown = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!shown || is_plugin_frame_uri(shown)) {
      // Failed as cancelled, not answered: any answer would be committed as the top frame's
      // document, leaving a page without the bridge. A cancelled load keeps the page shown
      // before, and the view shows no error page for it.
      GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                          "the plugin frame document is not a top-frame page");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
  }
  std::optional<std::string> body;
  if (key && context.page_store) body = context.page_store->get(*key);
  if (!body) return respond(request, 404, "Not Found", "text/plain", {}, nullptr);

  const std::string_view mime_type = mime_type_for(*key);
  if (mime_type == "text/html") {
    const std::string policy =
        policy_for_document(context.content_security_policy, *context.page_store, *key);
    return respond(request, 200, "OK", mime_type, std::move(*body), &policy);
  }
  respond(request, 200, "OK", mime_type, std::move(*body), nullptr);
}

}  // namespace

void register_page_scheme(WebKitWebContext* web_context, const Context& context) {
  const std::string scheme(page_scheme);
  // Secure, so the page is a secure context like one served over HTTPS. Not registered as
  // local: a local scheme's pages may load file: resources.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context), scheme.c_str());
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), on_page_request,
                                         const_cast<Context*>(&context), nullptr);
}

}  // namespace morvek::shell
