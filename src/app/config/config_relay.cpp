/*
 * Stores and removes the image relay's key, base URL and model, and lays out the embedded skill
 * files beside config.toml. One table, built on first use, holds each skill file's path, bytes and
 * failure texts; the public list and the installer both go through it, so they agree on order and
 * content. Saving checks the fields, writes the relay file and then installs the skills, and
 * asking for the view installs them again while a key is stored. Saving, removing and viewing each
 * finish by loading the view from disk.
 */
#include "src/app/config/config_relay.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "platform/atomic_file.hpp"
#include "platform/whole_file.hpp"
#include "src/app/config/config_auth.hpp"
#include "src/app/config/config_fields.hpp"
#include "src/app/config/skills/ecom_detail_set.hpp"
#include "src/app/config/skills/ecom_five_hero_images.hpp"
#include "src/app/config/skills/ecom_single_image.hpp"
#include "src/app/config/skills/ecom_single_image_scripts.hpp"
#include "src/app/config/skills/ecom_templates.hpp"
#include "src/app/config/skills/imagegen_relay.hpp"
#include "src/app/config/skills/imagegen_relay_ps1.hpp"
#include "src/app/config/skills/imagegen_relay_py.hpp"

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemplatesFolder = "ecom-detail-set/references/templates";

// A skill file with the words of its two failures: its folder cannot be
// made, or the file cannot be written (each with "{}" for the system's
// text).
struct SkillStep {
  std::string path;
  std::string_view bytes;
  std::string folder_failure;
  std::string write_failure;
};

// Built once, on the first call, and kept for the life of the program, so views into its strings
// stay valid.
const std::vector<SkillStep>& skill_steps() {
  static const std::vector<SkillStep> steps = [] {
    std::vector<SkillStep> out;
    const std::string relay_folder = "创建生图技能目录失败：{}";
    out.push_back(
        {"imagegen-relay/SKILL.md", skill_texts::imagegen_relay::SKILL, relay_folder, "安装生图技能说明失败：{}"});
    out.push_back({"imagegen-relay/scripts/imagegen_relay.py", skill_texts::imagegen_relay_py::imagegen_relay,
                   relay_folder, "安装生图技能脚本失败：{}"});
    out.push_back({"imagegen-relay/scripts/imagegen_relay.ps1", skill_texts::imagegen_relay_ps1::imagegen_relay,
                   relay_folder, "安装 Windows 生图技能脚本失败：{}"});
    const std::pair<std::string_view, std::string_view> ecom[] = {
        {"ecom-single-image", skill_texts::ecom_single_image::SKILL},
        {"ecom-five-hero-images", skill_texts::ecom_five_hero_images::SKILL},
        {"ecom-detail-set", skill_texts::ecom_detail_set::SKILL},
    };
    // The doubled braces come out of this first format as a plain "{}", which internal_with fills
    // later: for ecom-detail-set the stored text names that skill and still ends in "{}" for the
    // system's message.
    for (const auto& [name, text] : ecom)
      out.push_back({fmt::format("{}/SKILL.md", name), text, "创建电商技能目录失败：{}",
                     fmt::format("安装电商技能 {} 失败：{{}}", name)});
    out.push_back({"ecom-single-image/scripts/generate_image.py",
                   skill_texts::ecom_single_image_scripts::generate_image, "创建电商生成脚本目录失败：{}",
                   "安装电商生成脚本失败：{}"});
    for (const EmbeddedText& t : skill_texts::ecom_templates::all)
      out.push_back({fmt::format("{}/{}.json", kTemplatesFolder, t.name), t.text, "创建电商模板目录失败：{}",
                     fmt::format("安装电商模板 {}.json 失败：{{}}", t.name)});
    return out;
  }();
  return steps;
}

// The format is chosen at run time, so the compiler cannot check it. It must be a valid format
// string for one argument; a malformed one makes fmt throw.
AppError internal_with(const std::string& format, std::string_view os_text) {
  return AppError::internal(fmt::format(fmt::runtime(format), os_text));
}

// Whether the file holds exactly `bytes` (a longer file is not read past
// the first byte too many).
bool holds(const fs::path& path, std::string_view bytes) {
  // For a text of 100 bytes up to 101 are read, so a file that begins with the same 100 bytes and
  // goes on compares unequal. A file that cannot be read counts as different and is written anew.
  const auto current = platform::read_file_up_to(path, bytes.size() + 1);
  return current && *current == bytes;
}

}  // namespace

std::span<const SkillFile> skill_files() {
  static const std::vector<SkillFile> files = [] {
    std::vector<SkillFile> out;
    // The loop must go by reference: path becomes a view into the step's own string, and a copy
    // would be gone after each turn.
    for (const SkillStep& step : skill_steps()) out.push_back({step.path, step.bytes});
    return out;
  }();
  return files;
}

std::string render_relay_config(std::string_view api_key, std::string_view base_url, std::string_view model) {
  // Built through the JSON library, so a quote or backslash in a value is escaped instead of
  // breaking the text.
  json::Json relay = json::Json::object();
  relay["api_key"] = std::string(api_key);
  relay["base_url"] = std::string(base_url);
  relay["model"] = std::string(model);
  return json::compact(relay);
}

Expected<void, AppError> write_relay_config(const fs::path& path, std::string_view text) {
  // Checked before the file is touched, so a text that does not parse leaves the earlier relay
  // file in place.
  if (const auto parsed = json::parse(text); !parsed)
    return std::unexpected(AppError::internal(fmt::format("独立生图配置无效：{}", parsed.error())));
  platform::AtomicWriteOptions options;
  options.new_file_mode = 0600;
  if (auto written = platform::write_atomic(path, text, options); !written)
    return std::unexpected(AppError::internal(fmt::format("保存独立生图配置失败：{}", written.error().text)));
  return {};
}

Expected<void, AppError> install_imagegen_relay_skill(const fs::path& config) {
  // A bare "config.toml" has no parent path, and the skills folder could not be placed beside it.
  if (!config.has_parent_path()) return std::unexpected(AppError::internal("无法定位 Morva 配置目录"));
  const fs::path skills = config.parent_path() / "skills";
  size_t written = 0;
  // The first failure ends the run. Files written up to then stay, and the next call passes over
  // them because they already hold the right bytes.
  for (const SkillStep& step : skill_steps()) {
    // The path goes in as UTF-8 text, since a plain std::string would be read in the system's code
    // page on Windows.
    const fs::path path = skills / fs::path(std::u8string(step.path.begin(), step.path.end()));
    // An unchanged file is left as it is, so that its .bak keeps what the
    // user had before the program's text came back.
    if (holds(path, step.bytes)) continue;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(internal_with(step.folder_failure, error.message()));
    if (auto replaced = platform::write_atomic(path, step.bytes); !replaced)
      return std::unexpected(internal_with(step.write_failure, replaced.error().text));
    ++written;
  }
  // get_config_view comes through here on each call while a key is stored, so a run that changed
  // nothing is not logged.
  if (written > 0)
    LOG_INFO(kConfigLogTarget, "morva imagegen skills installed folder={} written={}", text::path_text(skills),
             written);
  return {};
}

Expected<MorvaConfigView, AppError> save_image_generation_config(const ConfigHome& home, std::string_view api_key,
                                                                 std::string_view model, std::string_view base_url,
                                                                 bool morva_running) {
  // All three fields are checked before the folder is made or the relay file written, so refused
  // input changes neither.
  const std::string key = TRY(validate_text_field(api_key, "生图 API Key"));
  if (key.empty() || has_control_character(key))
    return std::unexpected(AppError::engine_error("生图 API Key 不能为空"));
  std::string relay_model = TRY(validate_text_field(model, "生图模型"));
  // An empty model falls back to the default one; the base URL has no such fallback here and must
  // be given.
  if (relay_model.empty()) relay_model = kDefaultImageModel;
  const fs::path config = TRY(config_toml_path(home));
  const std::string base = TRY(validate_text_field(base_url, "生图 API Base URL"));
  if (base.empty()) return std::unexpected(AppError::engine_error("请填写生图 API Base URL"));

  const fs::path path = imagegen_relay_path(config);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(AppError::internal(fmt::format("创建 Morva 配置目录失败：{}", error.message())));
  TRY(write_relay_config(path, render_relay_config(key, base, relay_model)));
  LOG_INFO(kConfigLogTarget, "morva imagegen relay saved path={} base={}", text::path_text(path),
           url_host_for_log(base));
  // The relay file is already saved at this point. If the install fails, the caller gets the error
  // but the key stays, and a later get_config_view that finds the key tries the install again.
  TRY(install_imagegen_relay_skill(config));
  return load_config_view(config, morva_running);
}

Expected<MorvaConfigView, AppError> remove_imagegen_api_key(const ConfigHome& home, bool morva_running) {
  const fs::path config = TRY(config_toml_path(home));
  const fs::path path = imagegen_relay_path(config);
  // The backup goes too, as it may hold an earlier key. A file that is not there is no error for
  // fs::remove, so removing twice succeeds; a real failure on the first file leaves the backup
  // untried.
  for (const fs::path& file : {path, platform::sibling_path_with_suffix(path, "bak")}) {
    std::error_code error;
    if (fs::remove(file, error); error)
      return std::unexpected(AppError::internal(fmt::format("删除独立生图 API Key 失败：{}", error.message())));
  }
  LOG_INFO(kConfigLogTarget, "morva imagegen relay removed path={}", text::path_text(path));
  return load_config_view(config, morva_running);
}

Expected<MorvaConfigView, AppError> get_config_view(const ConfigHome& home, bool morva_running) {
  const fs::path config = TRY(config_toml_path(home));
  // Without a stored key no skill file is touched. A failed install ends the call with its error,
  // and no view is returned.
  if (imagegen_relay_has_key(config)) TRY(install_imagegen_relay_skill(config));
  return load_config_view(config, morva_running);
}

}  // namespace morva
