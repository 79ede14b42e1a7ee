/*
 * Opens URIs and local paths with the desktop's default application, converting a path to a file
 * URI first so both share one launch routine.
 */
#include <gtk/gtk.h>

#include "shell/gtk/gtk.desktop.h"

namespace morvek::shell {
namespace {

Status launch_default(const char* uri) {
  GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(launch), &error);
  g_object_unref(launch);
  if (launched) return {};
  // The fallback text covers a failure that comes without a GError.
  std::string text = error ? error->message : "no application could open it";
  if (error) g_error_free(error);
  return fail(std::move(text));
}

}  // namespace

Status open_uri_with_default_handler(const std::string& uri) { return launch_default(uri.c_str()); }

Status open_path_with_default_handler(const std::string& path) {
  // Building the URI through GFile escapes special characters: a space becomes "%20".
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  if (!uri) return fail("not a path: " + path);
  Status opened = launch_default(uri);
  g_free(uri);
  return opened;
}

}  // namespace morvek::shell
