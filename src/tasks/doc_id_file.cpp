/*
 * Shortens a long command line by moving its document ids into a JSON list file. The arguments are
 * measured and split into ids and the rest; below both thresholds the original list is handed
 * back. Otherwise the file is written first and its path appended after, so returned arguments
 * never name a file whose write failed.
 */
#include "tasks/doc_id_file.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/protected_storage.h"
#include "util/text.h"

namespace morvek {
namespace {

constexpr std::string_view doc_id_flag = "--doc-id";
constexpr std::string_view doc_id_file_flag = "--doc-id-file";
constexpr std::string_view stem_prefix = "export_";

// Six hexadecimal digits, as many as the name takes from the head of a random UUID.
Result<std::string> random_name_part() {
  const std::string bytes = MORVEK_TRY(platform::random_bytes(3));
  std::string hex;
  // The cast stops a byte such as 0xff from being widened as a negative number, and the padding
  // keeps 0x0a as "0a".
  for (const char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return hex;
}

}  // namespace

std::string doc_id_file_stem(std::string_view command) {
  // For "tasks:export_docs.py" the script is "export_docs.py", its stem "export_docs" and the
  // result "docs".
  const std::size_t colon = command.rfind(':');
  const std::string_view script = colon == std::string_view::npos ? command : command.substr(colon + 1);
  std::string stem = std::filesystem::path(script).stem().native();
  if (stem.empty() || !is_valid_utf8(stem)) return "provider";
  std::string_view rest = stem;
  while (rest.starts_with(stem_prefix)) rest.remove_prefix(stem_prefix.size());
  return std::string(rest);
}

Result<DocIdRewrite> move_doc_ids_to_file(std::vector<std::string> args, std::string_view command,
                                          const std::filesystem::path& tmp_dir) {
  std::size_t args_bytes = 0;
  for (const auto& arg : args) args_bytes += arg.size() + doc_id_arg_overhead_bytes;

  std::vector<std::string> remaining;
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A flag in last place has no value to take, so it stays among the remaining arguments.
    if (args[i] == doc_id_flag && i + 1 < args.size()) {
      ids.push_back(args[++i]);
      continue;
    }
    remaining.push_back(args[i]);
  }
  // Either threshold is enough. With 250-byte ids a pair counts 8+3+250+3 = 264, so 49 pairs make
  // 12936 and go to a file although they are fewer than 50. Without ids, length alone changes
  // nothing.
  if (ids.empty() || (ids.size() < doc_id_file_min_ids && args_bytes < doc_id_file_min_args_bytes))
    return DocIdRewrite{std::move(args), std::nullopt};

  MORVEK_CHECK(platform::create_dir_all(tmp_dir));
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The random part keeps names apart when two runs start in the same millisecond.
  const std::filesystem::path file =
      tmp_dir / fmt::format("{}-doc-ids-{}-{}.json", doc_id_file_stem(command), millis, MORVEK_TRY(random_name_part()));
  MORVEK_CHECK(write_json_atomic(file, Json{{"docIds", ids}}));
  remaining.emplace_back(doc_id_file_flag);
  remaining.push_back(file.native());
  return DocIdRewrite{std::move(remaining), file};
}

}  // namespace morvek
