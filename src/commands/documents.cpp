/*
 * Handlers for the page's document commands: data files, Markdown files and trees, path dialogs,
 * opening and copying, and remote fetches. Each reads its arguments and state first, and a missing
 * one ends the command with an error; a failure of the operation itself is instead an ordinary
 * answer built by failure(). Quick operations answer on the spot, while tree listing and fetches
 * go to the blocking pool and dialogs answer from a callback. The save dialog and write_file are
 * linked through one SaveTargetGrant kept in the application's state.
 */
#include "commands/documents.h"

#include <cerrno>
#include <exception>

#include "app_state/app_config.h"
#include "app_state/app_state.h"
#include "commands/dialogs.h"
#include "documents/data_files.h"
#include "documents/external_links.h"
#include "documents/markdown_files.h"
#include "documents/markdown_tree.h"
#include "documents/remote_documents.h"
#include "documents/save_target_grant.h"
#include "util/file_url.h"
#include "util/path_fold.h"
#include "util/text.h"

namespace morvek::commands {
namespace {

Json success() { return Json{{"success", true}}; }

// Reduces an operation that yields no value to a bare success or to its error text.
Json status_answer(const Status& status) { return status ? success() : failure(status.error()); }

// The remembered save target lives as long as the application; the first handler that needs
// it registers it, and a second racing registration is dropped by the state map.
std::shared_ptr<SaveTargetGrant> save_target_grant(shell::App& app) {
  if (auto grant = app.state<SaveTargetGrant>()) return grant;
  app.manage(std::make_shared<SaveTargetGrant>());
  // Read again instead of returning the object just made: if another handler registered first,
  // both must end up with the grant that was kept, or a remembered target would be lost to the
  // later write.
  return app.state<SaveTargetGrant>();
}

// Without a registered config the built-in default repository is used, so the fetch commands need
// no config to run.
RepositoryConfig repository_of(const shell::App& app) {
  if (const auto config = app.state<AppConfig>()) return config->repository;
  return default_app_config().repository;
}

// Empty in the application; a test host's entries let a local server stand in.
std::vector<std::string> connect_to_of(const shell::App& app) {
  if (const auto config = app.state<AppConfig>()) return config->connect_to;
  return {};
}

// The dialog options as the page sent them; a missing member is null, which counts as empty.
Json dialog_options_arg(const shell::Invocation& invocation) {
  if (!invocation.args.is_object()) return nullptr;
  const auto found = invocation.args.find("options");
  return found == invocation.args.end() ? Json() : *found;
}

// Null stands both for a closed dialog and for a picked path that cannot be given as text, so the
// page sees the two alike.
Json dialog_answer(const std::optional<std::string>& picked) {
  if (!picked) return nullptr;
  const auto text = file_path_to_string(*picked);
  if (!text) return nullptr;
  return *text;
}

}  // namespace

Result<Answer> read_file(shell::App& app, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "filePath"));
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  auto content = read_data_file(path, *state);
  if (!content) return failure(content.error());
  return Json{{"success", true}, {"content", std::move(*content)}};
}

Result<Answer> write_file(shell::App& app, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "filePath"));
  const auto content = MORVEK_TRY(optional_arg<std::string>(invocation, "content"));
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  // Absent content is written as an empty string, not refused. The grant passed along is the one
  // save_file fills, which is how a target chosen in the dialog reaches this write.
  return status_answer(write_data_file(path, content.value_or(""), *state, *save_target_grant(app)));
}

Result<Answer> file_exists(shell::App& app, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "filePath"));
  const auto state = MORVEK_TRY(required_state<AppState>(app, invocation, "state"));
  // The answer is a bare boolean, without the success member that directory_exists wraps around
  // its result.
  return Json(data_file_exists(path, *state));
}

Result<Answer> directory_exists(shell::App&, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "directoryPath"));
  // The qualification is needed: inside this namespace the plain name finds the handler itself,
  // which hides the function of the same name in morvek. The same holds for the other morvek::
  // calls below. Success is true even when the folder does not exist; only "exists" tells.
  return Json{{"success", true}, {"exists", morvek::directory_exists(path)}};
}

Result<Answer> read_markdown_file(shell::App&, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "filePath"));
  auto document = morvek::read_markdown_file(path);
  if (!document) return failure(document.error());
  return Json{{"success", true},
              {"path", path_text(document->path)},
              {"content", std::move(document->content)},
              {"title", std::move(document->title)},
              {"bytes", document->bytes}};
}

Result<Answer> write_markdown_file(shell::App&, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "filePath"));
  // Content is required here, unlike in write_file, so a page that forgets it gets an error and
  // the document is left as it was.
  const auto content = MORVEK_TRY(required_arg<std::string>(invocation, "content"));
  auto saved = morvek::write_markdown_file(path, content);
  if (!saved) return failure(saved.error());
  // The path and byte count come from the save result, not from the arguments, so the page should
  // go on with the path it gets back.
  return Json{{"success", true}, {"path", path_text(saved->path)}, {"bytes", saved->bytes}};
}

Result<Answer> read_markdown_asset(shell::App&, shell::Invocation& invocation) {
  const auto markdown_path = MORVEK_TRY(required_arg<std::string>(invocation, "markdownPath"));
  const auto asset_path = MORVEK_TRY(required_arg<std::string>(invocation, "assetPath"));
  auto data_url = morvek::read_markdown_asset(markdown_path, asset_path);
  if (!data_url) return failure(data_url.error());
  return Json{{"success", true}, {"dataUrl", std::move(*data_url)}};
}

Result<Answer> list_markdown_tree(shell::App& app, shell::Invocation& invocation) {
  auto path = MORVEK_TRY(required_arg<std::string>(invocation, "directoryPath"));
  // The work can run after this handler has returned, so the closure owns the path. It holds the
  // application only by reference, and the application must therefore outlive the work.
  return answer_from_blocking_pool(app, invocation, [&app, path = std::move(path)] {
    // A page that cannot take the event misses only a progress report.
    const auto emit_progress = [&app](const TreeProgress& progress) {
      (void)app.emit("markdown-tree-progress", tree_progress_json(progress));
    };
    auto listing = morvek::list_markdown_tree(path, emit_progress);
    if (!listing) return failure(listing.error());
    // Starts as an explicit array so that a listing without entries answers [] and not null.
    Json entries = Json::array();
    for (const TreeEntry& entry : listing->entries) entries.push_back(tree_entry_json(entry));
    return Json{{"success", true},
                {"root", std::move(listing->root)},
                {"entries", std::move(entries)},
                {"truncated", listing->truncated}};
  });
}

Result<Answer> select_file(shell::App& app, shell::Invocation& invocation) {
  const auto options = select_file_options(dialog_options_arg(invocation));
  // The callback runs once the dialog closes and its return value becomes the answer; the handler
  // itself only reports that the answer comes later.
  app.pick_path_async(options, after_dialog(app, invocation, [](const std::optional<std::string>& picked) {
    return dialog_answer(picked);
  }));
  return answered_later;
}

Result<Answer> save_file(shell::App& app, shell::Invocation& invocation) {
  const auto options = save_file_options(dialog_options_arg(invocation));
  // Fetched before the dialog opens and captured by value, so the callback shares ownership of the
  // grant for as long as the dialog stays open.
  auto grant = save_target_grant(app);
  app.pick_path_async(options, after_dialog(app, invocation, [grant](const std::optional<std::string>& picked) {
    const Json answer = dialog_answer(picked);
    // What is remembered is rebuilt from the very text the page receives, so the two agree. A
    // closed dialog or a path without a text form is passed on as nullopt, not skipped.
    grant->remember(answer.is_string() ? std::optional<std::filesystem::path>(answer.get<std::string>())
                                       : std::nullopt);
    return answer;
  }));
  return answered_later;
}

Result<Answer> select_directory(shell::App& app, shell::Invocation& invocation) {
  const auto options = select_directory_options(dialog_options_arg(invocation));
  app.pick_path_async(options, after_dialog(app, invocation, [](const std::optional<std::string>& picked) {
    return dialog_answer(picked);
  }));
  return answered_later;
}

Result<Answer> open_path(shell::App& app, shell::Invocation& invocation) {
  const auto path = MORVEK_TRY(required_arg<std::string>(invocation, "targetPath"));
  // The opener would open the entry named by the text before the NUL.
  if (has_nul(path)) return failure(system_error_text(ENOENT));
  return status_answer(app.open_path(path));
}

Result<Answer> open_external(shell::App& app, shell::Invocation& invocation) {
  const auto url = MORVEK_TRY(required_arg<std::string>(invocation, "url"));
  // The check must come before the opener: a link it refuses is answered with the fixed text and
  // never reaches open_url.
  if (!is_openable_external_link(url)) return failure(std::string(external_link_refused_text));
  return status_answer(app.open_url(url));
}

Result<Answer> copy_text(shell::App& app, shell::Invocation& invocation) {
  const auto text = MORVEK_TRY(optional_arg<std::string>(invocation, "text"));
  // Absent text counts as the empty string, so the call still writes to the clipboard.
  return status_answer(app.write_clipboard(text.value_or("")));
}

Result<Answer> fetch_remote_text(shell::App& app, shell::Invocation& invocation) {
  auto url = MORVEK_TRY(required_arg<std::string>(invocation, "url"));
  // Repository and connect entries are copied while the handler runs, so the pooled work uses the
  // configuration as it was at the call and needs neither the application nor the invocation's
  // arguments.
  return answer_from_blocking_pool(app, invocation, [repository = repository_of(app), connect_to = connect_to_of(app),
                                                     url = std::move(url)] {
    auto content = morvek::fetch_remote_text(url, repository, connect_to);
    if (!content) return failure(content.error());
    return Json{{"success", true}, {"content", std::move(*content)}};
  });
}

Result<Answer> fetch_remote_image(shell::App& app, shell::Invocation& invocation) {
  auto url = MORVEK_TRY(required_arg<std::string>(invocation, "url"));
  return answer_from_blocking_pool(app, invocation, [repository = repository_of(app), connect_to = connect_to_of(app),
                                                     url = std::move(url)] {
    // Same path as the text fetch, but the result is handed to the page as a data URL under
    // "dataUrl" instead of "content".
    auto data_url = morvek::fetch_remote_image(url, repository, connect_to);
    if (!data_url) return failure(data_url.error());
    return Json{{"success", true}, {"dataUrl", std::move(*data_url)}};
  });
}

}  // namespace morvek::commands
