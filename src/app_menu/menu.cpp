/*
 * Describes the menu bar as plain data. The program items carry an id, the string
 * handle_menu_event compares, so an id changed here must change there too or the item does
 * nothing. Standard entries name a PredefinedItem instead and have no branch in that handler.
 */
#include "app_menu/menu.h"

namespace morvek {

using shell::MenuEntry;
using shell::PredefinedItem;

Result<shell::Menu> build_app_menu(shell::App& app) {
  // The name comes from the window's title in the context, while the box this item opens is titled
  // from AppConfig's display_name; renaming the product means changing both.
  const std::string about_label = "关于 " + app.context().window.title;
  shell::Menu menu;
  menu.submenus = {
      {"文件",
       {MenuEntry::item("task.stop", "停止当前任务", "CmdOrCtrl+Shift+S"), MenuEntry::separator(),
        MenuEntry::standard(PredefinedItem::quit, "退出")}},
      {"编辑",
       {MenuEntry::item("edit.undo", "撤销", "CmdOrCtrl+Z"),
        MenuEntry::item("edit.redo", "重做", "CmdOrCtrl+Y"), MenuEntry::separator(),
        MenuEntry::standard(PredefinedItem::cut, "剪切"),
        MenuEntry::standard(PredefinedItem::copy, "复制"),
        MenuEntry::standard(PredefinedItem::paste, "粘贴"),
        MenuEntry::standard(PredefinedItem::select_all, "全选")}},
      {"视图",
       {MenuEntry::item("view.reload", "刷新", "CmdOrCtrl+R"),
        MenuEntry::item("view.devtools", "开发者工具", "CmdOrCtrl+Shift+I", /*enabled=*/false),
        MenuEntry::separator(), MenuEntry::item("view.zoom-reset", "实际大小", "CmdOrCtrl+0"),
        MenuEntry::item("view.zoom-in", "放大", "CmdOrCtrl+="),
        MenuEntry::item("view.zoom-out", "缩小", "CmdOrCtrl+-"), MenuEntry::separator(),
        MenuEntry::item("view.fullscreen", "全屏", "F11")}},
      {"帮助",
       {MenuEntry::item("help.docs", "新手模式 / 使用教程"), MenuEntry::separator(),
        MenuEntry::item("help.github", "项目主页 GitHub"),
        MenuEntry::item("help.releases", "下载发行版"),
        MenuEntry::item("help.check-updates", "检查更新"),
        MenuEntry::item("help.issues", "问题反馈"), MenuEntry::separator(),
        MenuEntry::item("help.copy-wechat", "复制微信号"),
        MenuEntry::item("help.about", about_label)}},
  };
  return menu;
}

}  // namespace morvek
