#pragma once
// The menu bar of the window `main`, built from the menu the host composed.
#include <functional>
#include <string>

#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace morvek::shell {

struct MenuActions {
  std::function<void(const std::string& id)> item;
  std::function<void(PredefinedItem which)> predefined;
};

// `actions` must outlive the menu bar.
GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, const MenuActions& actions);

}  // namespace morvek::shell
