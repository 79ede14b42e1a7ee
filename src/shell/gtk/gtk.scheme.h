#pragma once
// Serves the page from the store compiled into the executable under `morvek://localhost/`.
typedef struct _WebKitWebContext WebKitWebContext;

namespace morvek::shell {

struct Context;

// Registers the scheme on `web_context`. `context` outlives the web context.
void register_page_scheme(WebKitWebContext* web_context, const Context& context);

}  // namespace morvek::shell
