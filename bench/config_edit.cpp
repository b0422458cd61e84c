// The configuration editor on large hand-written configurations, against
// one toml++ parse of the same text (the sides in turns, each one's best of
// nine):
//   config_edit_1mib: bytes=N ms=X toml_parse_ms=Y ratio=R
//     a 1 MiB config.toml read from disk into the editor, the basic form's
//     edits and an MCP server's rename made, the result rendered and checked
//     by toml++ again (what a form save does before writing);
//   config_view_2mib: bytes=N ms=X toml_parse_ms=Y ratio=R
//     the view of a config.toml just under 2 MiB with its secrets masked.
#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "base/log.hpp"
#include "bench/support/best_time.hpp"
#include "engines/toml/document.hpp"
#include "src/app/config/config_files.hpp"
#include "src/app/config/config_forms.hpp"
#include "src/app/config/config_view.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;

namespace {

// Profiles, providers with inline headers and secrets, servers with
// environment sub-tables, arrays of tables and comments, until `bytes`.
std::string config_of(size_t bytes) {
  std::string text =
      "# Morva settings\nmodel = \"vqz-5\"   # everyday\nmodel_provider = \"p0\"\napproval_policy = \"on-request\"\n"
      "\n[features]\ngoals = true\n";
  for (int i = 0; text.size() < bytes; ++i) {
    std::string block = fmt::format(
        "\n# profile {0}\n[profiles.p{0}]\nmodel = \"vqz-{0}\"\nmodel_reasoning_effort = \"high\"\n"
        "\n[model_providers.p{0}]\nname = \"Provider {0}\"\nbase_url = \"https://api{0}.example/v1\"\n"
        "wire_api = \"responses\"\napi_key = \"sk-{0}-secret\"\n"
        "http_headers = {{ \"x-tavren-actor-authorization\" = \"Bearer {0}\", Accept = \"application/json\" }}\n"
        "\n[mcp_servers.s{0}]\ncommand = \"npx\"\nargs = [\n  \"-y\",   # from the registry\n  \"server-{0}\",\n]\n"
        "timeout = {0}\n\n[mcp_servers.s{0}.env]\nTOKEN = \"t-{0}\"\nPATH = \"/usr/bin\"\n"
        "\n[[hooks]]\nname = \"hook {0}\"\ncommand = \"run --fast\"\nheaders = {{ Authorization = \"b{0}\" }}\n"
        "\"quoted key\".site.password = \"p{0}\"\nnote = \"\"\"\n[x] k = v\nline\n\"\"\"\n",
        i);
    if (text.size() + block.size() > bytes) break;
    text += block;
  }
  return text;
}

void toml_parse(const std::string& text) {
  try {
    (void)toml::parse(text);
  } catch (const toml::parse_error&) {
    std::puts("config_edit: toml++ refused the benchmark's text");
  }
}

struct Pair {
  double ms = 1e18, toml_parse_ms = 1e18;
};

// The two sides in turns, so that a busy spell of the machine weighs on
// both alike; each side's best of nine.
template <class F>
Pair against_toml_parse(const std::string& text, F&& work) {
  Pair best;
  for (int round = 0; round < 9; ++round) {
    best.toml_parse_ms = std::min(best.toml_parse_ms, morva::bench::best_ms(1, [&] { toml_parse(text); }));
    best.ms = std::min(best.ms, morva::bench::best_ms(1, work));
  }
  return best;
}

}  // namespace

int main() {
  morva::log::set_target_min_level("morva_app_manager_lib", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  const fs::path config = scratch / "config.toml";

  const std::string edit_text = config_of(1024 * 1024);
  morva::testing::write_file(config, edit_text);
  const morva::MorvaBasicConfigInput basic{.model = "vqz-6",
                                           .provider = "p7",
                                           .base_url = "https://new.example/v1",
                                           .reasoning_effort = "medium",
                                           .personality = "pragmatic",
                                           .approval_policy = "never",
                                           .sandbox_mode = "workspace-write",
                                           .disable_response_storage = true,
                                           .goal_mode = false,
                                           .image_generation_compatibility = true};
  const morva::MorvaMcpServerInput rename{.original_name = "s9",
                                          .name = "renamed",
                                          .enabled = true,
                                          .transport = "stdio",
                                          .command = "node",
                                          .args = {"server.js"},
                                          .url = std::nullopt};
  bool edited = true;
  const Pair edit = against_toml_parse(edit_text, [&] {
    auto doc = morva::load_config_document(config);
    edited = doc && morva::apply_basic_config(*doc, basic) && morva::apply_mcp_server(*doc, rename) &&
             morva::check_config_toml(doc->print());
  });

  const std::string view_text = config_of(morva::kConfigMaxBytes - 1);
  morva::testing::write_file(config, view_text);
  bool viewed = true;
  const Pair view = against_toml_parse(view_text, [&] {
    const auto shown = morva::load_config_view(config, false);
    viewed = shown && !shown->parse_error && shown->redacted_raw.find("sk-3-secret") == std::string::npos;
  });

  if (!edited || !viewed) {
    std::puts(edited ? "config_view_2mib: failed" : "config_edit_1mib: failed");
    return 1;
  }
  fmt::print("config_edit_1mib: bytes={} ms={:.2f} toml_parse_ms={:.2f} ratio={:.3f}\n", edit_text.size(), edit.ms,
             edit.toml_parse_ms, edit.ms / edit.toml_parse_ms);
  fmt::print("config_view_2mib: bytes={} ms={:.2f} toml_parse_ms={:.2f} ratio={:.3f}\n", view_text.size(), view.ms,
             view.toml_parse_ms, view.ms / view.toml_parse_ms);
  return 0;
}
