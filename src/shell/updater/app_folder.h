#pragma once
// The application folder: the executable `morvek`, its `resources` folder and the version
// marker `VERSION`, together in one folder. An update replaces the folder as a whole because
// the executable holds the digest table of the built-in plugins in `resources`.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_handle.h"
#include "util/result.h"

namespace morvek::shell {

inline constexpr std::string_view application_executable = "morvek";
inline constexpr std::string_view application_resources = "resources";
inline constexpr std::string_view application_version_marker = "VERSION";

struct ApplicationFolder {
  std::filesystem::path path;  // canonical
  std::filesystem::path parent;
  std::string name;

  // Beside the folder: where the replaced folder waits until the new version has started.
  std::string replaced_name() const { return "." + name + ".previous"; }
};

// The given folder, else the running executable's; an error when it is no application folder
// (a prefix install spreads the application over shared folders; the build tree has no
// version marker).
Result<ApplicationFolder> locate_application_folder(const std::optional<std::filesystem::path>& override_dir);

// The parent can be written and its file system exchanges two folders in one step.
Status check_folder_replaceable(const ApplicationFolder& folder);

// A new folder beside the application folder with a name no one else uses, open, and its
// name. `kind` tells what it is for ("update", "probe").
struct SiblingFolder {
  platform::FileHandle folder;
  std::string name;
};
Result<SiblingFolder> create_sibling_folder(const platform::FileHandle& parent, const ApplicationFolder& folder,
                                            std::string_view kind);

// A random lower-case hexadecimal text of `bytes` bytes.
std::string random_suffix(std::size_t bytes = 8);

// Removes a folder inside `parent` with everything in it, following no link.
void remove_folder_tree(const platform::FileHandle& parent, const std::string& name);

// The trimmed first line of the version marker, or none.
std::optional<std::string> read_version_marker(const platform::FileHandle& folder);

// An update and a check take this lock on the folder that holds the application folder before
// they make anything there and keep it to their last step; the clean-up at start takes it too,
// so that it never removes what a running update is making. Held until `parent` closes.
// False when `wait` is false and someone else holds it, or when the file system cannot lock.
bool lock_application_parent(const platform::FileHandle& parent, bool wait);

// Beside the application folder, what interrupted updates and checks left (`.NAME.update-*`,
// `.NAME.probe-*`) and the folder an update replaced, once the new version runs. Nothing is
// removed while an update or a check holds the lock. Returns the names removed.
std::vector<std::string> remove_update_leftovers(const ApplicationFolder& folder);

}  // namespace morvek::shell
