/*
 * Builds and takes down what surrounds a test: a uniquely named folder, process-wide environment
 * variables and an in-memory log sink. Each is tied to an object's lifetime, so a constructor or
 * setter makes the change and the destructor reverts it. IsolatedHome joins the first two,
 * creating its folders before it points the variables at them.
 */
#include "tests/support/scratch.hpp"

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <spdlog/sinks/base_sink.h>

#include "base/log.hpp"

namespace morva::testing {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("MORVA_TEST_TMP");
  std::filesystem::path root = base && *base ? base : "/tmp";
  std::random_device rd;
  // The process id separates test programs running at once, the counter separates folders within
  // one program, and the random number covers a reused process id.
  path_ =
      root / ("morva-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
  // Resolves symbolic links, which needs the folder to exist already; paths that a program under
  // test has resolved then still compare equal.
  path_ = std::filesystem::canonical(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder. The error_code forms keep this destructor
  // from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

EnvOverride::~EnvOverride() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void EnvOverride::remember(const std::string& name) {
  // Only the first change is remembered: after HOME is set to "a" and then "b", the value from
  // before "a" comes back.
  if (saved_.contains(name)) return;
  const char* old = std::getenv(name.c_str());
  // No value means the variable was not set, so the destructor unsets it instead of leaving it
  // empty.
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

EnvOverride& EnvOverride::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

EnvOverride& EnvOverride::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
  return *this;
}

// The members' order matters: env_ is destroyed before scratch_, so the variables are restored
// before their folders vanish.
IsolatedHome::IsolatedHome() {
  home_ = scratch_.path() / "home";
  temp_ = scratch_.path() / "tmp";
  data_dir_ = temp_ / "morva-app-manager-smoke-test";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(data_dir_);
  env_.set("HOME", home_.string())
      .set("TMPDIR", temp_.string())
      .set("JXO_PACKAGED_SMOKE_RUN", "test")
      .set("JXO_PACKAGED_SMOKE_DATA_DIR", data_dir_.string())
      .set("MORVA_HOME", (home_ / ".morva").string())
      .unset("XDG_CONFIG_HOME")
      .unset("XDG_DATA_HOME");
}

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
  std::vector<std::string> snapshot() {
    // spdlog's base_sink holds this same mutex while it calls sink_it_, so a copy never overlaps
    // an append.
    std::lock_guard lock(mutex_);
    return lines;
  }
  std::vector<std::string> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The payload is only a view into the message, so it is copied. It is the bare text, without
    // time or level.
    lines.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
LogCapture::~LogCapture() { log::remove_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->snapshot(); }

bool LogCapture::contains(const std::string& fragment) const {
  for (const auto& line : lines())
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace morva::testing
