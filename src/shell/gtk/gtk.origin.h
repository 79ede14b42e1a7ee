#pragma once
// The page's own origin. Only documents of this origin may be shown, and only they may
// invoke commands.
#include <optional>
#include <string>
#include <string_view>

namespace morvek::shell {

inline constexpr std::string_view page_scheme = "morvek";
inline constexpr std::string_view page_origin = "morvek://localhost";

// "morvek://localhost/<document>".
std::string page_url(std::string_view document);

// True for an address on the page's own origin (scheme, host and the absence of a port and
// of user information all exactly as ours).
bool is_own_page_uri(std::string_view uri);

// True for the address of the plugin frame document: our origin, but never a page that may
// invoke, receive events or be shown in the top frame.
bool is_plugin_frame_uri(std::string_view uri);

// True for an address whose document may invoke commands: ours, except the plugin frame.
bool is_invoking_page_uri(std::string_view uri);

// True for an address a frame may show without leaving our origin: ours, or a blank frame
// that inherits it.
bool is_navigable_uri(std::string_view uri);

// The page store key of a request for our origin: path percent-decoded, query and fragment
// dropped. Nothing for another origin or a malformed escape.
std::optional<std::string> page_key_for_uri(std::string_view uri);

}  // namespace morvek::shell
