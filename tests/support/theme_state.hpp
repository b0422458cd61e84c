#pragma once
// Test support for the theme commands: a theme's morvaTheme section made in
// code, and a native transaction's folder left on disk in a given phase.
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "src/app/theme/native_tx.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

// A morvaTheme section with code theme ids: `appearance`, the dark
// variant's `accent`, and the light variant's ink on white (its contrast
// decides whether the section is valid).
inline json::Json morva_theme_section(const std::string& appearance = "dark", const std::string& accent = "#3366cc",
                                      const std::string& light_ink = "#111111") {
  const auto variant = [&](const std::string& ink, const std::string& surface) {
    return json::Json{{"accent", accent},
                      {"contrast", 60},
                      {"fonts", {{"code", nullptr}, {"ui", nullptr}}},
                      {"ink", ink},
                      {"opaqueWindows", false},
                      {"semanticColors", {{"diffAdded", "#00aa00"}, {"diffRemoved", "#aa0000"}, {"skill", "#5500aa"}}},
                      {"surface", surface}};
  };
  return json::Json{{"appearanceTheme", appearance},
                    {"dark", variant("#eeeeee", "#101010")},
                    {"light", variant(light_ink, "#ffffff")},
                    {"codeThemeIds", {{"dark", "dark-plus"}, {"light", "light-plus"}}}};
}

// The folder "tx-<id>" in `root` with an "apply" journal in `phase` and an
// empty preimage; the folder.
inline std::filesystem::path write_theme_tx(const std::filesystem::path& root, const std::string& id,
                                            morva_theme_engine::TxPhase phase) {
  morva_theme_engine::Journal journal;
  journal.tx_id = id;
  journal.operation = "apply";
  journal.phase = phase;
  journal.started_at = "unix:1";
  journal.preimage_sha256 = std::string(64, '0');
  const std::filesystem::path dir = root / ("tx-" + id);
  write_file(dir / "journal.json", serialize_theme_journal(journal));
  write_file(dir / "config.preimage.toml", "");
  return dir;
}

}  // namespace morva::testing
