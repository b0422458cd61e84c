/*
 * Builds one picture of config.toml, auth.json and the image relay's file, together with a masked
 * copy of the config text. load_config_view drives it: it notes the state of the API key, reads
 * the raw text and parses it. When the text parses, Masker collects the values to hide by their
 * place in the document, and the settings are read from that same document. When it does not,
 * mask_lines hides values line by line and the settings keep their defaults. The key-name rules
 * that steer Masker also decide whether an MCP server is flagged as holding sensitive values.
 */
#include "src/app/config/config_view.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "src/app/config/config_files.hpp"

namespace morva {

namespace fs = std::filesystem;
using morva_toml::Document;
using morva_toml::Item;
using morva_toml::ItemKind;
using morva_toml::Table;
using morva_toml::Value;
using morva_toml::ValueKind;
using morva_toml::ValueSlot;

namespace {

// The quotes belong to the replacement, so a masked value is still a TOML string.
constexpr std::string_view kMasked = "\"********\"";

// ---- reading entries in the form the view counts ----

const Value* value_of(const Document& doc, const Table& table, std::string_view key) {
  // The pointer leads into the document and holds only while that stays alive and unchanged. A
  // table under this key gives null, as a missing key does.
  const Item* item = table.find(key);
  return item && item->kind == ItemKind::Value ? &doc.value(*item) : nullptr;
}

const Table* table_of(const Table& table, std::string_view key) {
  const Item* item = table.find(key);
  // An inline table counts as a value, so features = { goals = true } is not found here while a
  // [features] section is.
  return item && item->kind == ItemKind::Table ? item->table : nullptr;
}

std::optional<std::string> string_of(const Document& doc, const Table& table, std::string_view key) {
  const Value* value = value_of(doc, table, key);
  // An entry of another type reads as missing: with model = 5 the view shows no model.
  if (!value || value->kind != ValueKind::String) return std::nullopt;
  return value->string;
}

std::optional<bool> bool_of(const Document& doc, const Table& table, std::string_view key) {
  const Value* value = value_of(doc, table, key);
  if (!value || value->kind != ValueKind::Boolean) return std::nullopt;
  return value->boolean;
}

// Full Unicode lower case, for the lists' order.
std::string unicode_lower(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale name selects ICU's root rules, so the order does not depend on the system's
  // language. If ICU fails, the text is compared as it stands.
  const std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // Lower case can take more bytes than the original: "İ" has two bytes in UTF-8 and its lower
  // case three. The 16 spare bytes cover a few of these without a second attempt.
  std::string out(text.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t written = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                                 static_cast<int32_t>(text.size()), &status);
    // On overflow ICU returns the length it needs, so the second attempt has exactly enough room.
    // The missing terminator is then only a warning, which U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return std::string(text);
}

// Stable: equal lower cases keep their file order.
template <class Entry, class Key>
void sort_by_lower_case(std::vector<Entry>& entries, Key key) {
  // The index as second member settles ties: B, a, b becomes the pairs (b,0), (a,1), (b,2) and
  // comes out as a, B, b. Each index occurs once, so each entry is moved out only once.
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(unicode_lower(key(entries[i])), i);
  std::sort(order.begin(), order.end());
  std::vector<Entry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [lower, i] : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// ---- secrets ----

std::string_view unquoted(std::string_view key) {
  while (!key.empty() && (key.front() == '"' || key.front() == '\'')) key.remove_prefix(1);
  while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
  // The quotes need not match, and a text made of quotes alone ends up empty.
  return key;
}

// Walks the document and lists the value slots to hide. The sensitive flag is handed downwards, so
// whatever lies below a sensitive key is hidden whatever its own name. A slot with a null entry
// stands for a statement's whole value, otherwise for one entry of an inline table within it. The
// slots point into the document, which must outlive them. slots() moves the list out, so an
// instance serves for one call.
class Masker {
 public:
  explicit Masker(const Document& doc) : doc_(doc) {}

  std::vector<ValueSlot> slots() {
    // Keys at the root are judged by is_sensitive_key alone; the headers-and-env rule begins one
    // level down, in table().
    for (const auto& entry : doc_.root().entries()) item(entry.item, is_sensitive_key(entry.key));
    return std::move(slots_);
  }

 private:
  void table(const Table& t, bool sensitive) {
    // With PATH = "a" in [mcp_servers.x.env], the key env marks its whole table, so PATH is hidden
    // although its own name is harmless.
    for (const auto& entry : t.entries())
      item(entry.item, sensitive || is_headers_or_env_key(entry.key) || is_sensitive_key(entry.key));
  }

  void item(const Item& it, bool sensitive) {
    switch (it.kind) {
      case ItemKind::Table: table(*it.table, sensitive); break;
      case ItemKind::ArrayOfTables:
        // No headers-and-env rule for the entries of an array's tables.
        for (const Table* element : it.elements)
          for (const auto& entry : element->entries()) item(entry.item, sensitive || is_sensitive_key(entry.key));
        break;
      case ItemKind::Value:
        // A sensitive value is replaced as a whole, even an array or inline table; any other value
        // is searched for sensitive entries inside it.
        if (sensitive)
          slots_.push_back({it.statement, nullptr});
        else
          value(doc_.value(it), it.statement);
        break;
    }
  }

  void value(const Value& v, uint32_t statement) {
    if (v.kind == ValueKind::Array) {
      // Array elements have no keys of their own, but inline tables among them do. They all belong
      // to the same statement.
      for (const Value& element : v.elements) value(element, statement);
      return;
    }
    if (v.kind != ValueKind::InlineTable) return;
    for (const auto& entry : v.entries) {
      // A dotted key's later parts are keys of tables inside the inline one.
      bool sensitive = false;
      // In { env.PATH = "a" } the parts are env and PATH, and env alone is enough to hide the
      // value.
      for (const auto& part : entry.key)
        sensitive = sensitive || is_headers_or_env_key(part.name) || is_sensitive_key(part.name);
      if (sensitive)
        slots_.push_back({statement, &entry});
      else
        value(entry.value, statement);
    }
  }

  const Document& doc_;
  std::vector<ValueSlot> slots_;
};

McpServerEntry server_entry(const Document& doc, std::string name, const Table& server) {
  McpServerEntry entry;
  entry.name = std::move(name);
  entry.enabled = bool_of(doc, server, "enabled").value_or(true);
  entry.url = string_of(doc, server, "url");
  const auto type = string_of(doc, server, "type");
  // A url decides first, whatever the type says. Without one, the types "http" and "sse" both show
  // as "http", and a missing or other type as "stdio".
  entry.transport = entry.url || type == "http" || type == "sse" ? "http" : "stdio";
  entry.command = string_of(doc, server, "command");
  // Only string elements are taken over: ["-p", 80] shows as "-p" alone.
  if (const Value* args = value_of(doc, server, "args"); args && args->kind == ValueKind::Array)
    for (const Value& element : args->elements)
      if (element.kind == ValueKind::String) entry.args.push_back(element.string);
  entry.has_sensitive_values = table_has_sensitive_values(server);
  return entry;
}

// The relay image mode: [features] image_generation when it is set, else
// the active provider's header with requires_tavren_auth off.
bool relay_image_mode(const Document& doc) {
  const Table& root = doc.root();
  // The sense is inverted: image_generation = false turns the relay mode on. Once this flag is a
  // boolean, the provider's entries are not looked at.
  if (const Table* features = table_of(root, "features"))
    if (const auto image_generation = bool_of(doc, *features, "image_generation")) return !*image_generation;
  const std::string provider = string_of(doc, root, "model_provider").value_or("");
  const Table* providers = table_of(root, "model_providers");
  const Table* active = providers ? table_of(*providers, provider) : nullptr;
  if (!active) return false;
  const Value* headers = value_of(doc, *active, "http_headers");
  if (!headers || headers->kind != ValueKind::InlineTable) return false;
  const Value* actor = headers->find("x-tavren-actor-authorization");
  // An absent requires_tavren_auth does not count as off: an empty optional is unequal to false,
  // so the file must say false outright.
  return actor && actor->kind == ValueKind::String && bool_of(doc, *active, "requires_tavren_auth") == false;
}

void read_settings(const Document& doc, MorvaConfigView& view) {
  const Table& root = doc.root();
  view.model = string_of(doc, root, "model").value_or("");
  view.provider = string_of(doc, root, "model_provider").value_or("");
  view.reasoning_effort = string_of(doc, root, "model_reasoning_effort").value_or("");
  view.personality = string_of(doc, root, "personality").value_or("");
  view.approval_policy = string_of(doc, root, "approval_policy").value_or("");
  view.sandbox_mode = string_of(doc, root, "sandbox_mode").value_or("");
  view.disable_response_storage = bool_of(doc, root, "disable_response_storage").value_or(false);
  if (const Table* features = table_of(root, "features"))
    view.goal_mode = bool_of(doc, *features, "goals").value_or(false);
  if (const Table* providers = table_of(root, "model_providers")) {
    // An active provider without a section of its own leaves base_url at its default.
    if (const Table* active = table_of(*providers, view.provider))
      view.base_url = string_of(doc, *active, "base_url").value_or("");
    for (const auto& entry : providers->entries()) {
      if (!entry.item.is_table()) continue;
      const Table& provider = *entry.item.table;
      // A provider without a name is shown under its id.
      view.providers.push_back({entry.key, string_of(doc, provider, "name").value_or(entry.key),
                                string_of(doc, provider, "base_url").value_or(""),
                                string_of(doc, provider, "wire_api").value_or("")});
    }
    sort_by_lower_case(view.providers, [](const ProviderEntry& p) -> const std::string& { return p.id; });
  }
  if (const Table* servers = table_of(root, "mcp_servers")) {
    for (const auto& entry : servers->entries())
      if (entry.item.is_table()) view.mcp_servers.push_back(server_entry(doc, entry.key, *entry.item.table));
    sort_by_lower_case(view.mcp_servers, [](const McpServerEntry& s) -> const std::string& { return s.name; });
  }
  view.image_generation_compatibility = relay_image_mode(doc);
}

void read_relay(const fs::path& config, MorvaConfigView& view) {
  view.image_generation_api_key_configured = imagegen_relay_has_key(config);
  const auto text = read_utf8_file(imagegen_relay_path(config));
  if (!text) return;
  const auto relay = json::parse(*text);
  if (!relay || !relay->is_object()) return;
  // A blank or missing model leaves the view's initial value in place, whereas a base URL is taken
  // over even when it is empty.
  if (const json::Json* model = json::find(*relay, "model");
      model && model->is_string() && !text::trim(model->get_ref<const std::string&>()).empty())
    view.image_generation_model = model->get<std::string>();
  if (const json::Json* base_url = json::find(*relay, "base_url"); base_url && base_url->is_string())
    view.image_generation_base_url = base_url->get<std::string>();
}

void read_auth(const fs::path& config, MorvaConfigView& view) {
  const auto auth = parse_auth_json(auth_json_path(config));
  // The error goes into the view and the load carries on, so a broken auth.json does not keep the
  // settings from being shown.
  if (!auth) {
    view.auth_error = auth.error().to_string();
    return;
  }
  const json::Json* key = json::find(*auth, "TAVREN_API_KEY");
  // A null key counts as not configured, without an error; any other type that is not a string is
  // reported.
  if (!key || key->is_null()) return;
  if (!key->is_string()) {
    view.auth_error = "auth.json 中的 TAVREN_API_KEY 必须是字符串";
    return;
  }
  // The view learns only whether a key is there, not the key itself.
  view.api_key_configured = !text::trim(key->get_ref<const std::string&>()).empty();
}

}  // namespace

bool is_sensitive_key(std::string_view key) {
  const std::string k = text::ascii_lower(unquoted(key));
  // Such an entry names an environment variable and holds no secret itself. The test must come
  // first, because "api_key_env_var" also contains "api_key".
  if (k.ends_with("_env_var")) return false;
  if (k.find("api_key") != std::string::npos || k.find("password") != std::string::npos ||
      k.find("secret") != std::string::npos)
    return true;
  // Whole names or endings only: "access_token" is sensitive, "max_output_tokens" and
  // "token_limit" are not.
  return k == "token" || k == "authorization" || k.ends_with("_token");
}

bool is_headers_or_env_key(std::string_view key) {
  const std::string k = text::ascii_lower(key);
  return k == "http_headers" || k == "headers" || k == "env";
}

bool table_has_sensitive_values(const Table& table) {
  for (const auto& entry : table.entries()) {
    // Key names alone decide, so a server with an empty env table also counts as having sensitive
    // values.
    if (is_headers_or_env_key(entry.key) || is_sensitive_key(entry.key)) return true;
    if (entry.item.is_table() && table_has_sensitive_values(*entry.item.table)) return true;
  }
  return false;
}

std::string mask_document(const Document& doc) {
  const std::vector<ValueSlot> slots = Masker(doc).slots();
  return doc.print_replacing(slots, kMasked);
}

// The fallback for text that does not parse. No key can be told from another here, so a line such
// as model = "x" comes out as model = "********", whatever the key is.
std::string mask_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    // Each line keeps its line feed, and the last one may have none; the ending is split off below
    // and added back, so CRLF files keep theirs.
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    size_t content_end = line.size();
    while (content_end > 0 && (line[content_end - 1] == '\r' || line[content_end - 1] == '\n')) --content_end;
    const std::string_view content = line.substr(0, content_end);
    const std::string_view ending = line.substr(content_end);
    // The content without its leading white space (Unicode's).
    size_t lead = 0;
    while (lead < content.size()) {
      // decode_utf8 moves next past one character, and lead follows only when that was white
      // space, so it does not stop inside a character.
      size_t next = lead;
      if (!text::is_unicode_whitespace(text::decode_utf8(content, next))) break;
      lead = next;
    }
    const std::string_view rest = content.substr(lead);
    if (rest.empty() || rest.front() == '#' || rest.front() == '[') {
      out += line;
    } else if (const size_t eq = content.find('='); eq != std::string_view::npos) {
      // The first "=" is the cut: for a = "b=c" the part kept is up to and including that sign,
      // and both b and c are hidden.
      out += content.substr(0, eq + 1);
      out += ' ';
      out += kMasked;
      out += ending;
    } else {
      // A line without "=" may continue a multi-line value, so its content is dropped as a whole
      // and only the indentation stays.
      out += content.substr(0, lead);
      out += "# hidden while TOML is invalid";
      out += ending;
    }
  }
  return out;
}

Expected<MorvaConfigView, AppError> load_config_view(const fs::path& config, bool morva_running) {
  MorvaConfigView view;
  const fs::path auth = auth_json_path(config);
  read_auth(config, view);

  const auto facts = platform::file_facts(config);
  // A missing file is no error: raw stays empty and is parsed like an empty file. Something at
  // this path that is not a regular file counts as missing too.
  view.exists = facts && facts->regular;
  if (view.exists) {
    auto raw = read_utf8_file(config);
    // The one failure that returns no view at all; errors in auth.json and in the TOML text are
    // carried inside the view.
    if (!raw) return std::unexpected(AppError::internal("读取 config.toml 失败：" + raw.error()));
    // raw holds the text unmasked; redacted_raw is the form with the values hidden.
    view.raw = std::move(*raw);
  }

  auto doc = parse_config_toml(view.raw);
  if (doc) {
    // A blank text has nothing to hide and is shown as it is.
    view.redacted_raw = is_blank_text(view.raw) ? view.raw : mask_document(*doc);
    read_settings(*doc, view);
    read_relay(config, view);
  } else {
    // Neither the settings nor the relay file are read in this case, so their fields keep the
    // defaults, and parse_error tells the caller why.
    view.redacted_raw = mask_lines(view.raw);
    view.parse_error = doc.error().to_string();
  }

  view.path = text::path_text(config);
  view.auth_path = text::path_text(auth);
  const auto backup = platform::file_facts(config_backup_path(config));
  view.backup_available = backup && backup->regular;
  view.morva_running = morva_running;
  return view;
}

}  // namespace morva
