#pragma once
// The command bridge between the page and the host: script messages with reply carry
// invocations in, answers and rejections go back as the reply, events are delivered by
// calling the page's delivery function, many in one call and one call at a time.
#include <string>
#include <string_view>

#include "shell/shell.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace morvek::shell {

class GtkApp;

// Name of the script message handler the prelude posts to.
inline constexpr const char* bridge_handler_name = "morvek";

// A fresh random text that only our prelude knows.
std::string make_bridge_token();

// The prelude: puts the transport that the shell's script interface expects on the global
// scope. The token stays inside its closure.
std::string bridge_prelude(std::string_view token);

struct BridgeCall {
  std::string command;
  Json args;
};

// One posted message: {"token": …, "message": {"cmd": …, "args": …}}. A wrong or missing
// token is refused like any malformed message.
Result<BridgeCall> parse_bridge_message(std::string_view text, std::string_view token);

// Adds the prelude and the shell's scripts to the top frame of our own pages and routes
// the posted messages of `view` to `app`.
void attach_bridge(GtkApp& app, WebKitUserContentManager* manager, WebKitWebView* view,
                   const std::string& token);

// Hands one event to the page's delivery function, in order after the events before it and
// before the answers given after it; dropped while the view shows no page of ours.
void deliver_event(WebKitWebView* view, std::uint64_t id, const std::string& event,
                   const Json& payload);

}  // namespace morvek::shell
