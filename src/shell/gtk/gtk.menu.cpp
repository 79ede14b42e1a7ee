/*
 * Turns the host's menu description into a GTK menu bar and routes activations back through
 * MenuActions. Each entry that is not a separator gets its own heap record holding a copy of the
 * entry and a pointer to the shared callbacks. Predefined entries report which action was chosen,
 * and the others report their id.
 */
#include "shell/gtk/gtk.menu.h"

#include <gtk/gtk.h>

#include "shell/gtk/gtk.accelerator.h"

namespace morvek::shell {
namespace {

struct ItemAction {
  // Points at the caller's callbacks, whereas the entry is copied, so the menu description need
  // not outlive the build.
  const MenuActions* actions = nullptr;
  MenuEntry entry;
};

void on_activate(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<const ItemAction*>(data);
  if (action->entry.kind == MenuEntry::Kind::predefined) {
    // A callback left unset is skipped, since calling an empty std::function would throw.
    if (action->actions->predefined) action->actions->predefined(action->entry.predefined);
  } else if (action->actions->item) {
    action->actions->item(action->entry.id);
  }
}

void attach_action(GtkWidget* item, const MenuActions& actions, const MenuEntry& entry) {
  auto* action = new ItemAction{&actions, entry};
  // The signal connection owns the record and deletes it when the handler goes away with the item.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), action,
                        [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); },
                        GConnectFlags{});
}

// The clipboard actions keep the web view's own key handling; their standard shortcuts are
// shown but not bound, so a key press reaches the focused text field as usual.
std::optional<std::pair<guint, GdkModifierType>> standard_shortcut(PredefinedItem which) {
  switch (which) {
    case PredefinedItem::cut: return std::pair{guint{GDK_KEY_x}, GDK_CONTROL_MASK};
    case PredefinedItem::copy: return std::pair{guint{GDK_KEY_c}, GDK_CONTROL_MASK};
    case PredefinedItem::paste: return std::pair{guint{GDK_KEY_v}, GDK_CONTROL_MASK};
    case PredefinedItem::select_all: return std::pair{guint{GDK_KEY_a}, GDK_CONTROL_MASK};
    case PredefinedItem::quit: return std::nullopt;
  }
  return std::nullopt;
}

GtkWidget* build_entry(const MenuEntry& entry, GtkAccelGroup* accelerators, const MenuActions& actions) {
  if (entry.kind == MenuEntry::Kind::separator) return gtk_separator_menu_item_new();
  // Labels are shown as written: no mnemonic parsing of underscores.
  GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
  attach_action(item, actions, entry);
  if (entry.kind == MenuEntry::Kind::predefined) {
    if (const auto shortcut = standard_shortcut(entry.predefined)) {
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
      // The label widget can display a shortcut by itself, which shows it without adding it to the
      // accelerator group.
      if (GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shortcut->first, shortcut->second);
    }
    // Predefined entries stop here, so their `enabled` and `accelerator` fields are not read.
    return item;
  }
  gtk_widget_set_sensitive(item, entry.enabled);
  if (entry.accelerator.empty()) return item;
  // An accelerator that does not parse leaves the item without one.
  const auto text = gtk_accelerator_for(entry.accelerator);
  if (!text) return item;
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(text->c_str(), &key, &modifiers);
  // A failed parse leaves `key` at 0. Unlike the predefined shortcuts, this one is bound: pressing
  // it emits "activate" and so reaches on_activate.
  if (key != 0 && gtk_accelerator_valid(key, modifiers))
    gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
  return item;
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, GtkAccelGroup* accelerators, const MenuActions& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu.submenus) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    for (const auto& entry : submenu.entries)
      gtk_menu_shell_append(GTK_MENU_SHELL(items), build_entry(entry, accelerators, actions));
    // The submenu belongs to its title item, and the title to the bar, so the returned bar holds
    // the whole tree.
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
  }
  return bar;
}

}  // namespace morvek::shell
