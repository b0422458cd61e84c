#pragma once
// Fixtures of the engine's tests: a watch clock that tests drive, an
// app.asar writer and an MSIX (zip) package builder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zip.h>

#include "engines/win/process.hpp"

namespace morva_win_engine::testing {

// Every pass advances the clock by `step` and blocks for a millisecond of
// real time, so limits of minutes run in moments against real children.
// While `hold` answers true the clock stands still (for waiting on a real
// peer to get ready).
class ManualClock final : public WatchClock {
 public:
  explicit ManualClock(std::chrono::milliseconds step, std::function<bool()> hold = {})
      : step_(step), hold_(std::move(hold)) {}

  std::chrono::steady_clock::time_point now() override { return now_; }
  std::chrono::milliseconds pass_wait(std::chrono::milliseconds) override {
    ++passes_;
    if (!hold_ || !hold_()) now_ += step_;
    return std::chrono::milliseconds(1);
  }
  int passes() const { return passes_; }

 private:
  std::chrono::steady_clock::time_point now_{};
  std::chrono::milliseconds step_;
  std::function<bool()> hold_;
  int passes_ = 0;
};

// ---- app.asar ------------------------------------------------------------------

inline std::string le32(uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

// An archive whose header JSON names package.json at offset 0 with the
// given size; the contents follow the header.
struct Asar {
  std::string header_json;
  std::string contents;
  // The archive's own layout: a size pickle (first word 4, header size in
  // the second) or the header size as the first word.
  bool pickled = true;
  // Overrides the header size written (to make it lie).
  std::optional<uint32_t> declared_size;

  static Asar with_package_json(const std::string& package_json) {
    Asar asar;
    asar.header_json = R"({"files":{"package.json":{"size":)" + std::to_string(package_json.size()) +
                       R"(,"offset":"0"},"main.js":{"size":1,"offset":")" + std::to_string(package_json.size()) +
                       R"("}}})";
    asar.contents = package_json + "x";
    return asar;
  }

  std::string bytes() const {
    // Inside the header the JSON is preceded by the archive's length words.
    std::string header = le32(static_cast<uint32_t>(header_json.size() + 4)) +
                         le32(static_cast<uint32_t>(header_json.size())) + header_json;
    while (header.size() % 4) header += '\0';
    const uint32_t size = declared_size.value_or(static_cast<uint32_t>(header.size()));
    if (pickled) return le32(4) + le32(size) + header + contents;
    return le32(size) + header + contents;
  }
};

inline std::string package_json(const std::string& name, const std::string& version) {
  return R"({"name":")" + name + R"(","version":")" + version + R"(","main":"main.js"})";
}

// ---- MSIX packages -------------------------------------------------------------

// Writes a zip archive with the given entries (name, bytes) in order.
inline void write_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const auto& [name, bytes] : entries) {
    // zip_close reads the buffers, so they must outlive this loop.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0)
      throw std::runtime_error("zip_file_add failed");
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

inline std::string appx_manifest(const std::string& identity_attributes, const std::string& extra = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10">
  <Identity )" +
         identity_attributes + R"( />
  <Dependencies>
    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.17763.0" MaxVersionTested="10.0.22621.0" />
  </Dependencies>)" +
         extra + R"(
</Package>
)";
}

inline std::string morva_identity(const std::string& version = "1.4.2.0", const std::string& arch = "x64") {
  return R"(Name="Tavren.Morva" Publisher="CN=00000000-0000-0000-0000-000000000000" Version=")" + version +
         R"(" ProcessorArchitecture=")" + arch + R"(")";
}

}  // namespace morva_win_engine::testing
