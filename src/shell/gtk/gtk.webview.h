#pragma once
// The web context and the web view of the window `main`.
#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace morvek::shell {

struct Context;

// One web context for the application: the page scheme, the web view's own data (local
// storage, caches) under `data_dir`, and sandboxed web processes.
WebKitWebContext* create_web_context(const Context& context, const std::filesystem::path& data_dir);

// A view that never leaves our origin, opens no other window and shows no script dialog.
// The returned widget is floating, like any new GTK widget.
WebKitWebView* create_page_view(WebKitWebContext* web_context, WebKitUserContentManager* content);

}  // namespace morvek::shell
