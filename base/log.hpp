#pragma once
// Log lines of the whole program: "[LEVEL] [target] [file:line] message".
// Targets are the module paths the system uses, for example
// "morva_app_manager_lib::app::settings_store".
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <spdlog/logger.h>

namespace morva::log {

enum class Level { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// The process logger. It writes to standard output until more sinks are
// added (the log file, a test's capture).
spdlog::logger& logger();
void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);

// Lines of `target_prefix` (the target itself and the targets below it,
// "a::b" covers "a::b::c") are written only at `minimum` or more severe; the
// longest matching prefix decides. Every other target writes every level.
// Trace lifts the limit again.
void set_target_min_level(std::string_view target_prefix, Level minimum);
// Whether a line of `target` at `level` is written.
bool target_enabled(std::string_view target, Level level);

void write(Level level, std::string_view target, const char* file, int line, std::string_view message);

}  // namespace morva::log

// The level is checked first: a line that is not written formats nothing.
#define MORVA_LOG(level, target, ...)                                                                \
  do {                                                                                               \
    const auto& morva_log_target_ = (target);                                                        \
    if (::morva::log::target_enabled(morva_log_target_, level))                                      \
      ::morva::log::write(level, morva_log_target_, __FILE__, __LINE__, ::fmt::format(__VA_ARGS__)); \
  } while (false)
#define LOG_ERROR(target, ...) MORVA_LOG(::morva::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) MORVA_LOG(::morva::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) MORVA_LOG(::morva::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) MORVA_LOG(::morva::log::Level::Debug, target, __VA_ARGS__)
