#pragma once
// Test support: a managed app home of its own in a scratch folder, with the
// configuration editor over it, for the editor's suites.
#include <filesystem>
#include <optional>
#include <string>

#include "src/app/config/config_editor.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

struct EditorHome {
  // `models_base`: where model lists go when no base URL is given.
  explicit EditorHome(std::string models_base = "https://default.invalid/v1")
      : editor(ConfigHome{[this] { return std::optional<std::filesystem::path>(folder); }}, std::move(models_base)) {}
  EditorHome(const EditorHome&) = delete;
  EditorHome& operator=(const EditorHome&) = delete;

  ScratchDir dir;
  std::filesystem::path folder = dir.path() / "home";
  ConfigEditor editor;

  // A file's text, or nothing when there is no file.
  std::optional<std::string> text(const std::filesystem::path& path) const {
    if (!std::filesystem::exists(path)) return std::nullopt;
    return read_file(path);
  }
};

// "saved", or the display text of the refusal.
inline std::string outcome(const Expected<MorvaConfigView, AppError>& result) {
  return result ? std::string("saved") : result.error().to_string();
}

}  // namespace morva::testing
