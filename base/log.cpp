#include "base/log.hpp"

#include <mutex>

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
  logger->set_pattern("%v");
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::warn);
  return logger;
}

std::mutex& sinks_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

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
  static std::shared_ptr<spdlog::logger> instance = make_logger();
  return *instance;
}

void add_sink(spdlog::sink_ptr sink) {
  std::lock_guard lock(sinks_mutex());
  sink->set_pattern("%v");
  logger().sinks().push_back(std::move(sink));
}

void remove_sink(const spdlog::sink_ptr& sink) {
  std::lock_guard lock(sinks_mutex());
  auto& sinks = logger().sinks();
  std::erase(sinks, sink);
}

void write(Level level, std::string_view target, const char* file, int line, std::string_view message) {
  const std::string_view source = file ? std::string_view(file) : std::string_view("?");
  std::lock_guard lock(sinks_mutex());
  logger().log(to_spdlog(level), "[{}] [{}] [{}:{}] {}", level_name(level), target, source,
               file ? line : 0, message);
}

}  // namespace morva::log
