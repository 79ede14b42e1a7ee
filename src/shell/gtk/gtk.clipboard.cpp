#include <gtk/gtk.h>

#include "shell/gtk/gtk.desktop.h"

namespace morvek::shell {

Status write_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return fail("the clipboard is not available");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  // Offered to a clipboard manager, so the text stays pasteable after we exit.
  gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  return {};
}

void keep_clipboard_after_exit() {
  if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) gtk_clipboard_store(clipboard);
}

}  // namespace morvek::shell
