#pragma once
// A run over many documents would pass a command line longer than the system takes, so its
// "--doc-id" pairs move into a list file that the script reads instead ("--doc-id-file").
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace morvek {

// The list file is written from this many ids on, or from this size of the whole argument
// list on (each argument counted with its bytes and this overhead).
inline constexpr std::size_t doc_id_file_min_ids = 50;
inline constexpr std::size_t doc_id_file_min_args_bytes = 12000;
inline constexpr std::size_t doc_id_arg_overhead_bytes = 3;

struct DocIdRewrite {
  std::vector<std::string> args;
  std::optional<std::filesystem::path> file;  // written only when the thresholds are met
};

// Below the thresholds `args` comes back unchanged; above them the ids go to
// "{stem}-doc-ids-{millis}-{hex}.json" in `tmp_dir` and the arguments end with
// "--doc-id-file" and its path. Failures are the system's text of making the folder, or the
// atomic write's text.
Result<DocIdRewrite> move_doc_ids_to_file(std::vector<std::string> args, std::string_view command,
                                          const std::filesystem::path& tmp_dir);

// The script's file stem from the text after the command's last ':', every leading "export_"
// removed; "provider" when there is no stem.
std::string doc_id_file_stem(std::string_view command);

}  // namespace morvek
