#include "plugins/package_file.h"

#include <string_view>

#include "platform/file_handle.h"
#include "platform/file_info.h"

namespace morvek {

Result<std::string> read_package_file(const std::filesystem::path& path, std::uint64_t limit_bytes) {
  constexpr std::string_view missing = "插件包文件不存在";
  constexpr std::string_view too_large = "插件包超过 128 MiB 大小限制";
  // Checked through the descriptor that is read: an entry swapped for a FIFO after a check
  // by name would hold the thread until a writer came.
  auto file = platform::open_for_reading(path);
  if (!file) return fail(std::string(missing));
  const auto status = platform::status_of(*file);
  if (!status) return fail(status.error());
  if (status->kind != platform::FileKind::regular) return fail(std::string(missing));
  if (status->size_bytes > limit_bytes) return fail(std::string(too_large));
  std::string bytes = MORVEK_TRY(platform::read_up_to(*file, limit_bytes + 1, status->size_bytes));
  if (bytes.size() > limit_bytes) return fail(std::string(too_large));
  return bytes;
}

}  // namespace morvek
