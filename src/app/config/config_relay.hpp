#pragma once
// The image-generation relay: its key, model and base URL in
// imagegen-relay.json beside config.toml, and the skill files in the home's
// skills folder that the managed app's agent runs against it (the relay
// skill with its two scripts, three e-commerce skills with their generator
// script and prompt templates). The skill files are kept fresh while a key
// is saved: a file whose bytes differ from the program's is replaced (its
// previous text kept as "<file>.bak"), an equal one is left untouched.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_view.hpp"
#include "src/core/errors.hpp"

namespace morva {

// One skill file as the program holds it: its path below the skills folder
// and its bytes.
struct SkillFile {
  std::string_view path;
  std::string_view bytes;
};

// Every skill file in the order they are installed: the relay skill
// (SKILL.md, imagegen_relay.py, imagegen_relay.ps1), the SKILL.md of
// ecom-single-image, ecom-five-hero-images and ecom-detail-set, the
// generator script and the 25 templates by their numbers.
std::span<const SkillFile> skill_files();

// The relay file's text: {"api_key","base_url","model"} on one line,
// compact, without a line end.
std::string render_relay_config(std::string_view api_key, std::string_view base_url, std::string_view model);

// Writes the relay file (a new one for the user alone); the text must
// parse as JSON ("独立生图配置无效：{}").
Expected<void, AppError> write_relay_config(const std::filesystem::path& path, std::string_view text);

// Installs the skill files below the folder of config.toml.
Expected<void, AppError> install_imagegen_relay_skill(const std::filesystem::path& config);

// morva_config_set_image_generation_api_key.
Expected<MorvaConfigView, AppError> save_image_generation_config(const ConfigHome& home, std::string_view api_key,
                                                                 std::string_view model, std::string_view base_url,
                                                                 bool morva_running);
// morva_config_delete_image_generation_api_key: the relay file and its
// .bak go; the skills stay.
Expected<MorvaConfigView, AppError> remove_imagegen_api_key(const ConfigHome& home, bool morva_running);

// morva_config_get: the skills refreshed while a relay key is saved, then
// the view.
Expected<MorvaConfigView, AppError> get_config_view(const ConfigHome& home, bool morva_running);

}  // namespace morva
