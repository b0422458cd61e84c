// The basic settings form and the MCP servers as golden texts: the file
// before, the input, the file after; and every refusal's text, with the file
// and its backup left byte for byte as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/app/config/config_forms.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A scratch folder that serves as the configuration home. `home` keeps a lambda that captures
// `this` and reads `dir`, so the struct must not be moved or copied, and `dir` has to be declared
// first so that it exists before `home` and is removed after it.
struct FormHome {
  ScratchDir dir;
  ConfigHome home{[this] { return std::optional<fs::path>(dir.path()); }};
  fs::path config() const { return dir.path() / "config.toml"; }
  fs::path backup() const { return dir.path() / "config.toml.bak"; }
  // Tells a missing file (nullopt) from an empty one. The checks compare this with the optional
  // `before`, so "no file before" and "no file after" match without a special case.
  std::optional<std::string> text(const fs::path& path) const {
    if (!fs::exists(path)) return std::nullopt;
    return read_file(path);
  }
  // Without a starting text neither file is made. With one, a backup with a fixed text is laid
  // beside it: a save that changes the file must replace that text, and a refusal must leave it.
  void start(const std::optional<std::string>& config) const {
    if (!config) return;
    write_file(this->config(), *config);
    write_file(backup(), "# the backup\n");
  }
};

using Save = std::function<Expected<MorvaConfigView, AppError>(const ConfigHome&)>;

// One successful save. The texts are compared in full, so spacing, comments, the order of keys and
// the line ends are part of what is tested.
struct GoldenCase {
  std::string name;
  std::optional<std::string> before;  // nullopt: no config.toml
  Save save;
  std::string after;
};

// Runs the save in a fresh home and compares the file with the golden text. The failed assertion
// of one case returns from this function only, so the other cases of the table still run.
void run(const GoldenCase& c) {
  SCOPED_TRACE(c.name);
  FormHome home;
  home.start(c.before);
  const auto view = c.save(home.home);
  ASSERT_TRUE(view) << view.error().to_string();
  EXPECT_EQ(home.text(home.config()), c.after);
  // The returned view must show the text that is now on disk, not the one that was read before the
  // save.
  EXPECT_EQ(view->raw, c.after);
  EXPECT_EQ(view->parse_error, std::nullopt);
  // A backup is expected only if there was a file and the save changed it; it then holds the whole
  // text from before. Nothing is said about the backup of a save that changes nothing.
  if (c.before && *c.before != c.after) {
    EXPECT_EQ(home.text(home.backup()), c.before);
  }
}

// One refused save. `before` is also what has to be on disk afterwards, so no separate field is
// needed for it.
struct RefusalCase {
  std::string name;
  std::optional<std::string> before;
  Save save;
  std::string message;  // the display text, or its start when it ends in "…"
};

void run(const RefusalCase& c) {
  SCOPED_TRACE(c.name);
  FormHome home;
  home.start(c.before);
  const auto view = c.save(home.home);
  ASSERT_FALSE(view);
  const std::string message = view.error().to_string();
  // The ellipsis stands for the parser's own words, which the cases do not fix. It takes three
  // bytes in UTF-8, hence the 3 taken off the length: what is left of "TOML 格式错误：…" ends with the
  // colon.
  if (c.message.ends_with("…")) {
    EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
  } else {
    EXPECT_EQ(message, c.message);
  }
  // If there was no file before, both sides are nullopt, so a refused save may not create one
  // either.
  EXPECT_EQ(home.text(home.config()), c.before);
  // The fixed backup text must still be there. A save that copied the file first and was refused
  // later would have replaced it.
  EXPECT_EQ(home.text(home.backup()), c.before ? std::optional<std::string>("# the backup\n") : std::nullopt);
}

// Returns the save without running it, so a table can be built before any home exists. The input
// is captured by value because the argument is gone by the time run() calls the save.
Save basic(MorvaBasicConfigInput input) {
  return [input](const ConfigHome& home) { return save_basic_config(home, input, false); };
}

Save upsert(MorvaMcpServerInput input) {
  return [input](const ConfigHome& home) { return upsert_mcp_server(home, input, false); };
}

Save remove(std::string name) {
  return [name](const ConfigHome& home) { return delete_mcp_server(home, name, false); };
}

// An enabled stdio server. Without an original name the input adds a server; with one it changes
// that server, and renames it if the two names differ.
MorvaMcpServerInput stdio(std::string name, std::string command, std::vector<std::string> args = {},
                          std::optional<std::string> original = std::nullopt) {
  return {.original_name = std::move(original),
          .name = std::move(name),
          .enabled = true,
          .transport = "stdio",
          .command = std::move(command),
          .args = std::move(args),
          .url = std::nullopt};
}

// A disabled http server. The command and the argument are filled in on purpose: if the save wrote
// them for this transport, they would show up in the golden text.
MorvaMcpServerInput http(std::string name, std::optional<std::string> url,
                         std::optional<std::string> original = std::nullopt) {
  return {.original_name = std::move(original),
          .name = std::move(name),
          .enabled = false,
          .transport = "http",
          .command = "ignored",
          .args = {"ignored"},
          .url = std::move(url)};
}

// The display text of these errors starts with this prefix, so the tables name only the part that
// differs.
constexpr std::string_view kEngine = "update engine error: ";

std::string engine(std::string_view message) { return std::string(kEngine) + std::string(message); }

// Three settings are written on each save, even from an empty input: disable_response_storage and,
// under features, goals and image_generation. The last is the opposite of
// image_generation_compatibility in the input, so true there gives image_generation = false. A
// text field left out removes its root key, as sandbox_mode shows in the second case, while keys
// the form does not know, such as `other`, are kept.
TEST(BasicForm, EditsOnlyTheKeysItNames) {
  // In the second case " new " is trimmed and replaces the old model in its place, with the
  // comment behind it kept. "Never" and " High " are put in small letters. model_reasoning_effort
  // is new, so it goes after approval_policy, the last root key left, and before the features
  // section. A new provider gets wire_api "responses", but one that exists keeps its "chat". Its
  // section is placed after the other providers and before the servers that follow them.
  const GoldenCase cases[] = {
      {"an empty home gets the three settings that are always written", std::nullopt, basic({}),
       "disable_response_storage = false\n\n[features]\ngoals = false\nimage_generation = true\n"},
      {"root keys are replaced where they stand, added after the last, removed when empty",
       "# top\nmodel = \"old\"  # why\napproval_policy = \"never\"\nsandbox_mode = \"read-only\"\n\n"
       "[features]\ngoals = true\nother = 1\n",
       basic({.model = " new ",
              .reasoning_effort = " High ",
              .approval_policy = "Never",
              .disable_response_storage = true,
              .image_generation_compatibility = true}),
       "# top\nmodel = \"new\"  # why\napproval_policy = \"never\"\nmodel_reasoning_effort = \"high\"\n"
       "disable_response_storage = true\n\n[features]\ngoals = false\nother = 1\nimage_generation = false\n"},
      {"provider ilvo is created as ILVO with its keys in order, the URL as typed", "model = \"m\"\n",
       basic({.model = "m", .provider = "ilvo", .base_url = " HTTPS://Api.Example/v1 ", .goal_mode = true}),
       "model = \"m\"\nmodel_provider = \"ilvo\"\ndisable_response_storage = false\n\n[features]\ngoals = true\n"
       "image_generation = true\n\n[model_providers.ilvo]\nname = \"ILVO\"\nwire_api = \"responses\"\n"
       "requires_tavren_auth = true\nbase_url = \"HTTPS://Api.Example/v1\"\n"},
      {"another id names its provider itself, beside the providers there are",
       "[model_providers.a]\nname = \"A\"\n\n[mcp_servers.s]\ncommand = \"c\"\n",
       basic({.provider = "Mine", .base_url = "http://127.0.0.1:8080"}),
       "model_provider = \"Mine\"\ndisable_response_storage = false\n\n[model_providers.a]\nname = \"A\"\n\n"
       "[model_providers.Mine]\nname = \"Mine\"\nwire_api = \"responses\"\nrequires_tavren_auth = true\n"
       "base_url = \"http://127.0.0.1:8080\"\n\n[mcp_servers.s]\ncommand = \"c\"\n\n[features]\ngoals = false\n"
       "image_generation = true\n"},
      {"an existing provider keeps its keys, loses its URL and the actor header, and needs the auth",
       "model_provider = \"p\"\n\n[model_providers.p]\nname = \"P\"\nbase_url = \"https://old\" # old one\n"
       "wire_api = \"chat\"\nrequires_tavren_auth = false\n"
       "http_headers = { \"x-tavren-actor-authorization\" = \"Bearer t\", Accept = \"json\" }\nextra = 1\n",
       basic({.provider = "p"}),
       "model_provider = \"p\"\ndisable_response_storage = false\n\n[model_providers.p]\nname = \"P\"\n"
       "wire_api = \"chat\"\nrequires_tavren_auth = true\nhttp_headers = { Accept = \"json\" }\nextra = 1\n\n"
       "[features]\ngoals = false\nimage_generation = true\n"},
      {"a header section is no inline table and keeps the header",
       "[model_providers.p]\nbase_url = \"https://old\"\n[model_providers.p.http_headers]\n"
       "x-tavren-actor-authorization = \"t\"\n",
       basic({.provider = "p", .base_url = "https://new"}),
       "model_provider = \"p\"\ndisable_response_storage = false\n\n[model_providers.p]\n"
       "base_url = \"https://new\"\nrequires_tavren_auth = true\n[model_providers.p.http_headers]\n"
       "x-tavren-actor-authorization = \"t\"\n\n[features]\ngoals = false\nimage_generation = true\n"},
      {"without a URL nor an entry the providers stay untouched, whatever they are",
       "model_providers = 5\n[features]\n", basic({.provider = "q"}),
       "model_providers = 5\nmodel_provider = \"q\"\ndisable_response_storage = false\n[features]\ngoals = false\n"
       "image_generation = true\n"},
      {"a dotted features table grows by dotted keys", "features.goals = true\nmodel = \"m\"\n", basic({.model = "m"}),
       "features.goals = false\nfeatures.image_generation = true\nmodel = \"m\"\ndisable_response_storage = false\n"},
      {"CRLF files get CRLF lines", "model = \"m\"\r\n[features]\r\ngoals = true\r\n",
       basic({.model = "m", .goal_mode = true}),
       "model = \"m\"\r\ndisable_response_storage = false\r\n[features]\r\ngoals = true\r\n"
       "image_generation = true\r\n"},
  };
  // The element type picks the overload of run(), so this table is checked for success and its
  // texts for equality.
  for (const auto& c : cases) run(c);
}

// The header is taken out of an inline table together with one comma, whether it stands first, in
// the middle or last. A bare and a quoted key are the same key, but capitals make a different one,
// which stays. A table that loses its only entry remains as {}.
TEST(BasicForm, RemovesTheActorHeaderWhereverItStands) {
  const std::pair<std::string, std::string> headers[] = {
      {"{ x-tavren-actor-authorization = \"t\", A = \"1\" }", "{ A = \"1\" }"},
      {"{ A = \"1\", x-tavren-actor-authorization = \"t\", B = \"2\" }", "{ A = \"1\", B = \"2\" }"},
      {"{ A = \"1\", \"x-tavren-actor-authorization\" = \"t\" }", "{ A = \"1\" }"},
      {"{ x-tavren-actor-authorization = \"t\" }", "{}"},
      {"{ X-Tavren-Actor-Authorization = \"t\" }", "{ X-Tavren-Actor-Authorization = \"t\" }"},
  };
  for (const auto& [before, after] : headers) {
    // The tail already holds the values the form would write. Between before and after, only the
    // added model_provider line and the headers can differ, so each case shows the removal alone.
    const std::string tail =
        "[features]\ngoals = false\nimage_generation = true\n"
        "[model_providers.p]\nrequires_tavren_auth = true\nhttp_headers = ";
    // The header table doubles as the name of the case in a failure message.
    run(GoldenCase{before, "disable_response_storage = false\n" + tail + before + "\n", basic({.provider = "p"}),
                   "disable_response_storage = false\nmodel_provider = \"p\"\n" + tail + after + "\n"});
  }
}

// Shows the order of the checks as well as their texts, since a save reports only the first
// problem it meets. The file is parsed before the fields are looked at: with an unreadable config
// and a bad reasoning effort, the TOML error is the one returned.
TEST(BasicForm, RefusesWithThePartsTexts) {
  // A valid file, so the refusals that use it come from the input alone.
  const std::string config = "model = \"keep\"\n";
  const RefusalCase cases[] = {
      {"a model over 8192 bytes", config, basic({.model = std::string(8193, 'm')}),
       engine("模型 不能超过 8192 个字符")},
      {"a provider id that is no identifier", config, basic({.provider = "my provider", .reasoning_effort = "bad"}),
       engine("供应商标识 只能包含字母、数字、短横线和下划线，且不超过 96 个字符")},
      {"a base URL over 8192 bytes", config, basic({.provider = "p", .base_url = std::string(8193, 'u')}),
       engine("Base URL 不能超过 8192 个字符")},
      {"none is no reasoning effort", config, basic({.reasoning_effort = "none"}), engine("不支持的推理等级")},
      {"a personality", config, basic({.personality = "grumpy"}), engine("不支持的 Personality")},
      {"an approval policy", config, basic({.approval_policy = "always"}), engine("不支持的审批策略")},
      {"a sandbox mode", config, basic({.sandbox_mode = "none"}), engine("不支持的沙箱模式")},
      {"a base URL without a provider", config, basic({.base_url = "https://valid.example"}),
       engine("填写 Base URL 时必须同时填写供应商标识")},
      {"a base URL without a scheme", config, basic({.provider = "p", .base_url = "api.example/v1"}),
       engine("Base URL 无效：relative URL without a base")},
      {"a base URL of ftp", config, basic({.provider = "p", .base_url = "ftp://files.example"}),
       engine("Base URL 仅支持 http 或 https")},
      {"features as a value", "features = true\n", basic({}), engine("features 必须是 TOML 表")},
      {"features as an inline table", "features = { goals = true }\n", basic({}), engine("features 必须是 TOML 表")},
      {"model_providers as a value while a provider is to be made", "model_providers = 5\n",
       basic({.provider = "p", .base_url = "https://p.example"}), engine("model_providers 必须是 TOML 表")},
      {"the provider's entry as an inline table, even without a URL",
       "[model_providers]\np = { base_url = \"https://p\" }\n", basic({.provider = "p"}),
       engine("model_providers.p 必须是 TOML 表")},
      {"a config.toml that does not parse fails before the fields", "model = = 1\n", basic({.model = "m"}),
       engine("TOML 格式错误：…")},
      {"a config.toml that does not parse fails before a bad field", "model = = 1\n",
       basic({.reasoning_effort = "bad"}), engine("TOML 格式错误：…")},
  };
  for (const auto& c : cases) run(c);
}

// Changing a server touches only the keys that the form knows. The others, such as timeout, and
// sub-sections such as env, stay with the server through an edit, a rename and a change of
// transport.
TEST(McpServers, AddChangeAndRename) {
  // Server `a` has a comment behind its command, a key the form does not know and a sub-section,
  // so losing any of them shows. The profile after the servers shows where a new server goes:
  // behind the last server and not at the end of the file.
  const std::string two =
      "# servers\n[mcp_servers.a]\ncommand = \"x\" # the program\nargs = [\"old\"]\ntimeout = 5\n\n"
      "[mcp_servers.a.env]\nK = \"v\"\n\n[mcp_servers.z]\nurl = \"https://z.example\"\n\n"
      "[profiles.p]\nmodel = \"m\"\n";
  // An edit replaces command in its place and adds enabled and type after the keys that are there,
  // since `a` had neither. With no arguments the args key is removed. A rename changes the name in
  // the sub-section's header too, so [mcp_servers.a.env] becomes [mcp_servers.b.env]. The name
  // "gone" matches no server, so the input is added as a new one instead of being refused. An
  // inline server is moved out of [mcp_servers] into a section, as the inline form cannot take the
  // keys line by line; its env goes along.
  const GoldenCase cases[] = {
      {"a new stdio server in an empty home", std::nullopt, upsert(stdio("files", " npx ", {" -y", "srv "})),
       "[mcp_servers.files]\nenabled = true\ntype = \"stdio\"\ncommand = \"npx\"\nargs = [\"-y\", \"srv\"]\n"},
      {"an edit keeps the other keys and the place of each", two, upsert(stdio("a", "y", {}, "a")),
       "# servers\n[mcp_servers.a]\ncommand = \"y\" # the program\ntimeout = 5\nenabled = true\ntype = \"stdio\"\n\n"
       "[mcp_servers.a.env]\nK = \"v\"\n\n[mcp_servers.z]\nurl = \"https://z.example\"\n\n[profiles.p]\n"
       "model = \"m\"\n"},
      {"a rename moves the section with its sub-sections where it stood", two,
       upsert(stdio("b", "x", {"old", ""}, "a")),
       "# servers\n[mcp_servers.b]\ncommand = \"x\" # the program\nargs = [\"old\", \"\"]\ntimeout = 5\n"
       "enabled = true\ntype = \"stdio\"\n\n[mcp_servers.b.env]\nK = \"v\"\n\n[mcp_servers.z]\n"
       "url = \"https://z.example\"\n\n[profiles.p]\nmodel = \"m\"\n"},
      {"a name that is gone makes a new server after the last one", two,
       upsert(http("n", "HTTPS://N.example/Mcp", "gone")),
       two.substr(0, two.find("\n[profiles")) +
           "\n[mcp_servers.n]\nenabled = false\ntype = \"http\"\nurl = \"HTTPS://N.example/Mcp\"\n\n[profiles.p]\n"
           "model = \"m\"\n"},
      {"stdio to http drops the command and arguments and keeps the environment", two,
       upsert(http(" a ", "http://localhost:9/mcp", "a")),
       "# servers\n[mcp_servers.a]\ntimeout = 5\nenabled = false\ntype = \"http\"\n"
       "url = \"http://localhost:9/mcp\"\n\n[mcp_servers.a.env]\nK = \"v\"\n\n[mcp_servers.z]\n"
       "url = \"https://z.example\"\n\n[profiles.p]\nmodel = \"m\"\n"},
      {"http to stdio drops the URL", two, upsert(stdio("z", "run", {"   "}, "z")),
       two.substr(0, two.find("[mcp_servers.z]")) +
           "[mcp_servers.z]\nenabled = true\ntype = \"stdio\"\ncommand = \"run\"\nargs = [\"\"]\n\n[profiles.p]\n"
           "model = \"m\"\n"},
      {"an inline server becomes a section with its keys",
       "[mcp_servers]\ns = { command = \"c\", env = { A = \"1\" } }\nother = 1\n", upsert(stdio("s", "c2", {}, "s")),
       "[mcp_servers]\nother = 1\n\n[mcp_servers.s]\ncommand = \"c2\"\nenv = { A = \"1\" }\nenabled = true\n"
       "type = \"stdio\"\n"},
      {"a transport in capitals", "", upsert({.name = "h", .transport = " HTTP ", .url = "https://h.example"}),
       "[mcp_servers.h]\nenabled = true\ntype = \"http\"\nurl = \"https://h.example\"\n"},
      {"a server of any other kind gives way to a new one", "[mcp_servers]\nv = 1\n", upsert(stdio("v", "c", {}, "v")),
       "[mcp_servers]\n\n[mcp_servers.v]\nenabled = true\ntype = \"stdio\"\ncommand = \"c\"\n"},
  };
  for (const auto& c : cases) run(c);
}

// 128 is the highest number allowed; the refusals below have the case with 129.
TEST(McpServers, ArgumentsUpTo128) {
  std::vector<std::string> args(128, "a");
  FormHome home;
  ASSERT_TRUE(upsert_mcp_server(home.home, stdio("s", "c", args), false));
  // Read back through the view, so the check does not depend on how a long array is laid out in
  // the file.
  auto view = load_config_view(home.config(), false);
  ASSERT_TRUE(view);
  // Asserted, because the next line indexes the list and would read past its end if the server
  // were missing.
  ASSERT_EQ(view->mcp_servers.size(), 1u);
  EXPECT_EQ(view->mcp_servers[0].args, args);
  // No arguments remove the key.
  ASSERT_TRUE(upsert_mcp_server(home.home, stdio("s", "c", {}, "s"), false));
  // The second save gave "s" as the original name, so it is an edit; without that it would be
  // refused as a name that is taken. The full text shows that the args key is gone and not left as
  // an empty array.
  EXPECT_EQ(read_file(home.config()), "[mcp_servers.s]\nenabled = true\ntype = \"stdio\"\ncommand = \"c\"\n");
}

// A delete takes the server's sub-sections and the comment directly above it, but not the comment
// of the next server.
TEST(McpServers, Delete) {
  // In the first case one blank line remains between the model and "# the second", so deleting
  // does not pile up empty lines. Removing the last server leaves the bare [mcp_servers] header in
  // its place. The name is trimmed before the search, so " a " finds `a`, and the entry may be a
  // section, an inline table or a set of dotted keys.
  const GoldenCase cases[] = {
      {"one of two goes with its sub-section and comment",
       "model = \"m\"\n\n# the first\n[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.a.env]\nK = \"v\"\n\n"
       "# the second\n[mcp_servers.b]\ncommand = \"y\"\n",
       remove("a"), "model = \"m\"\n\n# the second\n[mcp_servers.b]\ncommand = \"y\"\n"},
      {"the last one leaves an empty table", "model = \"m\"\n\n[mcp_servers.a]\ncommand = \"x\"\n\n[other]\n",
       remove("a"), "model = \"m\"\n\n[mcp_servers]\n\n[other]\n"},
      {"an entry of any kind goes", "[mcp_servers]\na = { command = \"x\" }\nb = 1\n", remove(" a "),
       "[mcp_servers]\nb = 1\n"},
      {"a dotted one", "mcp_servers.a.command = \"x\"\nmcp_servers.b.command = \"y\"\n", remove("a"),
       "mcp_servers.b.command = \"y\"\n"},
  };
  for (const auto& c : cases) run(c);
}

// Adding and deleting check in a different order. Adding parses the file first, so an unreadable
// file hides an invalid name; deleting checks the name first, so the same file and name give the
// name's refusal.
TEST(McpServers, RefusesWithThePartsTexts) {
  // Two servers, so that a rename can run into a name held by another one: `a` may not become `z`.
  const std::string config = "[mcp_servers.a]\ncommand = \"x\"\n\n[mcp_servers.z]\nurl = \"https://z\"\n";
  // Shared by the cases for adding and for deleting, as both hold the name to the same rule. The
  // original name has a text of its own.
  const std::string name_refusal = engine("MCP 名称 只能包含字母、数字、短横线和下划线，且不超过 96 个字符");
  const RefusalCase cases[] = {
      {"a new server under a name that is taken", config, upsert(stdio("a", "c")), engine("MCP 名称已存在：a")},
      {"a rename onto another server", config, upsert(stdio("z", "c", {}, "a")), engine("MCP 名称已存在：z")},
      {"a name that is no identifier", config, upsert(stdio("a b", "c")), name_refusal},
      {"an empty original name", config, upsert(stdio("a", "c", {}, "")),
       engine("原 MCP 名称 只能包含字母、数字、短横线和下划线，且不超过 96 个字符")},
      {"an unknown transport", config, upsert({.name = "n", .transport = "sse"}),
       engine("MCP 传输类型必须是 stdio 或 http")},
      {"an empty transport", config, upsert({.name = "n", .transport = " "}),
       engine("MCP 传输类型必须是 stdio 或 http")},
      {"mcp_servers as an inline table", "mcp_servers = {}\n", upsert(stdio("n", "c")),
       engine("mcp_servers 必须是 TOML 表")},
      {"a URL without a scheme", config, upsert(http("n", "host.example/mcp")),
       engine("MCP URL 无效：relative URL without a base")},
      {"a host and a port read as a scheme", config, upsert(http("n", "localhost:8080/mcp")),
       engine("MCP URL 仅支持 http 或 https")},
      {"a null URL", config, upsert(http("n", std::nullopt)), engine("MCP URL 无效：relative URL without a base")},
      {"a URL over 8192 bytes", config, upsert(http("n", "https://h/" + std::string(8190, 'p'))),
       engine("MCP URL 不能超过 8192 个字符")},
      {"a stdio server without a command", config, upsert(stdio("n", "  ")), engine("stdio MCP 必须填写命令")},
      {"a null command", config, upsert({.name = "n", .transport = "stdio"}), engine("stdio MCP 必须填写命令")},
      {"a command over 8192 bytes", config, upsert(stdio("n", std::string(8193, 'c'))),
       engine("MCP 命令 不能超过 8192 个字符")},
      {"129 arguments", config, upsert(stdio("n", "c", std::vector<std::string>(129, "a"))),
       engine("MCP 参数不能超过 128 项")},
      {"an argument over 8192 bytes", config, upsert(stdio("n", "c", {"ok", std::string(8193, 'a')})),
       engine("MCP 参数 不能超过 8192 个字符")},
      {"an unparsable file before an invalid name", "a = = 1\n", upsert(stdio("a b", "c")), engine("TOML 格式错误：…")},
      {"delete of a name that is not there", config, remove("b"), engine("找不到 MCP：b")},
      {"delete from an inline mcp_servers", "mcp_servers = { a = { command = \"x\" } }\n", remove("a"),
       engine("找不到 MCP：a")},
      {"delete without mcp_servers", "", remove("a"), engine("找不到 MCP：a")},
      {"delete checks the name before the file", "a = = 1\n", remove("a b"), name_refusal},
  };
  // Each case also checks that the config and its backup are unchanged, so a check that moved
  // behind the writing of the file would fail here even with the right text.
  for (const auto& c : cases) run(c);
}

}  // namespace
}  // namespace morva
