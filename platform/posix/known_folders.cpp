/*
 * Finds the user's base folders from environment variables, with fixed fallbacks. The config, data
 * and cache lookups try their XDG variable first and then a folder below the home directory. These
 * functions only build paths; they create nothing.
 */
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

namespace morva::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::filesystem::path p(value);
  // A relative value counts as unset, so the caller moves on to its fallback.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_env("HOME")) return home;
  // The password database answers when HOME is unset, empty or relative.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_dir() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> local_cache_dir() {
  if (auto dir = absolute_env("XDG_CACHE_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (const char* value = std::getenv("TMPDIR"); value && *value) return value;
  return "/tmp";
}

std::filesystem::path user_temp_dir(std::string_view name) {
  // The effective user id keeps users apart in a shared folder: "app" for uid 1000 becomes
  // "/tmp/app-1000" when TMPDIR is unset.
  return temp_dir() / (std::string(name) + "-" + std::to_string(geteuid()));
}

}  // namespace morva::platform
