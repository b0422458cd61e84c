#pragma once
// Test side of the macOS program stand-ins (see main.cpp in this folder):
// points the platform layer at them, builds app bundles, disk images and
// archives they answer for, and reads back what they were run with.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/raw_zip.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

// The facts of one app bundle.
struct MacBundleFacts {
  // None leaves the key out of Info.plist; the same holds for version, short_version and
  // min_system.
  std::optional<std::string> identifier = "com.tavren.morva";
  std::optional<std::string> version = "3575";
  std::optional<std::string> short_version = "26.5";
  // Used twice by write_bundle(): as CFBundleExecutable and as the file name in Contents/MacOS.
  std::string executable = "Morva";
  // The slices lipo reports; none: lipo cannot read the executable.
  std::optional<std::string> archs = "arm64 x86_64";
  std::optional<std::string> min_system;
  // The signature: none is an unsigned bundle; a null team an ad-hoc one.
  bool signed_bundle = true;
  // Counts only for a signed bundle, like intact and gatekeeper: the three are stored in the
  // signature file, which an unsigned bundle does not get.
  std::optional<std::string> team = "7Q2KX9ZR4M";
  bool intact = true;
  std::string gatekeeper = "accepted";
  // Bytes of a resource file beside the executable.
  std::string resource = "resources of the app";
};

class MacPrograms {
 public:
  inline static const std::vector<std::string> kNames = {"PlistBuddy", "lipo",    "codesign", "spctl", "hdiutil",
                                                         "ditto",      "sw_vers", "open",     "pgrep"};

  // The state folder must not hold these links yet: create_symlink throws when the name exists, so
  // two MacPrograms cannot share one folder.
  explicit MacPrograms(std::filesystem::path state) : state_(std::move(state)) {
    std::filesystem::create_directories(state_ / "bin");
    for (const auto& name : kNames) std::filesystem::create_symlink(built::macos_programs, state_ / "bin" / name);
    env_.set("MORVA_MACOS_PROGRAMS", (state_ / "bin").string());
  }

  const std::filesystem::path& state() const { return state_; }

  // Takes one program away: starting it then fails.
  void remove(std::string_view name) { std::filesystem::remove(state_ / "bin" / name); }

  // Nothing is cleared first, so an unsigned bundle needs a fresh path: a _CodeSignature folder
  // from an earlier call would stay.
  static void write_bundle(const std::filesystem::path& app, const MacBundleFacts& facts = {}) {
    namespace fs = std::filesystem;
    fs::create_directories(app / "Contents" / "MacOS");
    fs::create_directories(app / "Contents" / "Resources");
    // Values go in without XML escaping, so a fact must not contain & or <.
    std::string plist =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        "  <key>CFBundleExecutable</key><string>" +
        facts.executable + "</string>\n";
    const auto key = [&](std::string_view name, const std::optional<std::string>& value) {
      if (value) plist += "  <key>" + std::string(name) + "</key><string>" + *value + "</string>\n";
    };
    key("CFBundleIdentifier", facts.identifier);
    key("CFBundleVersion", facts.version);
    key("CFBundleShortVersionString", facts.short_version);
    key("LSMinimumSystemVersion", facts.min_system);
    plist += "</dict>\n</plist>\n";
    write_file(app / "Contents" / "Info.plist", plist);
    // The slices stand as text on the second line, "standin-archs: arm64 x86_64" with the default
    // facts; without archs the file is just its first line.
    write_file(app / "Contents" / "MacOS" / facts.executable,
               facts.archs ? "#!/bin/false\nstandin-archs: " + *facts.archs + "\n" : std::string("#!/bin/false\n"));
    // Replaces the mode the new file got, so bundle_items() later finds 0755 here.
    fs::permissions(app / "Contents" / "MacOS" / facts.executable, fs::perms(0755));
    write_file(app / "Contents" / "Resources" / "app.asar", facts.resource);
    if (facts.signed_bundle) {
      fs::create_directories(app / "Contents" / "_CodeSignature");
      // An ad-hoc signature keeps the team key with a null value; it is the absence of the whole
      // file that marks a bundle as unsigned.
      json::Json signature{{"team", facts.team ? json::Json(*facts.team) : json::Json()},
                           {"intact", facts.intact},
                           {"gatekeeper", facts.gatekeeper}};
      write_file(app / "Contents" / "_CodeSignature" / "CodeResources", json::compact(signature));
    }
  }

  // The bundle's tree as archive entries named from its parent folder, with
  // their modes; links keep their targets.
  static std::vector<morva_win_engine::testing::ZipItem> bundle_items(const std::filesystem::path& bundle) {
    namespace fs = std::filesystem;
    std::vector<morva_win_engine::testing::ZipItem> items;
    // The path must not end in a slash: parent_path() would then give the bundle itself, and the
    // entry names would lose its folder.
    const fs::path base = bundle.parent_path();
    items.emplace_back(bundle.lexically_relative(base).string() + "/", "", kFolderMode);
    // Linked folders are not entered, and a folder comes before its content, so a parent's entry
    // precedes those of its children.
    for (auto it = fs::recursive_directory_iterator(bundle); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().lexically_relative(base).string();
      // Describes the link itself, where status() would follow it and the link would be packed as
      // its target. For other files the type bits are joined to the permissions below: 0755
      // becomes 0100755.
      const fs::file_status status = it->symlink_status();
      if (fs::is_symlink(status))
        items.emplace_back(name, fs::read_symlink(it->path()).string(), kLinkMode);
      else if (fs::is_directory(status))
        items.emplace_back(name + "/", "", kFolderMode);
      else
        items.emplace_back(name, read_file(it->path()), 0100000 | static_cast<uint32_t>(status.permissions()));
    }
    return items;
  }

  // A disk image whose volume is `volume`.
  static void write_image(const std::filesystem::path& image, const std::filesystem::path& volume) {
    // Keeps the path alone, not the content, so the volume's folder has to stay in place while the
    // image is in use.
    write_file(image, json::compact(json::Json{{"volume", volume.string()}}));
  }

  // A process running `command_line`, with its pid when it is a real one.
  void add_process(std::string_view command_line, std::optional<int> pid = std::nullopt) {
    // Earlier lines are read back and written again with the new one at the end, such as "4321
    // /bin/app" or, without a pid, "- /bin/app".
    const std::string before = exists("processes") ? read_file(state_ / "processes") : std::string();
    write_file(state_ / "processes",
               before + (pid ? std::to_string(*pid) : std::string("-")) + " " + std::string(command_line) + "\n");
  }
  std::vector<std::string> processes() const { return lines("processes"); }

  void set_product_version(std::string_view version) { write_file(state_ / "sw_vers", std::string(version) + "\n"); }
  // The file's presence is the flag. Removing a file that is not there is no error, so clearing
  // twice is fine.
  void set_detach_busy(bool busy) {
    if (busy)
      write_file(state_ / "detach-busy", "");
    else
      std::filesystem::remove(state_ / "detach-busy");
  }
  // The answer of every run of `key` ("spctl", "hdiutil detach", ...).
  void answer(std::string_view key, json::Json given) {
    // A second answer for the same key replaces the first; answers for other keys stay, since the
    // whole object is written each time.
    answers_[std::string(key)] = std::move(given);
    write_file(state_ / "answers.json", json::compact(answers_));
  }

  struct Run {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::string> updater_switch;
  };
  // Reads the log anew on every call, in file order, so a result covers what has been logged up to
  // then.
  std::vector<Run> runs() const {
    std::vector<Run> out;
    for (const auto& line : lines("received.jsonl")) {
      const auto record = json::parse(line);
      // A line that does not parse is skipped without a word and is missing from the count.
      if (!record) continue;
      Run run{(*record)["program"].get<std::string>(), (*record)["args"].get<std::vector<std::string>>(), {}};
      if ((*record)["updaterSwitch"].is_string()) run.updater_switch = (*record)["updaterSwitch"].get<std::string>();
      out.push_back(std::move(run));
    }
    return out;
  }
  std::vector<std::string> programs_run() const {
    std::vector<std::string> names;
    for (const auto& run : runs()) names.push_back(run.program);
    return names;
  }
  bool ran(std::string_view program) const {
    for (const auto& run : runs())
      if (run.program == program) return true;
    return false;
  }
  // Without the file lines() gives nothing, so runs() is empty until another run is logged.
  void forget_runs() { std::filesystem::remove(state_ / "received.jsonl"); }

 private:
  bool exists(std::string_view name) const { return std::filesystem::exists(state_ / name); }
  // Drops empty lines and keeps a last line that has no line break: "a\n\nb" gives "a" and "b". A
  // missing file counts as empty.
  std::vector<std::string> lines(std::string_view name) const {
    std::vector<std::string> out;
    if (!exists(name)) return out;
    std::string text = read_file(state_ / name), line;
    for (const char c : text) {
      if (c != '\n') {
        line.push_back(c);
      } else if (!line.empty()) {
        out.push_back(std::exchange(line, {}));
      }
    }
    if (!line.empty()) out.push_back(line);
    return out;
  }

  std::filesystem::path state_;
  EnvOverride env_;
  json::Json answers_ = json::Json::object();
};

}  // namespace morva::testing
