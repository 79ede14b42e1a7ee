/*
 * Turns accelerator text into a GTK accelerator string through pure string work, with no GTK call
 * and no shared state. gtk_accelerator_for splits the text at plus signs, takes the last part as
 * the key and the rest as modifiers, then translates them through key_for and modifier_for. Both
 * lookups ignore case and return nothing for an unknown token, which rejects the whole
 * accelerator.
 */
#include "shell/gtk/gtk.accelerator.h"

#include <array>
#include <cctype>
#include <vector>

#include "util/text.h"

namespace morvek::shell {
namespace {

std::optional<std::string> modifier_for(std::string_view token) {
  const std::string name = ascii_lower(token);
  // The combined names become Control here, while a plain "cmd" becomes Super below.
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control")
    return "<Control>";
  if (name == "shift") return "<Shift>";
  if (name == "alt" || name == "option") return "<Alt>";
  if (name == "super" || name == "cmd" || name == "command" || name == "meta") return "<Super>";
  return std::nullopt;
}

std::optional<std::string> key_for(std::string_view token) {
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(token[0]);
    // Letters are lowered, so "S" and "s" give the same key and Shift counts only as its own
    // token.
    if (std::isalnum(c)) return std::string(1, ascii_lower(token[0]));
    static constexpr std::array<std::pair<char, std::string_view>, 13> punctuation = {{
        {'=', "equal"}, {'-', "minus"}, {'+', "plus"}, {',', "comma"}, {'.', "period"},
        {'/', "slash"}, {';', "semicolon"}, {'\'', "apostrophe"}, {'[', "bracketleft"},
        {']', "bracketright"}, {'\\', "backslash"}, {'`', "grave"}, {'*', "asterisk"},
    }};
    for (const auto& [symbol, name] : punctuation)
      if (symbol == token[0]) return std::string(name);
    return std::nullopt;
  }
  const std::string name = ascii_lower(token);
  if (name.size() >= 2 && name[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
      number = number * 10 + (name[i] - '0');
      // Checked after each digit, so a long run of digits cannot overflow the int.
      if (number > 24) return std::nullopt;
    }
    // Refuses "f0" and leading zeros such as "f05".
    if (number < 1 || name[1] == '0') return std::nullopt;
    return "F" + std::to_string(number);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> named = {{
      {"plus", "plus"}, {"space", "space"}, {"tab", "Tab"}, {"backspace", "BackSpace"},
      {"delete", "Delete"}, {"insert", "Insert"}, {"enter", "Return"}, {"return", "Return"},
      {"escape", "Escape"}, {"esc", "Escape"}, {"up", "Up"}, {"down", "Down"}, {"left", "Left"},
      {"right", "Right"}, {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"minus", "minus"},
  }};
  for (const auto& [text, keyval] : named)
    if (text == name) return std::string(keyval);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> gtk_accelerator_for(std::string_view accelerator) {
  // "+" separates the parts, so the plus key itself is written "Plus", or as the last part
  // after a separator ("Ctrl++").
  std::vector<std::string_view> parts;
  std::string_view rest = accelerator;
  // "Ctrl++" leaves "Ctrl" as a modifier and "+" as the key; "++" alone gives "plus".
  if (rest.ends_with("++")) {
    rest.remove_suffix(2);
    parts.push_back("+");
  }
  std::vector<std::string_view> modifiers;
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    modifiers.push_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
    if (rest.empty()) return std::nullopt;  // a trailing separator with no key
  }
  // Without a plus key, the last piece is the key: "Ctrl+Shift+S" leaves Ctrl and Shift as
  // modifiers.
  if (parts.empty()) {
    if (modifiers.empty()) return std::nullopt;
    parts.push_back(modifiers.back());
    modifiers.pop_back();
  }
  const auto key = key_for(parts.front());
  if (!key) return std::nullopt;
  std::string result;
  for (const auto token : modifiers) {
    const auto modifier = modifier_for(token);
    // Compares translated names, so "Ctrl+Control+S" is refused as a duplicate; an empty piece, as
    // in "+S", fails as unknown.
    if (!modifier || result.find(*modifier) != std::string::npos) return std::nullopt;
    result += *modifier;
  }
  return result + *key;
}

}  // namespace morvek::shell
