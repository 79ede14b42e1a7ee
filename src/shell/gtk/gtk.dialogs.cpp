/*
 * Builds GTK message boxes and native file choosers and turns their responses into a bool or an
 * optional path. Each kind has one build step with two ways to show the result: a blocking call
 * that runs a nested loop and cleans up after it, and a callback form whose heap state lives until
 * its response handler takes it over. While shown, a dialog is listed in the DialogRegistry with a
 * closure that closes it. The entry is removed before the dialog is destroyed, so a listed closure
 * refers to a live object.
 */
#include "shell/gtk/gtk.dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <memory>

#include "platform/file_info.h"

namespace morvek::shell {
namespace {

// A button label as GTK shows it: underscores would otherwise be read as mnemonics.
std::string literal_label(const std::string& label) {
  std::string out;
  for (const char c : label) {
    out += c;
    // Doubling makes GTK draw one underscore: "save_as" is passed as "save__as" and shown as
    // "save_as".
    if (c == '_') out += '_';
  }
  return out;
}

GtkMessageType message_type(MessageLevel level) {
  switch (level) {
    case MessageLevel::info: return GTK_MESSAGE_INFO;
    case MessageLevel::warning: return GTK_MESSAGE_WARNING;
    case MessageLevel::error: return GTK_MESSAGE_ERROR;
  }
  // Reached only for a value outside the three enumerators.
  return GTK_MESSAGE_INFO;
}

// Keeps a dialog listed as open while it runs.
class OpenDialog {
 public:
  // Only a reference is kept, so the registry must outlive this object. The destructor removes the
  // entry on every way out of the scope.
  OpenDialog(DialogRegistry& registry, std::function<void()> close)
      : registry_(registry), id_(registry.add(std::move(close))) {}
  ~OpenDialog() { registry_.remove(id_); }
  // A copy would carry the same id, and the first one destroyed would unlist a dialog that is
  // still open.
  OpenDialog(const OpenDialog&) = delete;
  OpenDialog& operator=(const OpenDialog&) = delete;

 private:
  DialogRegistry& registry_;
  int id_;
};

// "*.md" matching "notes.MD" too: extensions are compared without regard to case.
std::string case_insensitive_pattern(const std::string& extension) {
  // Without this case the star would be quoted below, giving "*.[*]", which asks for a literal
  // star as the extension.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    // The character functions are undefined for negative values, which a plain char holding a
    // non-ASCII byte can have.
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      // Each letter becomes a set of both cases: "md" gives "*.[mM][dD]" and "mp4" gives
      // "*.[mM][pP]4".
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else if (c == '[' || c == ']' || c == '*' || c == '?') {
      // Inside a one-character set a glob metacharacter stands for itself: "a?" gives "*.[aA][?]".
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// With `executables_only`, a filter admits only files the user may run that also match
// one of its extensions (a filter without extensions, or with "*", admits every such file).
struct ExecutableFilter {
  std::vector<std::string> patterns;
};

gboolean executable_matches(const GtkFileFilterInfo* info, gpointer data) {
  // An entry without a local path cannot be checked for execute permission, so it is refused.
  if (!info->filename || !platform::is_executable_file(info->filename)) return FALSE;
  const auto* filter = static_cast<const ExecutableFilter*>(data);
  if (filter->patterns.empty()) return TRUE;
  const char* name = info->display_name ? info->display_name : info->filename;
  for (const auto& pattern : filter->patterns)
    if (g_pattern_match_simple(pattern.c_str(), name)) return TRUE;
  return FALSE;
}

// `filter` may be null, for a rule without a name or extensions. The returned filter has a
// floating reference, which the chooser takes when the filter is added.
GtkFileFilter* make_filter(const FileFilter* filter, bool executables_only) {
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  if (filter) gtk_file_filter_set_name(gtk_filter, filter->name.c_str());
  if (executables_only) {
    auto* rule = new ExecutableFilter;
    if (filter)
      for (const auto& extension : filter->extensions)
        if (extension != "*") rule->patterns.push_back(case_insensitive_pattern(extension));
    // GTK fills in the info fields named by the flags, the two that executable_matches reads. The
    // filter owns `rule` from here on and frees it through the last callback.
    gtk_file_filter_add_custom(gtk_filter, static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               executable_matches, rule,
                               [](gpointer data) { delete static_cast<ExecutableFilter*>(data); });
    return gtk_filter;
  }
  // A GtkFileFilter without rules accepts nothing, so a missing extension list needs an explicit
  // "*".
  if (!filter || filter->extensions.empty()) {
    gtk_file_filter_add_pattern(gtk_filter, "*");
    return gtk_filter;
  }
  for (const auto& extension : filter->extensions)
    gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
  return gtk_filter;
}

void apply_default_path(GtkFileChooser* chooser, const PathDialogOptions& options) {
  // Passing an error code keeps a failed lookup from throwing; the path then simply counts as not
  // present.
  std::error_code error;
  if (options.kind == PathDialogKind::save_file) {
    // The caller has split the suggestion already: the folder to start in and the name to
    // propose, either of which may be empty (a bare file name proposes only the name).
    if (!options.default_path.empty() && std::filesystem::is_directory(options.default_path, error))
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    if (!options.default_name.empty()) gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
    return;
  }
  if (options.default_path.empty()) return;
  const std::filesystem::path path(options.default_path);
  if (std::filesystem::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // For opening "/docs/a.txt", an existing file is preselected and a missing one starts the
  // chooser in "/docs". A missing bare name such as "a.txt" has an empty parent, so the start
  // folder is left to GTK.
  const std::filesystem::path folder = path.parent_path();
  if (options.kind == PathDialogKind::open_file && std::filesystem::exists(path, error)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
    return;
  }
  if (!folder.empty() && std::filesystem::is_directory(folder, error))
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
}

}  // namespace

// Ids count up from 1 and are not reused, so a late removal cannot hit a newer dialog, and 0 can
// mark an entry not yet registered.
int DialogRegistry::add(std::function<void()> close) {
  const int id = next_id_++;
  open_.emplace(id, std::move(close));
  return id;
}

void DialogRegistry::remove(int id) { open_.erase(id); }

void DialogRegistry::close_all() {
  // Closing a dialog ends its nested loop, which removes it from the list: work on a copy.
  auto open = open_;
  // Calling the copies matters for open_path_dialog too: its closure erases its own registry entry
  // while it is still running.
  for (auto& [id, close] : open) close();
}

namespace {

struct MessageDialog {
  GtkWidget* dialog = nullptr;  // owned: the caller sinks its floating reference
  // The one response that counts as yes: OK for the single button, ACCEPT for a labelled pair.
  int accept = GTK_RESPONSE_OK;
};

MessageDialog build_message_dialog(GtkWindow* parent, const MessageOptions& options) {
  // The "%s" format keeps percent signs in the message as plain text.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(options.level),
                                             options.buttons ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK,
                                             "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  int accept = GTK_RESPONSE_OK;
  if (options.buttons) {
    const std::string accept_label = literal_label(options.buttons->first);
    const std::string refuse_label = literal_label(options.buttons->second);
    // With `refuse_first` the refusing button leads and is the default, so Enter never
    // confirms an accept that destroys.
    if (options.refuse_first) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), refuse_label.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), accept_label.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    } else {
      gtk_dialog_add_button(GTK_DIALOG(dialog), accept_label.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_add_button(GTK_DIALOG(dialog), refuse_label.c_str(), GTK_RESPONSE_REJECT);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    }
    accept = GTK_RESPONSE_ACCEPT;
  }
  // This reference keeps the pointer valid past gtk_widget_destroy. Whoever receives the dialog
  // must destroy it and then drop the reference.
  g_object_ref_sink(dialog);
  return {dialog, accept};
}

// A dialog shown without a nested loop, until its one response.
struct OpenMessage {
  // Not owned; the registry must outlive the open dialog.
  DialogRegistry* registry = nullptr;
  int id = 0;
  MessageDialog built;
  std::function<void(bool)> done;
};

void message_answered(GtkDialog*, gint response, gpointer data) {
  // Takes back the state that open_message_dialog allocated; it is freed on return, after `done`
  // has run.
  std::unique_ptr<OpenMessage> open(static_cast<OpenMessage*>(data));
  open->registry->remove(open->id);
  // Disconnected before the destroy, so no further response can arrive with a pointer to freed
  // state.
  g_signal_handlers_disconnect_by_data(open->built.dialog, data);
  gtk_widget_destroy(open->built.dialog);
  g_object_unref(open->built.dialog);
  // Called last, with the dialog gone and unlisted, so the callback can open another dialog.
  open->done(response == open->built.accept);
}

}  // namespace

bool run_message_dialog(GtkWindow* parent, const MessageOptions& options, DialogRegistry& registry) {
  const MessageDialog built = build_message_dialog(parent, options);
  GtkWidget* dialog = built.dialog;
  int response = GTK_RESPONSE_NONE;
  {
    // The inner scope unlists the dialog before it is destroyed. The closure sends a response,
    // which ends gtk_dialog_run with a value that differs from `accept`, so the answer is false.
    OpenDialog open(registry, [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
    response = gtk_dialog_run(GTK_DIALOG(dialog));
  }
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return response == built.accept;
}

void open_message_dialog(GtkWindow* parent, const MessageOptions& options, DialogRegistry& registry,
                         std::function<void(bool)> done) {
  // The id stays 0 until the registry assigns one. Registration and the signal connection both
  // come before the dialog is presented, so an answer finds the state complete.
  auto* open = new OpenMessage{&registry, 0, build_message_dialog(parent, options), std::move(done)};
  GtkWidget* dialog = open->built.dialog;
  // Closing the window or pressing Escape answers a response too (GTK_RESPONSE_DELETE_EVENT).
  open->id = registry.add([dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT); });
  g_signal_connect(dialog, "response", G_CALLBACK(message_answered), open);
  gtk_window_present(GTK_WINDOW(dialog));
}

namespace {

GtkFileChooserNative* build_path_dialog(GtkWindow* parent, const PathDialogOptions& options) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (options.kind == PathDialogKind::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  if (options.kind == PathDialogKind::pick_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  // The native chooser brings the system's own button labels.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // The answer is read as a local file name, which a remote location may not have.
  gtk_file_chooser_set_local_only(files, TRUE);
  if (options.kind == PathDialogKind::save_file)
    gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  // Filters concern files, so choosing a folder ignores both them and `executables_only`.
  if (options.kind != PathDialogKind::pick_folder) {
    for (const auto& filter : options.filters)
      gtk_file_chooser_add_filter(files, make_filter(&filter, options.executables_only));
    // With no filters given there is nothing to carry the executable check, so one unnamed filter
    // is added for it.
    if (options.filters.empty() && options.executables_only)
      gtk_file_chooser_add_filter(files, make_filter(nullptr, true));
  }
  apply_default_path(files, options);
  return chooser;
}

// Reads the answer and disposes of the chooser.
std::optional<std::string> finish_path_dialog(GtkFileChooserNative* chooser, int response) {
  // Stays empty on a cancel, and also when an accepted choice has no local file name.
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      // GTK hands over an allocated string, so it is copied and then released with g_free.
      chosen = name;
      g_free(name);
    }
  }
  // Destroying a native dialog does not release the reference from its creation, hence the
  // separate unref.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
  g_object_unref(chooser);
  return chosen;
}

struct OpenChooser {
  DialogRegistry* registry = nullptr;
  int id = 0;
  GtkFileChooserNative* chooser = nullptr;
  std::function<void(std::optional<std::string>)> done;
};

// Runs either from the "response" signal or directly from the registry's closure, and frees the
// state in both cases. It must therefore run once per chooser, which the disconnect below ensures
// for the signal.
void chooser_answered(GtkNativeDialog*, gint response, gpointer data) {
  std::unique_ptr<OpenChooser> open(static_cast<OpenChooser*>(data));
  open->registry->remove(open->id);
  g_signal_handlers_disconnect_by_data(open->chooser, data);
  // The path is read before the chooser goes away, and `done` gets it once nothing of the dialog
  // remains.
  auto chosen = finish_path_dialog(open->chooser, response);
  open->done(std::move(chosen));
}

}  // namespace

std::optional<std::string> run_path_dialog(GtkWindow* parent, const PathDialogOptions& options,
                                           DialogRegistry& registry) {
  GtkFileChooserNative* chooser = build_path_dialog(parent, options);
  int response = GTK_RESPONSE_NONE;
  {
    // Hiding the chooser ends the nested run without an accept, so finish_path_dialog returns
    // nothing.
    OpenDialog open(registry, [chooser] { gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser)); });
    response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  }
  return finish_path_dialog(chooser, response);
}

void open_path_dialog(GtkWindow* parent, const PathDialogOptions& options, DialogRegistry& registry,
                      std::function<void(std::optional<std::string>)> done) {
  auto* open = new OpenChooser{&registry, 0, build_path_dialog(parent, options), std::move(done)};
  // Hiding a shown chooser sends no response: closing it answers as a cancel by hand.
  open->id = registry.add([open] {
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open->chooser));
    // This frees `open`, so nothing after it may touch the state.
    chooser_answered(GTK_NATIVE_DIALOG(open->chooser), GTK_RESPONSE_CANCEL, open);
  });
  g_signal_connect(open->chooser, "response", G_CALLBACK(chooser_answered), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open->chooser));
}

}  // namespace morvek::shell
