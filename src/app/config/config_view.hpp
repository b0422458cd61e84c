#pragma once
// What every configuration command answers: the managed app's config.toml
// (its text, the same text with its secrets masked, its settings, providers
// and MCP servers), whether auth.json holds an API key, and what the
// image-generation relay file holds. Read from disk afresh each time.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "engines/toml/document.hpp"
#include "src/core/errors.hpp"

namespace morva {

inline constexpr std::string_view kDefaultImageModel = "vqz-image-2";

struct ProviderEntry {
  std::string id;
  std::string name;
  std::string base_url;
  std::string wire_api;

  static constexpr auto fields =
      std::tuple{json::field("id", &ProviderEntry::id), json::field("name", &ProviderEntry::name),
                 json::field("baseUrl", &ProviderEntry::base_url), json::field("wireApi", &ProviderEntry::wire_api)};
};

struct McpServerEntry {
  std::string name;
  bool enabled = true;
  std::string transport;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  bool has_sensitive_values = false;

  static constexpr auto fields = std::tuple{json::field("name", &McpServerEntry::name),
                                            json::field("enabled", &McpServerEntry::enabled),
                                            json::field("transport", &McpServerEntry::transport),
                                            json::nullable_field("command", &McpServerEntry::command),
                                            json::field("args", &McpServerEntry::args),
                                            json::nullable_field("url", &McpServerEntry::url),
                                            json::field("hasSensitiveValues", &McpServerEntry::has_sensitive_values)};
};

struct MorvaConfigView {
  std::string path;
  std::string auth_path;
  bool exists = false;
  std::string raw;
  std::string redacted_raw;
  std::optional<std::string> parse_error;
  std::string model;
  std::string provider;
  std::string base_url;
  std::string reasoning_effort;
  std::string personality;
  std::string approval_policy;
  std::string sandbox_mode;
  bool disable_response_storage = false;
  bool goal_mode = false;
  std::vector<ProviderEntry> providers;
  std::vector<McpServerEntry> mcp_servers;
  bool backup_available = false;
  bool api_key_configured = false;
  std::optional<std::string> auth_error;
  bool morva_running = false;
  bool image_generation_compatibility = false;
  bool image_generation_api_key_configured = false;
  std::string image_generation_model{kDefaultImageModel};
  std::string image_generation_base_url;

  using V = MorvaConfigView;
  static constexpr auto fields =
      std::tuple{json::field("path", &V::path),
                 json::field("authPath", &V::auth_path),
                 json::field("exists", &V::exists),
                 json::field("raw", &V::raw),
                 json::field("redactedRaw", &V::redacted_raw),
                 json::nullable_field("parseError", &V::parse_error),
                 json::field("model", &V::model),
                 json::field("provider", &V::provider),
                 json::field("baseUrl", &V::base_url),
                 json::field("reasoningEffort", &V::reasoning_effort),
                 json::field("personality", &V::personality),
                 json::field("approvalPolicy", &V::approval_policy),
                 json::field("sandboxMode", &V::sandbox_mode),
                 json::field("disableResponseStorage", &V::disable_response_storage),
                 json::field("goalMode", &V::goal_mode),
                 json::field("providers", &V::providers),
                 json::field("mcpServers", &V::mcp_servers),
                 json::field("backupAvailable", &V::backup_available),
                 json::field("apiKeyConfigured", &V::api_key_configured),
                 json::nullable_field("authError", &V::auth_error),
                 json::field("morvaRunning", &V::morva_running),
                 json::field("imageGenerationCompatibility", &V::image_generation_compatibility),
                 json::field("imageGenerationApiKeyConfigured", &V::image_generation_api_key_configured),
                 json::field("imageGenerationModel", &V::image_generation_model),
                 json::field("imageGenerationBaseUrl", &V::image_generation_base_url)};
};

// Whether a key names a secret: quotes at its ends dropped and ASCII
// lower-cased, "_env_var" at its end says no, "api_key", "password" or
// "secret" in it, "token" or "authorization" alone or "_token" at its end
// say yes.
bool is_sensitive_key(std::string_view key);
// "http_headers", "headers" and "env" (any ASCII case) make everything
// below them secret.
bool is_headers_or_env_key(std::string_view key);
// Whether a table, or a table below it, holds a key of either kind.
bool table_has_sensitive_values(const morva_toml::Table& table);

// The text with every secret value printed as "********": a document by its
// tree, a text that does not parse line by line.
std::string mask_document(const morva_toml::Document& doc);
std::string mask_lines(std::string_view text);

// The view of the configuration at `config`, the managed app running or
// not as the caller found it.
Expected<MorvaConfigView, AppError> load_config_view(const std::filesystem::path& config, bool morva_running);

}  // namespace morva
