#pragma once
// The desktop's own services: opening addresses with the default handler and the
// clipboard. Main thread only.
#include <string>

#include "util/result.h"

namespace morvek::shell {

// Opens a URL with the system's default handler; the error is the system's text.
Status open_uri_with_default_handler(const std::string& uri);

// Opens a file or folder with the system's default handler.
Status open_path_with_default_handler(const std::string& path);

// Puts plain text on the clipboard, offered for a clipboard manager to keep.
Status write_clipboard_text(const std::string& text);

// Hands the clipboard to a clipboard manager, where one runs, so copied text outlives us.
void keep_clipboard_after_exit();

}  // namespace morvek::shell
