#pragma once
// Listing a plugin folder that is about to be trusted, and comparing the listing with the
// files the folder must hold. The walk refuses every link, every path that leads outside and
// every name that is not UTF-8; messages carry the caller's label ("已安装插件 {id}@{version}",
// "内置插件"). Nothing on disk is changed.
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

namespace morvek {

struct PluginFileListing {
  std::filesystem::path root;  // the walked folder's canonical path
  std::set<std::string> files;  // POSIX relative paths of everything that is not a folder
  std::set<std::string> dirs;   // POSIX relative paths of every sub-folder
};

// `dir` must lie below `base`, reached without a link.
Result<PluginFileListing> collect_plugin_files(const std::filesystem::path& base,
                                               const std::filesystem::path& dir, std::string_view label);

// The first extra file, missing file, extra folder or missing folder, in that order, each
// time the smallest path. The expected folders are the ancestors of the expected files.
Status compare_plugin_files(const PluginFileListing& listing, const std::set<std::string>& expected,
                            std::string_view label);

}  // namespace morvek
