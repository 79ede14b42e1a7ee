#pragma once
// Native dialogs. The blocking ones run a nested loop on the main thread, so page events and
// answers keep flowing while they are open; the others answer through a callback.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace morvek::shell {

// The dialogs open right now, so that ending the loop can close them: a nested dialog loop
// would otherwise keep the process alive until someone answered it. Main thread only.
class DialogRegistry {
 public:
  int add(std::function<void()> close);
  void remove(int id);
  void close_all();

 private:
  std::map<int, std::function<void()>> open_;
  int next_id_ = 1;
};

// True only for OK, or for the accept button of a two-button dialog; closing the dialog in
// any other way answers false.
bool run_message_dialog(GtkWindow* parent, const MessageOptions& options, DialogRegistry& registry);

// The chosen path, or nothing when the dialog was cancelled.
std::optional<std::string> run_path_dialog(GtkWindow* parent, const PathDialogOptions& options,
                                           DialogRegistry& registry);

// The same two dialogs shown without a nested loop: they return at once, and `done` runs on
// the main thread with the answer once the dialog is answered or closed.
void open_message_dialog(GtkWindow* parent, const MessageOptions& options, DialogRegistry& registry,
                         std::function<void(bool)> done);
void open_path_dialog(GtkWindow* parent, const PathDialogOptions& options, DialogRegistry& registry,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace morvek::shell
