/*
 * Ends page calls, builds menu entries and turns dialog options into JSON and names. Resolving,
 * rejecting, destroying a pending responder and assigning over one all go through `finish`, so the
 * first answer wins and later ones do nothing.
 */
#include "shell/shell.h"

#include <fmt/format.h>

namespace morvek::shell {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call held so far is answered before its callable is overwritten; otherwise that page
    // call would be lost without an answer.
    if (deliver_) finish(fail("invocation replaced before it was answered"));
    deliver_ = std::move(other.deliver_);
    // A moved-from std::function may still hold something, so it is cleared; `other` then no
    // longer counts as pending and its destructor stays silent.
    other.deliver_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (deliver_) finish(fail("the command ended without an answer"));
}

void Responder::resolve(Json answer) { finish(std::move(answer)); }

void Responder::reject(std::string error) { finish(fail(std::move(error))); }

void Responder::finish(Result<Json> outcome) {
  // Taking the callable first makes a second answer a no-op.
  Deliver deliver = std::move(deliver_);
  // Cleared before the call, so code run by the callable finds this responder already ended.
  deliver_ = nullptr;
  if (deliver) deliver(std::move(outcome));
}

MenuEntry MenuEntry::item(std::string id, std::string label, std::string accelerator,
                          bool enabled) {
  MenuEntry entry;
  entry.kind = Kind::item;
  entry.id = std::move(id);
  entry.label = std::move(label);
  entry.accelerator = std::move(accelerator);
  entry.enabled = enabled;
  return entry;
}

MenuEntry MenuEntry::separator() {
  MenuEntry entry;
  entry.kind = Kind::separator;
  return entry;
}

MenuEntry MenuEntry::standard(PredefinedItem which, std::string label) {
  MenuEntry entry;
  entry.kind = Kind::predefined;
  entry.predefined = which;
  entry.label = std::move(label);
  return entry;
}

namespace {

std::string_view level_name(MessageLevel level) {
  switch (level) {
    case MessageLevel::info: return "info";
    case MessageLevel::warning: return "warning";
    case MessageLevel::error: return "error";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "info";
}

}  // namespace

std::string_view dialog_kind_name(PathDialogKind kind) {
  switch (kind) {
    case PathDialogKind::open_file: return "open-file";
    case PathDialogKind::save_file: return "save-file";
    case PathDialogKind::pick_folder: return "pick-folder";
  }
  return "open-file";
}

Json to_json(const MessageOptions& options) {
  Json json = {{"title", options.title}, {"message", options.message},
               {"level", level_name(options.level)}};
  // `buttons` and `refuseFirst` appear together or not at all; without custom buttons
  // `refuse_first` has no effect.
  if (options.buttons) {
    json["buttons"] = {{"accept", options.buttons->first}, {"refuse", options.buttons->second}};
    json["refuseFirst"] = options.refuse_first;
  }
  return json;
}

Json to_json(const PathDialogOptions& options) {
  // Starts as an array so that a dialog without filters sends `[]` and not null. The dialog's kind
  // is not part of this object; `dialog_kind_name` gives it separately.
  Json filters = Json::array();
  for (const auto& filter : options.filters)
    filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
  Json json = {{"title", options.title}, {"filters", filters}};
  if (!options.default_path.empty()) json["defaultPath"] = options.default_path;
  if (!options.default_name.empty()) json["defaultName"] = options.default_name;
  if (options.executables_only) json["executablesOnly"] = true;
  return json;
}

std::string command_not_found_text(const std::string& command) {
  return fmt::format("Command {} not found", command);
}

std::string not_allowed_text(const std::string& command) {
  return fmt::format("{} not allowed: the window and page that called it hold no permission for it",
                     command);
}

}  // namespace morvek::shell
