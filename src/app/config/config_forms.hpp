#pragma once
// The two forms that edit config.toml in place: the basic settings (model,
// provider and its base URL, reasoning effort, personality, approval policy,
// sandbox mode, response storage, goal mode, relay image mode) and the MCP
// servers. Each reads the file afresh, checks its input, changes only the
// entries it names and saves through atomic_save_config_toml.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_view.hpp"
#include "src/core/errors.hpp"

namespace morva {

struct MorvaBasicConfigInput {
  std::string model{};
  std::string provider{};
  std::string base_url{};
  std::string reasoning_effort{};
  std::string personality{};
  std::string approval_policy{};
  std::string sandbox_mode{};
  bool disable_response_storage = false;
  bool goal_mode = false;
  bool image_generation_compatibility = false;

  using I = MorvaBasicConfigInput;
  static constexpr std::string_view record_name = "MorvaBasicConfigInput";
  static constexpr auto fields =
      std::tuple{json::field("model", &I::model),
                 json::field("provider", &I::provider),
                 json::field("baseUrl", &I::base_url),
                 json::field("reasoningEffort", &I::reasoning_effort),
                 json::field("personality", &I::personality),
                 json::field("approvalPolicy", &I::approval_policy),
                 json::field("sandboxMode", &I::sandbox_mode),
                 json::field("disableResponseStorage", &I::disable_response_storage),
                 json::field("goalMode", &I::goal_mode),
                 json::field("imageGenerationCompatibility", &I::image_generation_compatibility)};
};
// The object, or the array of its ten values in field order.
Expected<MorvaBasicConfigInput, std::string> basic_config_input_from_json(const json::Json& value);

struct MorvaMcpServerInput {
  std::optional<std::string> original_name{};
  std::string name{};
  bool enabled = true;
  std::string transport{};
  std::optional<std::string> command{};
  std::vector<std::string> args{};
  std::optional<std::string> url{};

  using I = MorvaMcpServerInput;
  static constexpr std::string_view record_name = "MorvaMcpServerInput";
  static constexpr auto fields = std::tuple{json::nullable_field("originalName", &I::original_name),
                                            json::field("name", &I::name),
                                            json::field("enabled", &I::enabled),
                                            json::field("transport", &I::transport),
                                            json::nullable_field("command", &I::command),
                                            json::defaulted_field("args", &I::args),
                                            json::nullable_field("url", &I::url)};
};
// The object, or the array of its seven values in field order.
Expected<MorvaMcpServerInput, std::string> mcp_server_input_from_json(const json::Json& value);

// The form's fields checked and normalised, then the document edited; on a
// refusal the document may be half edited and is to be dropped.
Expected<void, AppError> apply_basic_config(morva_toml::Document& doc, const MorvaBasicConfigInput& input);
// config.toml read afresh, apply_basic_config, the document saved; the view
// read back from the file.
Expected<MorvaConfigView, AppError> save_basic_config(const ConfigHome& home, const MorvaBasicConfigInput& input,
                                                      bool morva_running);
// Adds, changes or renames a server: a renamed or edited server's section
// stays where it stood, a new one follows the last server section. As
// apply_basic_config, a refused document is to be dropped.
Expected<void, AppError> apply_mcp_server(morva_toml::Document& doc, const MorvaMcpServerInput& input);
// config.toml read afresh, apply_mcp_server, saved and viewed.
Expected<MorvaConfigView, AppError> upsert_mcp_server(const ConfigHome& home, const MorvaMcpServerInput& input,
                                                      bool morva_running);
// Removes a server; the mcp_servers table stays, empty or not.
Expected<MorvaConfigView, AppError> delete_mcp_server(const ConfigHome& home, std::string_view name,
                                                      bool morva_running);

}  // namespace morva
