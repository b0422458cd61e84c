// The two input records of the configuration forms, read from any JSON
// value as the command bridge reads them (the object or the array of its
// values), then saved over a home without config.toml and over one written
// by hand: a record read back from its own JSON is the same record; a save
// either refuses and leaves config.toml and its backup as they were, or
// writes a file whose view shows the normalised input.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"
#include "src/app/config/config_forms.hpp"
#include "tests/fuzz/fuzz_scratch.hpp"
#include "tests/fuzz/fuzz_target.hpp"

namespace {

namespace fs = std::filesystem;
using morva::MorvaBasicConfigInput;
using morva::MorvaConfigView;
using morva::MorvaMcpServerInput;
using morva::json::Json;

// Parses the input as JSON once and tries it as both records, so one value can drive both forms.
// Each record first makes a round trip through JSON, then goes to `saves`, which rebuilds the home
// on disk, runs the save and either compares the files with their earlier contents or hands the
// view to the form's own checks. The runs share one folder, so `prepare` has to come before each
// save.
constexpr std::string_view kByHand = R"(# by hand
model = "vqz-5"  # everyday
model_provider = "ilvo"

[model_providers.ilvo]
name = "ILVO"
base_url = "https://api.ilvo.example/v1"
requires_tavren_auth = false
http_headers = { "x-tavren-actor-authorization" = "Bearer abc", Accept = "json" }

[mcp_servers]
b = { command = "node", args = ["b.js"], env = { K = "v" } }

[mcp_servers.a]
command = "npx"
args = ["-y", "a"]

[mcp_servers.a.env]
TOKEN = "t"
)";

// The static is set on the first call, so later inputs in the same process reuse one folder.
const fs::path& folder() {
  static const fs::path made = morva::fuzz::scratch_folder("config_inputs");
  return made;
}

// Gives nullopt for a file that cannot be opened and an empty string for an empty one, so a
// before-and-after comparison also notices a file created or removed.
std::optional<std::string> contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The home: no config.toml, or the hand-written one with a backup.
void prepare(bool by_hand) {
  std::error_code ignored;
  // Both files go first, or the empty home would start from what the last save left; a file that
  // is already missing is no error.
  fs::remove(folder() / "config.toml", ignored);
  fs::remove(folder() / "config.toml.bak", ignored);
  if (!by_hand) return;
  // Each temporary stream closes at the end of its statement, so the text is written out before
  // the save reads it.
  std::ofstream(folder() / "config.toml", std::ios::binary) << kByHand;
  std::ofstream(folder() / "config.toml.bak", std::ios::binary) << "# backup\n";
}

std::string trimmed(std::string_view text) { return std::string(morva::text::trim(text)); }

template <typename Record, typename Read>
void reads_back(const Record& record, Read read) {
  const Json written = morva::json::to_json(record);
  const auto again = read(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(morva::json::to_json(*again) == written);
  // The array form carries no names, so this holds only while the record's JSON lists its members
  // in the order the array reader takes them.
  Json values = Json::array();
  for (const auto& item : written.items()) values.push_back(item.value());
  const auto from_array = read(values);
  FUZZ_CHECK(from_array.has_value() && morva::json::to_json(*from_array) == written);
}

// Runs a save over both homes and checks its outcome with `shows`.
template <typename Save, typename Shows>
void saves(Save save, Shows shows) {
  const morva::ConfigHome home{[] { return std::optional<fs::path>(folder()); }};
  for (const bool by_hand : {false, true}) {
    prepare(by_hand);
    // Taken after `prepare` and before the save, so a refusal is compared with this round's
    // starting files.
    const auto config_before = contents(folder() / "config.toml");
    const auto backup_before = contents(folder() / "config.toml.bak");
    const auto view = save(home);
    if (!view) {
      FUZZ_CHECK(contents(folder() / "config.toml") == config_before);
      FUZZ_CHECK(contents(folder() / "config.toml.bak") == backup_before);
      continue;
    }
    FUZZ_CHECK(!view->parse_error);
    FUZZ_CHECK(contents(folder() / "config.toml") == view->raw);
    shows(*view, by_hand);
  }
}

void basic_form(const MorvaBasicConfigInput& input) {
  saves([&](const morva::ConfigHome& home) { return morva::save_basic_config(home, input, false); },
        [&](const MorvaConfigView& view, bool by_hand) {
          FUZZ_CHECK(view.model == trimmed(input.model));
          FUZZ_CHECK(view.provider == trimmed(input.provider));
          // This and the next three settings are compared in lower case, so ` High ` must show as
          // `high`; the model and provider above keep their case.
          FUZZ_CHECK(view.reasoning_effort == morva::text::ascii_lower(trimmed(input.reasoning_effort)));
          FUZZ_CHECK(view.personality == morva::text::ascii_lower(trimmed(input.personality)));
          FUZZ_CHECK(view.approval_policy == morva::text::ascii_lower(trimmed(input.approval_policy)));
          FUZZ_CHECK(view.sandbox_mode == morva::text::ascii_lower(trimmed(input.sandbox_mode)));
          FUZZ_CHECK(view.disable_response_storage == input.disable_response_storage);
          FUZZ_CHECK(view.goal_mode == input.goal_mode);
          FUZZ_CHECK(view.image_generation_compatibility == input.image_generation_compatibility);
          // An empty base URL is checked only for `ilvo` over the hand-written file, where it must
          // replace the URL already there; for another provider it is left unchecked.
          const bool edited =
              !view.provider.empty() && (!trimmed(input.base_url).empty() || (by_hand && view.provider == "ilvo"));
          if (edited) FUZZ_CHECK(view.base_url == trimmed(input.base_url));
          // The other providers and the servers come through.
          FUZZ_CHECK(view.mcp_servers.size() == (by_hand ? 1u : 0u));
        });
}

void mcp_form(const MorvaMcpServerInput& input) {
  saves([&](const morva::ConfigHome& home) { return morva::upsert_mcp_server(home, input, false); },
        [&](const MorvaConfigView& view, bool) {
          const std::string name = trimmed(input.name);
          const morva::McpServerEntry* entry = nullptr;
          // The loop does not stop at a match, so of two entries with one name the last is
          // checked.
          for (const auto& server : view.mcp_servers)
            if (server.name == name) entry = &server;
          FUZZ_CHECK(entry != nullptr);
          FUZZ_CHECK(entry->enabled == input.enabled);
          // Branches on the transport the view shows: `http` must come from an input that says so
          // once trimmed and lowered, such as ` HTTP `.
          if (entry->transport == "http") {
            FUZZ_CHECK(morva::text::ascii_lower(trimmed(input.transport)) == "http");
            FUZZ_CHECK(entry->url == trimmed(input.url.value_or("")));
            // The input may carry a command or arguments beside an HTTP transport; neither may
            // reach the entry.
            FUZZ_CHECK(!entry->command && entry->args.empty());
          } else {
            FUZZ_CHECK(entry->command == trimmed(input.command.value_or("")));
            FUZZ_CHECK(!entry->url);
            // An argument that trims to nothing still counts: `-y` and a lone space must give two
            // entries, the second empty.
            FUZZ_CHECK(entry->args.size() == input.args.size());
            for (size_t i = 0; i < input.args.size(); ++i) FUZZ_CHECK(entry->args[i] == trimmed(input.args[i]));
          }
        });
}

}  // namespace

MORVA_FUZZ_TARGET(config_inputs) {
  const auto value = morva::json::parse(data);
  if (!value) return;
  if (const auto basic = morva::basic_config_input_from_json(*value)) {
    reads_back(*basic, morva::basic_config_input_from_json);
    basic_form(*basic);
  }
  if (const auto mcp = morva::mcp_server_input_from_json(*value)) {
    reads_back(*mcp, morva::mcp_server_input_from_json);
    mcp_form(*mcp);
  }
}
