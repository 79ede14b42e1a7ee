#pragma once
// The application's self-updater: reads the update manifest at the configured address, offers
// a newer version, and installs it by replacing the whole application folder with the signed
// archive of the new one. Created afresh for every use from the configuration.
//
// The manifest is not signed. An offer is trusted only through the minisign signature of its
// archive, whose trusted comment names the version and platform; these must equal the
// offer's and the version marker inside the archive, so an older signed archive can never
// be offered again as something newer.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/repository.h"
#include "security/minisign.h"
#include "util/result.h"

namespace morvek::shell {

// The platform name of update archives built for this system.
inline constexpr std::string_view update_platform = "linux-x86_64";

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // exactly one: the manifest `latest.json`
  std::string pubkey;                  // Base64 of a minisign public-key file
  std::string current_version;
  // The folder to replace; none: the running executable's folder.
  std::optional<std::filesystem::path> application_dir;
  RepositoryConfig repository;
  // A package download that receives nothing for this long fails.
  std::chrono::seconds package_stall_timeout{30};
  // The unpacked new version has this long to say, in its probe, that it starts.
  std::chrono::seconds probe_timeout{30};
};

struct UpdateOffer {
  std::string version;
  // The manifest's `pub_date` written as "2026-03-01 8:15:30.0 +00:00:00".
  std::optional<std::string> published_at;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // Base64 of the minisign signature file
};

// Called for every piece of the download: its length and the length the server declared.
using UpdateChunkCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
// The last word before the application folder is replaced; false discards the download.
using UpdateCommitGate = std::function<bool()>;

struct InstallOutcome {
  bool committed = false;
  std::filesystem::path executable;  // the new executable, by its path in the application folder
};

class Updater {
 public:
  static Result<Updater> create(UpdaterConfig config);

  // A newer version, none, or why the manifest could not be read.
  Result<std::optional<UpdateOffer>> check() const;

  // Whether an offer could be installed here; the reason when not.
  Status installable() const;

  // Downloads, verifies, unpacks beside the application folder and swaps it in. Nothing in
  // the application folder changes unless `gate` agreed and the outcome is committed.
  Result<InstallOutcome> download_and_install(const UpdateOffer& offer, const UpdateChunkCallback& on_chunk,
                                              const UpdateCommitGate& gate) const;

 private:
  Updater(UpdaterConfig config, MinisignPublicKey key) : config_(std::move(config)), key_(std::move(key)) {}
  UpdaterConfig config_;
  MinisignPublicKey key_;
};

// Before the new version takes the old one's place, its executable is run once with this one
// argument. The process entry of a version that loads answers with update_probe_word as one
// line on its standard output and ends, without the single-instance guard, a window or any
// file; whatever else happens (the loader refuses it, it exits or crashes first, it says
// nothing in time) keeps the update out and the running version in place.
inline constexpr std::string_view update_probe_argument = "--morvek-update-probe";
inline constexpr std::string_view update_probe_word = "morvek-update-probe: up";

// Set for a version that an update's restart put back in place of a new one it could not
// start: why it could not.
inline constexpr const char* update_failure_variable = "MORVEK_UPDATE_FAILURE";

// Replaces this process by the executable an update installed in the application folder,
// with `args` (the first is replaced by the executable's path). When it cannot be started, the
// folder the update replaced is put back and its executable started in its place, with
// update_failure_variable telling why. Returns only when neither could be started: why.
std::string exec_installed_update(const std::filesystem::path& executable, std::vector<std::string> args);

// Run at start: the folder that an update replaced (once the new version runs) and the folders
// that an interrupted update or check left beside the application folder are removed, unless
// an update is running.
void remove_update_leftovers(const std::optional<std::filesystem::path>& application_dir);

}  // namespace morvek::shell
