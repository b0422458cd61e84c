#pragma once
// Test support: a private temporary folder per test, environment overrides
// that are undone at the end of the test, and captured log lines.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/sink.h>

namespace morva::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets or clears environment variables; the previous values come back when
// it is destroyed.
class EnvOverride {
 public:
  EnvOverride() = default;
  ~EnvOverride();
  EnvOverride& set(const std::string& name, const std::string& value);
  EnvOverride& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

// An isolated home for the manager: its own HOME, data folder (through the
// packaged smoke variables), MORVA_HOME and temporary folder.
class IsolatedHome {
 public:
  IsolatedHome();
  const std::filesystem::path& root() const { return scratch_.path(); }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& temp() const { return temp_; }
  EnvOverride& env() { return env_; }

 private:
  ScratchDir scratch_;
  EnvOverride env_;
  std::filesystem::path home_, temp_, data_dir_;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& fragment) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace morva::testing
