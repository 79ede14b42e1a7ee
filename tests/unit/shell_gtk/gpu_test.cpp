/*
 * Checks has_render_node against a device folder and a sysfs tree made up in a temporary
 * directory, so the result does not hang on the graphics hardware of the machine. Each row names
 * the nodes to create and the driver to link.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/gtk/gtk.gpu.h"
#include "test_support/temp_dir.h"

namespace morvek::shell {
namespace {

TEST(RenderNode, OnlyARenderNodeThatOpensAndRendersCounts) {
  const struct {
    const char* name;
    std::vector<std::string> nodes;  // under dev/dri; a name ending in "/" is a folder
    const char* driver;              // the driver of renderD128, or nullptr for none named
    bool expected;
  } cases[] = {
      {"no dri folder", {}, nullptr, false},
      {"display node only", {"card0"}, nullptr, false},
      {"render node", {"card0", "renderD128"}, "i915", true},
      {"render node without a named driver", {"renderD128"}, nullptr, true},
      {"render node of the virtual driver", {"renderD128"}, "vgem", false},
      {"render node that does not open", {"renderD128/"}, "amdgpu", false},
  };
  for (const auto& row : cases) {
    TempDir dir;
    for (const auto& node : row.nodes) {
      // A folder under the node's name makes the open fail without relying on permission bits,
      // which root would pass.
      if (node.ends_with('/')) dir.mkdir("dev/dri/" + node);
      else dir.write("dev/dri/" + node, "");
    }
    if (row.driver) {
      const auto device = dir.mkdir("sys/renderD128/device");
      // The link dangles, as no drivers folder is created, so the driver's name has to come from
      // the text of the link and not from what it leads to.
      std::filesystem::create_directory_symlink(
          std::filesystem::path("../../bus/pci/drivers") / row.driver, device / "driver");
    }
    EXPECT_EQ(has_render_node(dir.path() / "dev/dri", dir.path() / "sys"), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace morvek::shell
