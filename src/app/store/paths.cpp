/*
 * Resolves folder paths from environment variables and the platform's known folders.
 * packaged_smoke_data_dir first decides which of three smoke states holds, and both the data
 * folder and the staging root branch on that answer: a valid run keeps everything in its own
 * folder, an invalid one gets no data folder and a staging path named after the process, and an
 * unset one gets the ordinary per-user places. staging_root_chain turns the same decision into an
 * ordered list, which create_staging_root and existing_staging_root walk from the outer folder to
 * the inner one. morva_home does not depend on the smoke state.
 */
#include "src/app/store/paths.hpp"

#include <cstdlib>
#include <vector>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/known_folders.hpp"
#include "platform/processes.hpp"

namespace morva::paths {
namespace {

constexpr std::string_view kSmokeRunVar = "JXO_PACKAGED_SMOKE_RUN";
constexpr std::string_view kSmokeDirVar = "JXO_PACKAGED_SMOKE_DATA_DIR";
constexpr std::string_view kSmokePrefix = "morva-app-manager-smoke-";
constexpr std::string_view kInvalidSmokePrefix = "morva-app-manager-smoke-invalid-";
constexpr std::string_view kUserTempName = "morva-app-manager";
constexpr size_t kMaxRunIdLength = 64;

// A variable that is set but empty comes back as an empty text, not as none, so it still counts as
// present in the smoke checks. The value is copied because the pointer from getenv can become
// invalid when the environment changes.
std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// The id becomes the end of a folder name, so separators and dots are kept out: "a-1_B" passes,
// while "a/b", ".." and an id of 65 characters fail.
bool is_valid_run_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxRunIdLength) return false;
  for (char c : id) {
    const bool ok = text::is_ascii_alnum(c) || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == std::filesystem::path::preferred_separator; }

// "/tmp/x/" and "/tmp/x//" name the folder "/tmp/x"; "/" stays "/".
std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && is_separator(text.back())) text.pop_back();
  return text;
}

// The project data folder: roaming application data, organisation, application, "data".
std::optional<std::filesystem::path> normal_data_dir() {
  auto roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / "fennick" / "morvaappmanager" / "data";
}

// The state is passed in so that a caller that has already read it gets a path from that same
// reading. For an invalid run in process 4321 the path ends in
// "morva-app-manager-smoke-invalid-4321/staging", apart from the normal staging folder.
std::filesystem::path staging_dir_for(const PackagedSmokeRun& smoke) {
  if (const auto* valid = std::get_if<SmokeValid>(&smoke)) return valid->data_dir / "staging";
  const std::filesystem::path own = platform::user_temp_dir(kUserTempName);
  if (std::holds_alternative<SmokeInvalid>(smoke))
    return own / (std::string(kInvalidSmokePrefix) + std::to_string(platform::current_pid())) / "staging";
  return own / "staging";
}

}  // namespace

PackagedSmokeRun packaged_smoke_data_dir() {
  const auto run_id = env(kSmokeRunVar);
  const auto data_dir = env(kSmokeDirVar);
  if (!run_id && !data_dir) return SmokeNotSet{};
  // One variable without the other is invalid, not unset, so a half-configured run does not fall
  // back to the normal data folder.
  if (!run_id || !data_dir) return SmokeInvalid{};
  if (!is_valid_run_id(*run_id)) return SmokeInvalid{};

  // Trailing separators must go first: the filename of "x/" is empty and would fail the name
  // comparison below. With run id "r1" the last component has to be "morva-app-manager-smoke-r1".
  const std::filesystem::path dir(without_trailing_separators(*data_dir));
  const std::string expected_name = std::string(kSmokePrefix) + *run_id;
  if (!dir.is_absolute() || dir.filename().string() != expected_name) return SmokeInvalid{};
  // The folder itself must be a real directory, never a link to one.
  if (!platform::is_plain_directory(dir)) return SmokeInvalid{};

  // Both sides are made canonical because the temporary folder may itself be reached through a
  // link; comparing the paths as given could then reject a correct folder.
  const auto temp = platform::canonical(platform::temp_dir());
  const auto canonical_dir = platform::canonical(dir);
  if (!temp || !canonical_dir) return SmokeInvalid{};
  // A root path is its own parent, so it is ruled out before the parent is compared.
  if (!canonical_dir->has_parent_path() || *canonical_dir == canonical_dir->root_path()) return SmokeInvalid{};
  if (canonical_dir->parent_path() != *temp) return SmokeInvalid{};
  return SmokeValid{*run_id, *canonical_dir};
}

std::optional<std::filesystem::path> app_data_dir() {
  const PackagedSmokeRun smoke = packaged_smoke_data_dir();
  if (const auto* valid = std::get_if<SmokeValid>(&smoke)) return valid->data_dir;
  // An invalid run gets no folder instead of the normal one, which keeps a misconfigured smoke run
  // out of the user's real state.
  if (std::holds_alternative<SmokeInvalid>(smoke)) return std::nullopt;
  return normal_data_dir();
}

std::filesystem::path user_temp_dir() { return platform::user_temp_dir(kUserTempName); }

std::filesystem::path staging_dir() { return staging_dir_for(packaged_smoke_data_dir()); }

namespace {

// The folders the staging root is checked through, the root last. Only the
// last folder of a path is checked, so this user's own folder comes first;
// below it nobody else can plant anything.
std::vector<std::filesystem::path> staging_root_chain() {
  // The state is read once, so both entries of the chain follow from the same decision.
  const PackagedSmokeRun smoke = packaged_smoke_data_dir();
  std::vector<std::filesystem::path> chain;
  if (!std::holds_alternative<SmokeValid>(smoke)) chain.push_back(user_temp_dir());
  chain.push_back(staging_dir_for(smoke));
  return chain;
}

}  // namespace

Expected<std::filesystem::path, std::string> create_staging_root() {
  const std::vector<std::filesystem::path> chain = staging_root_chain();
  // TRY leaves at the first failure, so a refused outer folder stops the loop before the staging
  // root inside it is made. The chain holds at least the staging root, which keeps back() valid.
  for (const auto& folder : chain) TRY(platform::create_private_dirs(folder));
  return chain.back();
}

Expected<std::optional<std::filesystem::path>, std::string> existing_staging_root() {
  const std::vector<std::filesystem::path> chain = staging_root_chain();
  for (const auto& folder : chain) {
    // Not followed: a link in the folder's place is there, and refused.
    std::error_code ec;
    // Only a definite "not found" counts as absent. Any other status error gives a different type
    // and goes on to create_private_dirs, which decides.
    if (std::filesystem::symlink_status(folder, ec).type() == std::filesystem::file_type::not_found)
      return std::optional<std::filesystem::path>();
    // On a folder that is there this only checks it (and closes it to others).
    TRY(platform::create_private_dirs(folder));
  }
  return std::optional<std::filesystem::path>(chain.back());
}

// A relative home would change with the working directory, so it is skipped with a warning. An
// empty MORVA_HOME is not absolute either and takes the same way to the default.
std::optional<std::filesystem::path> morva_home() {
  if (const auto value = env("MORVA_HOME")) {
    const std::filesystem::path home(*value);
    if (home.is_absolute()) return home;
    LOG_WARN(kLogTarget, "ignoring relative MORVA_HOME; expected an absolute path");
  }
  const auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".morva";
}

}  // namespace morva::paths
