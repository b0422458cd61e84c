/*
 * Turns form input into edits of the parsed config.toml. A save resolves the path, loads the
 * document, applies the edit in memory, prints the document through atomic_save_config_toml and
 * returns a view read from disk. The apply functions work on the document alone and can fail
 * halfway, so after an error the document has to be thrown away; the save functions do that by
 * returning before anything is written. Keys the forms do not cover stay in the tables they edit.
 */
#include "src/app/config/config_forms.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.hpp"
#include "src/app/config/config_fields.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_toml::Document;
using morva_toml::Item;
using morva_toml::ItemKind;
using morva_toml::Table;
using morva_toml::ValueKind;

namespace {

constexpr std::string_view kActorHeader = "x-tavren-actor-authorization";
constexpr size_t kMaxMcpArgs = 128;

AppError refused(std::string message) { return AppError::engine_error(std::move(message)); }

// A setting chosen from a list: trimmed, ASCII lower-cased, empty or listed.
template <size_t N>
Expected<std::string, AppError> choice(std::string_view text, const std::array<std::string_view, N>& allowed,
                                       std::string_view refusal) {
  // " High " becomes "high" and matches. Empty text is returned as it is and later removes the
  // setting.
  std::string value = text::ascii_lower(text::trim(text));
  if (!value.empty() && std::find(allowed.begin(), allowed.end(), value) == allowed.end())
    return std::unexpected(refused(std::string(refusal)));
  return value;
}

// The table under `key`, made when missing; a key holding anything but a
// table refuses with `refusal`.
Expected<Table*, AppError> table_under(Document& doc, Table& parent, std::string_view key, std::string refusal) {
  // Missing and wrong type are kept apart: a missing key gets a new table, while a value the user
  // wrote under that key is never overwritten.
  const Item* item = parent.find(key);
  if (!item) return &doc.add_table(parent, key);
  if (!item->is_table()) return std::unexpected(refused(std::move(refusal)));
  return item->table;
}

// An empty field means "not set", so the key is removed and not stored as an empty string.
void set_or_remove(Document& doc, Table& table, std::string_view key, const std::string& value) {
  if (value.empty())
    doc.remove(table, key);
  else
    doc.set(table, key, morva_toml::string_text(value));
}

Expected<MorvaConfigView, AppError> save_and_view(const fs::path& path, const Document& doc, bool morva_running) {
  TRY(atomic_save_config_toml(path, doc.print()));
  return load_config_view(path, morva_running);
}

// config.toml read afresh, edited by `edit`, saved and viewed.
template <typename Edit>
Expected<MorvaConfigView, AppError> edit_config(const ConfigHome& home, bool morva_running, Edit edit) {
  // The document is local to this call. When `edit` fails, TRY returns before the save and the
  // file keeps its content.
  const fs::path path = TRY(config_toml_path(home));
  Document doc = TRY(load_config_document(path));
  TRY(edit(doc));
  return save_and_view(path, doc, morva_running);
}

}  // namespace

Expected<MorvaBasicConfigInput, std::string> basic_config_input_from_json(const json::Json& value) {
  return json::from_json_or_array<MorvaBasicConfigInput>(value);
}

Expected<MorvaMcpServerInput, std::string> mcp_server_input_from_json(const json::Json& value) {
  return json::from_json_or_array<MorvaMcpServerInput>(value);
}

// The input describes the complete form and is no patch: a text field left empty removes its key.
// The fields are validated before the first edit, but a key that holds something other than a
// table is found only along the way.
Expected<void, AppError> apply_basic_config(Document& doc, const MorvaBasicConfigInput& input) {
  const std::string model = TRY(validate_text_field(input.model, "模型"));
  const std::string provider = TRY(validate_config_key(input.provider, "供应商标识", true));
  const std::string base_url = TRY(validate_text_field(input.base_url, "Base URL"));
  static constexpr std::array<std::string_view, 5> kEfforts{"minimal", "low", "medium", "high", "xhigh"};
  static constexpr std::array<std::string_view, 3> kPersonalities{"none", "friendly", "pragmatic"};
  static constexpr std::array<std::string_view, 3> kApprovals{"untrusted", "on-request", "never"};
  static constexpr std::array<std::string_view, 3> kSandboxes{"read-only", "workspace-write", "danger-full-access"};
  const std::string effort = TRY(choice(input.reasoning_effort, kEfforts, "不支持的推理等级"));
  const std::string personality = TRY(choice(input.personality, kPersonalities, "不支持的 Personality"));
  const std::string approval = TRY(choice(input.approval_policy, kApprovals, "不支持的审批策略"));
  const std::string sandbox = TRY(choice(input.sandbox_mode, kSandboxes, "不支持的沙箱模式"));
  if (!base_url.empty()) {
    // The URL is stored in the provider's table, so without an identifier there is no place for
    // it.
    if (provider.empty()) return std::unexpected(refused("填写 Base URL 时必须同时填写供应商标识"));
    TRY(check_http_url(base_url, "Base URL"));
  }

  Table& root = doc.root();
  set_or_remove(doc, root, "model", model);
  set_or_remove(doc, root, "model_provider", provider);
  set_or_remove(doc, root, "model_reasoning_effort", effort);
  set_or_remove(doc, root, "personality", personality);
  set_or_remove(doc, root, "approval_policy", approval);
  set_or_remove(doc, root, "sandbox_mode", sandbox);
  doc.set(root, "disable_response_storage", morva_toml::bool_text(input.disable_response_storage));

  Table* features = TRY(table_under(doc, root, "features", "features 必须是 TOML 表"));
  doc.set(*features, "goals", morva_toml::bool_text(input.goal_mode));
  // The form's switch is the opposite of the stored one: compatibility on writes image_generation
  // = false.
  doc.set(*features, "image_generation", morva_toml::bool_text(!input.image_generation_compatibility));

  // The provider's table: edited when it exists or a base URL is given.
  const Item* providers_item = root.find("model_providers");
  // With provider "abc", no base URL and no stored entry, only model_provider is written. A base
  // URL creates the table; a stored entry is edited even without a URL, and then loses its
  // base_url.
  const bool has_entry = providers_item && providers_item->is_table() && providers_item->table->find(provider);
  if (!provider.empty() && (!base_url.empty() || has_entry)) {
    Table* providers = TRY(table_under(doc, root, "model_providers", "model_providers 必须是 TOML 表"));
    // These defaults go into a new table only. An existing provider keeps its own name and
    // wire_api.
    if (!providers->find(provider)) {
      Table& created = doc.add_table(*providers, provider);
      doc.set(created, "name", morva_toml::string_text(provider == "ilvo" ? "ILVO" : provider));
      doc.set(created, "wire_api", morva_toml::string_text("responses"));
      doc.set(created, "requires_tavren_auth", morva_toml::bool_text(true));
    }
    // Looked up again, since the table may have just been added. An entry that was there before
    // can still be something other than a table.
    const Item* entry = providers->find(provider);
    if (!entry->is_table()) return std::unexpected(refused(fmt::format("model_providers.{} 必须是 TOML 表", provider)));
    Table& table = *entry->table;
    set_or_remove(doc, table, "base_url", base_url);
    doc.set(table, "requires_tavren_auth", morva_toml::bool_text(true));
    // The kind is tested first because doc.value is meant for an item that holds a value. Headers
    // written as a section of their own are not touched.
    if (const Item* headers = table.find("http_headers");
        headers && headers->kind == ItemKind::Value && doc.value(*headers).kind == ValueKind::InlineTable)
      doc.remove_inline_entry(table, "http_headers", kActorHeader);
  }
  return {};
}

Expected<MorvaConfigView, AppError> save_basic_config(const ConfigHome& home, const MorvaBasicConfigInput& input,
                                                      bool morva_running) {
  return edit_config(home, morva_running, [&](Document& doc) { return apply_basic_config(doc, input); });
}

// Adds a server when original_name is absent, otherwise edits or renames the stored one. The table
// is changed before the transport's fields are validated, so the document is usable only when this
// succeeds.
Expected<void, AppError> apply_mcp_server(Document& doc, const MorvaMcpServerInput& input) {
  const std::string name = TRY(validate_config_key(input.name, "MCP 名称", false));
  std::optional<std::string> original;
  if (input.original_name) original = TRY(validate_config_key(*input.original_name, "原 MCP 名称", false));
  const std::string transport = text::ascii_lower(text::trim(input.transport));
  if (transport != "http" && transport != "stdio") return std::unexpected(refused("MCP 传输类型必须是 stdio 或 http"));

  Table* servers = TRY(table_under(doc, doc.root(), "mcp_servers", "mcp_servers 必须是 TOML 表"));
  // Keeps one server from replacing another. Adding "a" while "a" exists is refused, and so is
  // renaming "a" to an existing "b"; saving "a" as "a" passes.
  if ((!original || *original != name) && servers->find(name))
    return std::unexpected(refused(fmt::format("MCP 名称已存在：{}", name)));

  // The working table: the stored server, where it stands, under its new
  // name; an inline one becomes a section; anything else gives way to a new
  // section after the last server.
  std::string from = original.value_or(name);
  // An original that is no longer stored is no error: with "a" gone and "b" free, the server is
  // added as "b".
  const Item* found = servers->find(from);
  if (!found && original) found = servers->find(from = name);
  Table* work = nullptr;
  // Editing the stored table in place keeps settings the form does not know, such as an env entry.
  if (found && found->is_table()) {
    doc.rename(*servers, from, name);
    work = servers->find(name)->table;
  } else if (found && found->kind == ItemKind::Value && doc.value(*found).kind == ValueKind::InlineTable) {
    work = &doc.inline_to_section(*servers, from, name);
  } else {
    if (found) doc.remove(*servers, from);
    work = &doc.add_table(*servers, name);
  }

  doc.set(*work, "enabled", morva_toml::bool_text(input.enabled));
  doc.set(*work, "type", morva_toml::string_text(transport));
  // Each transport removes the other's keys, so a server switched from stdio to http does not keep
  // its old command and args.
  if (transport == "http") {
    const std::string url = TRY(validate_text_field(input.url.value_or(""), "MCP URL"));
    TRY(check_http_url(url, "MCP URL"));
    doc.set(*work, "url", morva_toml::string_text(url));
    doc.remove(*work, "command");
    doc.remove(*work, "args");
  } else {
    const std::string command = TRY(validate_text_field(input.command.value_or(""), "MCP 命令"));
    // validate_text_field lets empty text through, so a missing or blank command has to be caught
    // here.
    if (command.empty()) return std::unexpected(refused("stdio MCP 必须填写命令"));
    if (input.args.size() > kMaxMcpArgs)
      return std::unexpected(refused(fmt::format("MCP 参数不能超过 {} 项", kMaxMcpArgs)));
    doc.set(*work, "command", morva_toml::string_text(command));
    doc.remove(*work, "url");
    // No arguments means no key, which also clears a list stored earlier.
    if (input.args.empty()) {
      doc.remove(*work, "args");
    } else {
      std::vector<std::string> args;
      args.reserve(input.args.size());
      // Order is kept and each argument is trimmed. One that is empty after trimming still takes
      // its place in the list; a single one that is too long refuses the whole input.
      for (const std::string& arg : input.args) args.push_back(TRY(validate_text_field(arg, "MCP 参数")));
      doc.set(*work, "args", morva_toml::string_array_text(args));
    }
  }
  return {};
}

Expected<MorvaConfigView, AppError> upsert_mcp_server(const ConfigHome& home, const MorvaMcpServerInput& input,
                                                      bool morva_running) {
  return edit_config(home, morva_running, [&](Document& doc) { return apply_mcp_server(doc, input); });
}

// The name is validated before the file is read. Unlike a save of the form, a server that is not
// there is an error, and nothing is written.
Expected<MorvaConfigView, AppError> delete_mcp_server(const ConfigHome& home, std::string_view name,
                                                      bool morva_running) {
  const fs::path path = TRY(config_toml_path(home));
  const std::string key = TRY(validate_config_key(name, "MCP 名称", false));
  Document doc = TRY(load_config_document(path));

  const Item* servers_item = doc.root().find("mcp_servers");
  if (!servers_item || !servers_item->is_table() || !servers_item->table->find(key))
    return std::unexpected(refused(fmt::format("找不到 MCP：{}", key)));
  Table& servers = *servers_item->table;
  // The table stays when its last server goes: it gets a header of its own
  // where that server's section stood.
  if (!servers.has_header() && servers.entries().size() == 1) doc.keep_header(servers);
  // The header has to be secured before this removal. If the file holds just [mcp_servers.a], the
  // parent table exists only through that section, and its place is lost once the section is gone.
  // The lookup above succeeded, so a single entry is the one being deleted.
  doc.remove(servers, key);
  return save_and_view(path, doc, morva_running);
}

}  // namespace morva
