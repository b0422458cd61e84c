/*
 * Filters log lines by target and passes the survivors, already laid out as text, to one
 * process-wide spdlog logger. A line meets the target limits first and the sinks second, each
 * behind its own mutex; the first lock is released before the second is taken, so the two never
 * nest. Logger and limits are created on first use, so logging needs no setup call.
 */
#include "base/log.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/stdout_sinks.h>

namespace morva::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_logger() {
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto logger = std::make_shared<spdlog::logger>("morva", out);
  // The bare message is enough, since write() has already put level, target and source into the
  // text.
  logger->set_pattern("%v");
  // Applies on top of the target limits: a Trace record that target_enabled() lets through still
  // stops here.
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::warn);
  return logger;
}

// The logger and its state are never destroyed: a thread that outlives
// main (the language proxy's is detached) may still log while the process
// exits.
std::mutex& sinks_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Per-target minimum levels, by target prefix.
struct TargetLevels {
  std::mutex mutex;
  std::map<std::string, Level, std::less<>> minimum;
};

TargetLevels& target_levels() {
  static auto* levels = new TargetLevels;
  return *levels;
}

// `prefix` is `target` or one of its parent module paths.
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  // The "::" test keeps matches to whole path segments, so "a::b" does not cover "a::bc".
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

void set_target_min_level(std::string_view target_prefix, Level minimum) {
  TargetLevels& levels = target_levels();
  std::lock_guard lock(levels.mutex);
  levels.minimum.insert_or_assign(std::string(target_prefix), minimum);
}

bool target_enabled(std::string_view target, Level level) {
  TargetLevels& levels = target_levels();
  std::lock_guard lock(levels.mutex);
  size_t best_length = 0;
  const Level* best = nullptr;
  for (const auto& [prefix, minimum] : levels.minimum) {
    // With "a" at Error and "a::b" at Debug, target "a::b::c" takes Debug, so Info passes (2 <=
    // 3).
    if (covers(prefix, target) && (!best || prefix.size() > best_length)) {
      best = &minimum;
      best_length = prefix.size();
    }
  }
  // Levels are ordered from the most severe (Error) to the least (Trace).
  return !best || static_cast<int>(level) <= static_cast<int>(*best);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

spdlog::logger& logger() {
  static auto* instance = new std::shared_ptr<spdlog::logger>(make_logger());
  return **instance;
}

void add_sink(spdlog::sink_ptr sink) {
  std::lock_guard lock(sinks_mutex());
  // The pattern set in make_logger() reached just the sinks present then.
  sink->set_pattern("%v");
  logger().sinks().push_back(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) {
  std::lock_guard lock(sinks_mutex());
  auto& sinks = logger().sinks();
  // Compares pointers: a sink added twice loses both entries, an unknown one changes nothing.
  std::erase(sinks, sink);
}

void write(Level level, std::string_view target, const char* file, int line, std::string_view message) {
  if (!target_enabled(target, level)) return;
  const std::string_view source = file ? std::string_view(file) : std::string_view("?");
  // log() walks the sink list that add_sink() and remove_sink() change under this mutex.
  std::lock_guard lock(sinks_mutex());
  logger().log(to_spdlog(level), "[{}] [{}] [{}:{}] {}", level_name(level), target, source, file ? line : 0, message);
}

}  // namespace morva::log
