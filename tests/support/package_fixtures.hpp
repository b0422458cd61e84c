#pragma once
// Test support: an app.asar writer, MSIX (zip) package
// builders, and portable installs and packages whose entry executable is the
// app stand-in.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zip.h>

#include "base/json.hpp"
#include "engines/common/process.hpp"
#include "tests/support/built_paths.hpp"

namespace morva_win_engine::testing {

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

// `dependencies` goes into the Dependencies element (PackageDependency entries).
inline std::string appx_manifest(const std::string& identity_attributes, const std::string& extra = "",
                                 const std::string& dependencies = "") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10">
  <Identity )" +
         identity_attributes + R"( />
  <Dependencies>
    <TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.17763.0" MaxVersionTested="10.0.22621.0" />)" +
         dependencies + R"(
  </Dependencies>)" +
         extra + R"(
</Package>
)";
}

inline std::string morva_identity(const std::string& version = "1.4.2.0", const std::string& arch = "x64") {
  return R"(Name="Tavren.Morva" Publisher="CN=00000000-0000-0000-0000-000000000000" Version=")" + version +
         R"(" ProcessorArchitecture=")" + arch + R"(")";
}

// ---- zip entries with their Unix modes ---------------------------------------

struct ZipItem {
  ZipItem(std::string name_, std::string bytes_, std::optional<uint32_t> unix_mode_ = std::nullopt, bool store_ = false)
      : name(std::move(name_)), bytes(std::move(bytes_)), unix_mode(unix_mode_), store(store_) {}

  std::string name;
  std::string bytes;
  // Stored as made by a Unix archiver with these mode bits.
  std::optional<uint32_t> unix_mode;
  bool store = false;  // no compression
};

inline void write_zip_items(const std::filesystem::path& path, const std::vector<ZipItem>& items) {
  std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  struct Discard {
    zip_t*& archive;
    ~Discard() {
      if (archive) zip_discard(archive);
    }
  } discard{archive};
  for (const auto& item : items) {
    zip_source_t* source = zip_source_buffer(archive, item.bytes.data(), item.bytes.size(), 0);
    const zip_int64_t index = source ? zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    if (item.unix_mode && zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                           (0100000u | *item.unix_mode) << 16) != 0)
      throw std::runtime_error("zip_file_set_external_attributes failed");
    if (item.store && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)
      throw std::runtime_error("zip_set_file_compression failed");
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  archive = nullptr;
}

// ---- the managed app as the app stand-in ---------------------------------------

inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string app_standin_bytes() {
  static const std::string bytes = file_bytes(morva::testing::built::app_standin);
  return bytes;
}

// What the app stand-in does once started (see its main.cpp).
inline std::string standin_behaviour(std::optional<int> exit_code, bool ignore_term = false) {
  morva::json::Json config = morva::json::Json::object();
  if (exit_code) config["exitCode"] = *exit_code;
  if (ignore_term) config["ignoreTerm"] = true;
  return morva::json::compact(config);
}

// An AppxManifest.xml whose first Application declares `executable`.
inline std::string manifest_with_executable(const std::string& identity_attributes, const std::string& executable) {
  return appx_manifest(identity_attributes, R"(
  <Applications>
    <Application Id="App" Executable=")" + executable +
                                                R"(" EntryPoint="Windows.FullTrustApplication" />
  </Applications>)");
}

// A portable copy of the managed app in a folder: the app stand-in as its
// entry executable, resources/app.asar with its package.json, and the
// package manifest when there is one.
struct PortableFixture {
  std::string app_version = "1.4.2";
  std::string package_name = "tavren-morva-electron";
  std::optional<std::string> manifest = appx_manifest(morva_identity());
  std::string executable = "Morva.exe";
  std::string behaviour = standin_behaviour(std::nullopt);
};

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The process's working folder moved to `to` for the guard's lifetime.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~WorkingFolder() { std::filesystem::current_path(before_); }
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  std::filesystem::path before_ = std::filesystem::current_path();
};

inline void write_portable_install(const std::filesystem::path& folder, const PortableFixture& fixture = {}) {
  namespace fs = std::filesystem;
  fs::create_directories(folder / "resources");
  write_bytes(folder / "resources" / "app.asar",
              Asar::with_package_json(package_json(fixture.package_name, fixture.app_version)).bytes());
  if (fixture.manifest) write_bytes(folder / "AppxManifest.xml", *fixture.manifest);
  fs::copy_file(morva::testing::built::app_standin, folder / fixture.executable, fs::copy_options::overwrite_existing);
  write_bytes(folder / "standin.json", fixture.behaviour);
}

// An MSIX package of the managed app: AppxManifest.xml at the top and the
// app (the stand-in as its executable, its app.asar and its behaviour file)
// in `app_folder` ("" for the top).
struct PackageFixture {
  std::string identity_version = "1.4.2.0";
  std::string app_version = "1.4.2";
  std::string app_folder = "";
  std::string executable = "Morva.exe";
  // Written as the manifest's Executable when present.
  std::optional<std::string> declared;
  std::string behaviour = standin_behaviour(std::nullopt);
  std::vector<ZipItem> extra;
  // PackageDependency entries of the manifest.
  std::string dependencies;
};

inline void write_msix(const std::filesystem::path& path, const PackageFixture& fixture = {}) {
  const std::string identity = morva_identity(fixture.identity_version);
  const std::string manifest = fixture.declared ? manifest_with_executable(identity, *fixture.declared)
                                                : appx_manifest(identity, "", fixture.dependencies);
  const std::string& prefix = fixture.app_folder;
  std::vector<ZipItem> items = {
      {"AppxManifest.xml", manifest, std::nullopt, false},
      {prefix + fixture.executable, app_standin_bytes(), 0755, false},
      {prefix + "standin.json", fixture.behaviour, std::nullopt, false},
      {prefix + "resources/app.asar",
       Asar::with_package_json(package_json("tavren-morva-electron", fixture.app_version)).bytes(), std::nullopt,
       false},
  };
  items.insert(items.end(), fixture.extra.begin(), fixture.extra.end());
  write_zip_items(path, items);
}

// The maker's own layout: the app in the package's program-files folder,
// named there as the manifest's Executable. Windows unpacks a deployed
// package as it is, so the installed package's folder holds the manifest at
// its top and the app below; a portable install of the package takes the app
// folder up to its top.
inline constexpr const char* kPackagedAppFolder = "VFS/ProgramFilesX64/Morva";
inline constexpr const char* kPackagedExecutable = "VFS\\ProgramFilesX64\\Morva\\Morva.exe";

inline PackageFixture packaged_app(const std::string& identity_version, const std::string& app_version) {
  PackageFixture fixture;
  fixture.identity_version = identity_version;
  fixture.app_version = app_version;
  fixture.app_folder = std::string(kPackagedAppFolder) + "/";
  fixture.declared = kPackagedExecutable;
  return fixture;
}

// The folder of the deployed package `packaged_app` describes.
inline void write_deployed_package(const std::filesystem::path& folder, const std::string& identity_version,
                                   const std::string& app_version) {
  PortableFixture app;
  app.app_version = app_version;
  app.manifest.reset();
  write_portable_install(folder / kPackagedAppFolder, app);
  write_bytes(folder / "AppxManifest.xml",
              manifest_with_executable(morva_identity(identity_version), kPackagedExecutable));
}

// The launches the app stand-in recorded in its log, oldest first.
inline std::vector<morva::json::Json> standin_launches(const std::filesystem::path& log) {
  std::vector<morva::json::Json> out;
  std::istringstream lines(file_bytes(log));
  for (std::string line; std::getline(lines, line);)
    if (auto record = morva::json::parse(line)) out.push_back(std::move(*record));
  return out;
}

// Whether the stand-in launch recorded in `log` still runs: its pid names a
// live process (a zombie has ended) that carries this log in its
// environment. A busy machine hands an ended stand-in's pid to another
// program soon, which must be neither counted nor killed.
inline bool standin_still_runs(const morva::json::Json& launch, const std::filesystem::path& log) {
  const std::filesystem::path proc = std::filesystem::path("/proc") / std::to_string(launch["pid"].get<int>());
  const std::string stat = file_bytes(proc / "stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return false;
  const std::string entry = "MORVA_APP_STANDIN_LOG=" + log.string();
  const std::string environ = file_bytes(proc / "environ");
  for (size_t at = 0; at < environ.size();) {
    const size_t end = std::min(environ.find('\0', at), environ.size());
    if (std::string_view(environ).substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

// Kills every stand-in the log recorded that still runs, and nothing else.
inline void kill_running_standins(const std::filesystem::path& log) {
  for (const auto& launch : standin_launches(log))
    if (standin_still_runs(launch, log)) ::kill(launch["pid"].get<int>(), SIGKILL);
}

}  // namespace morva_win_engine::testing
