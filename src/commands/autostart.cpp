/*
 * Reads and switches start at sign-in through the app's autostart facility, and turns a missing
 * facility or its error text into an internal error that begins with "autostart: ".
 */
#include "src/commands/autostart.hpp"

#include <fmt/format.h>

namespace morva {
namespace {

AppError facility_missing(std::string_view what) { return AppError::internal(fmt::format("{}: unavailable", what)); }

}  // namespace

Expected<bool, AppError> get_autostart(AppHandle& app) {
  // Must come before the facility is dereferenced below.
  if (!app.autostart) return std::unexpected(facility_missing("autostart"));
  auto enabled = app.autostart->is_enabled();
  if (!enabled) return std::unexpected(AppError::internal(fmt::format("autostart: {}", enabled.error())));
  return *enabled;
}

Expected<void, AppError> set_autostart(AppHandle& app, bool enabled) {
  if (!app.autostart) return std::unexpected(facility_missing("autostart"));
  // Both branches give one result type, so a single check covers enabling and disabling.
  auto done = enabled ? app.autostart->enable() : app.autostart->disable();
  if (!done) return std::unexpected(AppError::internal(fmt::format("autostart: {}", done.error())));
  return {};
}

}  // namespace morva
