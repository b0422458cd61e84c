// The configuration view as each kind of home gives it: no file, a blank
// file, the size limit, text that does not parse, auth.json's forms, the
// masking of secrets, the lists' order and the relay image mode.
#include "src/app/config/config_view.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "src/app/config/config_files.hpp"
#include "tests/support/config_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// A scratch folder in the role of the configuration folder. Only the path of config.toml is handed
// to the loader, which finds auth.json, the relay file and the backup beside it, so write() has to
// use their exact names.
struct Home {
  ScratchDir dir;
  fs::path config() const { return dir.path() / "config.toml"; }
  void write(const std::string& name, const std::string& text) const { write_file(dir.path() / name, text); }
  // For homes that must give a view. If loading fails, the test is marked as failed and a default
  // view is returned, so the caller's checks go on without reading an absent value. The error text
  // is built only on failure.
  MorvaConfigView view(bool running = false) const {
    auto view = load_config_view(config(), running);
    EXPECT_TRUE(view) << view.error().to_string();
    return view ? *view : MorvaConfigView{};
  }
};

// A text of exactly `size` bytes: a key, then a comment filling the rest.
std::string toml_of_size(size_t size) {
  // These opening characters take 13 bytes. A smaller size would make the unsigned subtraction
  // below wrap around, so callers must ask for at least 13.
  std::string text = "model = \"m\"\n#";
  text.append(size - text.size(), 'x');
  return text;
}

// Every case gets its own home, and its check sees the finished view. Problems in config.toml or
// auth.json are reported inside the view, in parse_error and auth_error, and do not make the load
// fail.
TEST(ConfigView, EachHomeGivesItsView) {
  struct Case {
    std::string name;
    // nullopt leaves the file out, while an empty string writes an empty file. Many auth cases use
    // the latter, so that config.toml exists and parses.
    std::optional<std::string> config, auth, relay;
    std::function<void(const MorvaConfigView&)> check;
  };
  const Case cases[] = {
      {"no file: defaults, and the relay file still read", std::nullopt, std::nullopt,
       R"({"api_key":" k ","model":" vqz-image-x ","base_url":"https://relay.example/v1"})",
       [](const MorvaConfigView& v) {
         EXPECT_FALSE(v.exists);
         EXPECT_EQ(v.raw, "");
         EXPECT_EQ(v.redacted_raw, "");
         EXPECT_EQ(v.parse_error, std::nullopt);
         EXPECT_EQ(v.model, "");
         EXPECT_TRUE(v.providers.empty() && v.mcp_servers.empty());
         EXPECT_FALSE(v.backup_available);
         EXPECT_TRUE(v.image_generation_api_key_configured);
         // The relay values are handed on as written, outer blanks included.
         EXPECT_EQ(v.image_generation_model, " vqz-image-x ");
         EXPECT_EQ(v.image_generation_base_url, "https://relay.example/v1");
       }},
      {"blank lines parse as an empty document", "\n   \n\t\n", std::nullopt, std::nullopt,
       [](const MorvaConfigView& v) {
         EXPECT_TRUE(v.exists);
         EXPECT_EQ(v.parse_error, std::nullopt);
         EXPECT_EQ(v.redacted_raw, "\n   \n\t\n");
         // Without a relay file the model falls back to this default.
         EXPECT_EQ(v.image_generation_model, "vqz-image-2");
       }},
      {"2,097,152 bytes are read", toml_of_size(2'097'152), std::nullopt, std::nullopt,
       [](const MorvaConfigView& v) {
         EXPECT_EQ(v.parse_error, std::nullopt);
         // 2 MiB is 2 × 1024 × 1024 = 2,097,152 bytes, and a text of exactly that size is still
         // parsed. The model read from it proves this, as a missing parse_error alone would not.
         EXPECT_EQ(v.model, "m");
       }},
      {"2,097,153 bytes are refused and masked line by line", toml_of_size(2'097'153), std::nullopt,
       R"({"api_key":"k"})",
       [](const MorvaConfigView& v) {
         EXPECT_EQ(v.parse_error, "update engine error: config.toml 超过 2 MiB，拒绝处理");
         EXPECT_EQ(v.model, "");
         // The text is not parsed at this size, so the masking works on lines and hides even a
         // harmless value such as the model. Comment lines stay.
         EXPECT_TRUE(v.redacted_raw.starts_with("model = \"********\"\n#xxx"));
         EXPECT_FALSE(v.image_generation_api_key_configured);  // the relay file is not read then
         // The raw text is still given in full; the limit stops only its interpretation.
         EXPECT_EQ(v.raw.size(), 2'097'153u);
       }},
      {"invalid TOML with CRLF",
       "model = \"secret\" # c\r\n  continued line\r\n# comment = 1\r\n[section]\r\n\tbad = = 2\r\nlast", std::nullopt,
       std::nullopt,
       [](const MorvaConfigView& v) {
         // ASSERT leaves just this lambda, which is enough to protect the dereference that
         // follows.
         ASSERT_TRUE(v.parse_error);
         EXPECT_TRUE(v.parse_error->starts_with("update engine error: TOML 格式错误：Error while parsing "))
             << *v.parse_error;
         // Without a parse, each line is judged alone. A line with a key keeps everything up to
         // its first equals sign and loses the rest, trailing comment included. Headers and
         // comments stay, and any other text is replaced by the notice, since it may continue a
         // value. Indentation, CRLF and the missing final newline survive.
         EXPECT_EQ(v.redacted_raw,
                   "model = \"********\"\r\n  # hidden while TOML is invalid\r\n# comment = 1\r\n[section]\r\n"
                   "\tbad = \"********\"\r\n# hidden while TOML is invalid");
       }},
      {"an API key as a number", "", R"({"TAVREN_API_KEY":5})", std::nullopt,
       [](const MorvaConfigView& v) {
         // A key of the wrong type is an error, unlike the blank and null keys below, which simply
         // count as not configured.
         EXPECT_EQ(v.auth_error, "auth.json 中的 TAVREN_API_KEY 必须是字符串");
         EXPECT_FALSE(v.api_key_configured);
       }},
      {"an API key of spaces", "", R"({"TAVREN_API_KEY":"   ","other":1})", std::nullopt,
       [](const MorvaConfigView& v) {
         EXPECT_EQ(v.auth_error, std::nullopt);
         EXPECT_FALSE(v.api_key_configured);
       }},
      {"an API key of null counts as none", "", R"({"TAVREN_API_KEY":null})", std::nullopt,
       [](const MorvaConfigView& v) {
         EXPECT_EQ(v.auth_error, std::nullopt);
         EXPECT_FALSE(v.api_key_configured);
       }},
      {"an API key", "", R"({"TAVREN_API_KEY":" sk-1 "})", std::nullopt,
       [](const MorvaConfigView& v) { EXPECT_TRUE(v.api_key_configured); }},
      {"auth.json holding an array", "model = \"m\"", "[1]", std::nullopt,
       [](const MorvaConfigView& v) {
         EXPECT_EQ(v.auth_error, "update engine error: auth.json 顶层必须是 JSON 对象");
         // A bad auth.json does not keep config.toml from being read.
         EXPECT_EQ(v.model, "m");
       }},
      {"auth.json that is no JSON", "", "{\"a\":", std::nullopt,
       [](const MorvaConfigView& v) {
         ASSERT_TRUE(v.auth_error);
         EXPECT_TRUE(v.auth_error->starts_with("update engine error: auth.json 格式错误：")) << *v.auth_error;
       }},
      // The reader's description would quote the token it read last: a piece of the key.
      {"auth.json whose key is cut off", "", "{\"TAVREN_API_KEY\": \"sk-live-abc", std::nullopt,
       [](const MorvaConfigView& v) {
         // The input is 31 bytes long, so the missing quote is noticed at column 32. Comparing the
         // whole message proves that no part of the key follows it.
         EXPECT_EQ(v.auth_error,
                   "update engine error: auth.json 格式错误：syntax error while parsing value - invalid string: "
                   "missing closing quote at line 1 column 32");
       }},
      {"auth.json with a broken token before what was expected", "", "{\"TAVREN_API_KEY\" \"sk-12345\"}", std::nullopt,
       [](const MorvaConfigView& v) {
         // Column 28 is the closing quote of the second string: 17 characters up to the end of the
         // key, a space, then 10 for the quoted value. The message names the kind of token, not
         // its text.
         EXPECT_EQ(v.auth_error,
                   "update engine error: auth.json 格式错误：syntax error while parsing object separator - unexpected "
                   "string literal; expected ':' at line 1 column 28");
       }},
      {"auth.json over 2 MiB", "", "{\"a\":\"" + std::string(2'097'152, 'x') + "\"}", std::nullopt,
       [](const MorvaConfigView& v) {
         // The JSON is well formed, so only its size can be the reason for the refusal.
         EXPECT_EQ(v.auth_error, "update engine error: auth.json 超过 2 MiB，拒绝处理");
       }},
      {"a broken relay file gives the defaults", "", std::nullopt, "{\"model\":",
       [](const MorvaConfigView& v) {
         // A broken relay file is treated like a missing one, with the defaults in place of its
         // values.
         EXPECT_FALSE(v.image_generation_api_key_configured);
         EXPECT_EQ(v.image_generation_model, "vqz-image-2");
         EXPECT_EQ(v.image_generation_base_url, "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home home;
    if (c.config) home.write("config.toml", *c.config);
    if (c.auth) home.write("auth.json", *c.auth);
    if (c.relay) home.write("imagegen-relay.json", *c.relay);
    c.check(home.view());
  }
}

// Mixes settings in the expected form with ones that must be passed over: a number for
// personality, an inline table for features, and the entries "a" and "x" of model_providers, which
// are not tables of their own.
TEST(ConfigView, ReadsSettingsInTheFormsItCounts) {
  Home home;
  home.write("config.toml", R"(model = "vqz-5"
model_provider = "p"
model_reasoning_effort = "high"
personality = 1
disable_response_storage = true
features = { goals = true }

[model_providers.b]
[model_providers.A]
name = "Upper"
base_url = "https://a.example"
wire_api = "chat"
[model_providers.p]
base_url = 'https://p.example/v1'
[model_providers]
a = { name = "inline" }
x = 5

[mcp_servers.zeta]
url = "https://z.example/mcp"
type = "stdio"
[mcp_servers.Alpha]
command = "run"
args = ["a", 1, "b"]
enabled = false
[mcp_servers.sse]
type = "sse"
env = { K = "v" }
)");
  // Even an empty backup counts as available.
  home.write("config.toml.bak", "");
  const MorvaConfigView v = home.view(true);
  EXPECT_EQ(v.model, "vqz-5");
  EXPECT_EQ(v.provider, "p");
  EXPECT_EQ(v.base_url, "https://p.example/v1");
  EXPECT_EQ(v.reasoning_effort, "high");
  EXPECT_EQ(v.personality, "");  // not a string
  EXPECT_TRUE(v.disable_response_storage);
  EXPECT_FALSE(v.goal_mode);  // features as an inline table is no table
  EXPECT_TRUE(v.backup_available);
  EXPECT_TRUE(v.morva_running);
  // Sorted by lower case, file order for equal ones: b, A, p -> A, b, p.
  ASSERT_EQ(v.providers.size(), 3u);
  // A provider without a name shows its id instead, and other missing strings come out empty.
  EXPECT_EQ(json::compact(json::write_value(v.providers)),
            R"([{"id":"A","name":"Upper","baseUrl":"https://a.example","wireApi":"chat"},)"
            R"({"id":"b","name":"b","baseUrl":"","wireApi":""},)"
            R"({"id":"p","name":"p","baseUrl":"https://p.example/v1","wireApi":""}])");
  // The transport does not simply repeat the type key: zeta says "stdio" but has a url and is
  // reported as http, and so is "sse". The number in Alpha's args is dropped, a server without an
  // enabled key counts as enabled, and a missing command or url is null, not empty.
  EXPECT_EQ(json::compact(json::write_value(v.mcp_servers)),
            R"([{"name":"Alpha","enabled":false,"transport":"stdio","command":"run","args":["a","b"],"url":null,)"
            R"("hasSensitiveValues":false},)"
            R"({"name":"sse","enabled":true,"transport":"http","command":null,"args":[],"url":null,)"
            R"("hasSensitiveValues":true},)"
            R"({"name":"zeta","enabled":true,"transport":"http","command":null,"args":[],)"
            R"("url":"https://z.example/mcp","hasSensitiveValues":false}])");
}

// No header here names features, model_providers.d or mcp_servers.x directly. The tables come from
// dotted keys or from the longer header [mcp_servers.x.env], and they must count like written
// ones, in contrast to inline tables.
TEST(ConfigView, TablesMadeByDottedKeysOrImpliedByHeadersAreTables) {
  Home home;
  home.write("config.toml",
             "model_provider = \"d\"\nfeatures.goals = true\nmodel_providers.d.base_url = \"https://d\"\n"
             "[mcp_servers.x.env]\nK = \"v\"\n");
  const MorvaConfigView v = home.view();
  EXPECT_TRUE(v.goal_mode);
  EXPECT_EQ(v.base_url, "https://d");
  ASSERT_EQ(v.providers.size(), 1u);
  EXPECT_EQ(v.providers[0].name, "d");
  ASSERT_EQ(v.mcp_servers.size(), 1u);
  EXPECT_EQ(v.mcp_servers[0].name, "x");
  EXPECT_TRUE(v.mcp_servers[0].has_sensitive_values);
}

// "A" and "a" are equal in lower case, so they keep their file order. "Äx" and "äa" show that the
// folding goes beyond ASCII: as "äx" the first sorts after "äa", while its unfolded bytes would
// put it before.
TEST(ConfigView, SortsByFullLowerCaseThenFileOrder) {
  Home home;
  home.write("config.toml",
             "[model_providers.b]\n[model_providers.A]\n[model_providers.a]\n[model_providers.\"Äx\"]\n"
             "[model_providers.\"äa\"]\n[mcp_servers.B]\n[mcp_servers.a]\n[mcp_servers.ab]\n");
  const MorvaConfigView v = home.view();
  ASSERT_EQ(v.parse_error, std::nullopt);
  std::vector<std::string> ids, names;
  for (const auto& p : v.providers) ids.push_back(p.id);
  for (const auto& s : v.mcp_servers) names.push_back(s.name);
  // "b" comes before both umlaut ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "a", "b", "äa", "Äx"}));
  EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "B"}));
}

// The active provider is named and has an address, but the address sits in an inline table, so
// neither the list nor base_url picks it up.
TEST(ConfigView, ModelProvidersAsAnInlineTableAreNoProviders) {
  Home home;
  home.write("config.toml", "model_provider = \"a\"\nmodel_providers = { a = { base_url = \"https://a\" } }\n");
  const MorvaConfigView v = home.view();
  EXPECT_TRUE(v.providers.empty());
  EXPECT_EQ(v.base_url, "");
}

// An image_generation setting under [features] decides alone, and the mode is its opposite.
// Without it the mode is on only if the active provider has the actor header in an inline
// http_headers table and requires_tavren_auth is false. A value that is no boolean, like "no", has
// the same effect as a missing one.
TEST(ConfigView, RelayImageModeFollowsFeaturesElseTheActiveProvidersHeader) {
  // Ends inside the provider's table, so a key appended to it belongs to that provider until a new
  // header follows. The last case swaps the first line for provider "q", which leaves p's header
  // present but inactive.
  const std::string header =
      "model_provider = \"p\"\n[model_providers.p]\nhttp_headers = { x-tavren-actor-authorization = \"Bearer t\" }\n";
  const std::pair<std::string, bool> cases[] = {
      {"[features]\nimage_generation = false\n", true},
      {"[features]\nimage_generation = true\n" + header.substr(0, 0), false},
      {header + "requires_tavren_auth = false\n", true},
      {header + "requires_tavren_auth = true\n", false},
      {header, false},  // a missing requires_tavren_auth counts as true
      {header + "requires_tavren_auth = \"no\"\n", false},
      {header + "requires_tavren_auth = false\n[features]\nimage_generation = true\n", false},
      {header + "requires_tavren_auth = false\n[features]\ngoals = true\n", true},
      {"model_provider = \"p\"\n[model_providers.p]\nrequires_tavren_auth = false\n"
       "[model_providers.p.http_headers]\nx-tavren-actor-authorization = \"t\"\n",
       false},  // the header counts only in an inline table
      {"model_provider = \"q\"\n" + header.substr(header.find('\n') + 1) + "requires_tavren_auth = false\n", false},
  };
  for (const auto& [config, mode] : cases) {
    Home home;
    home.write("config.toml", config);
    EXPECT_EQ(home.view().image_generation_compatibility, mode) << config;
  }
}

// The match ignores ASCII case and quotes around the key. "api_key" and "secret" count anywhere in
// the name, so "secretary_name" is masked too, but "token" counts only at the end: "refresh_token"
// is sensitive, "token_count" and "tokens" are not. Names ending in _env_var are exempt.
// Full-width letters are not folded to ASCII.
TEST(ConfigView, SensitiveKeys) {
  const std::pair<std::string_view, bool> cases[] = {
      {"api_key", true},
      {"OPENAI_API_KEY", true},
      {"api_key_env_var", false},
      {"refresh_token", true},
      {"client_secret", true},
      {"Authorization", true},
      {"DB_PASSWORD", true},
      {"secretary_name", true},
      {"tokens", false},
      {"token_count", false},
      {"token", true},
      {"\"'Token'\"", true},
      {"bearer_token_env_var", false},
      {"model", false},
      {"x-api_key-y", true},
      {"ＡＰＩ_KEY", false},
  };
  for (const auto& [key, sensitive] : cases) EXPECT_EQ(is_sensitive_key(key), sensitive) << key;
}

// A masked value takes its trailing comment with it, since the comment may repeat the secret,
// while comments on other lines stay. A value over several lines shrinks to one: the array after
// "password=" becomes a single masked string, and the next key follows directly. In a dotted key
// one sensitive part is enough, as in keys.api_key.x.
TEST(ConfigView, MasksSecretsByTheTreeAndKeepsEverythingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"api_key = \"sk-1\"   # mine\napi_key_env_var = \"KEY\"\nmodel = \"m\" # kept\n",
       "api_key = \"********\"\napi_key_env_var = \"KEY\"\nmodel = \"m\" # kept\n"},
      {"password=[1,\n  2]\nnext = 1\n", "password= \"********\"\nnext = 1\n"},
      // env of a server: inline whole, a sub-table every value; a root env only its secrets.
      {"[mcp_servers.a]\nenv = { K = \"v\" }\ncommand = \"c\"\n[mcp_servers.b.env]\nPLAIN = \"x\"\nn = 1\n"
       "[env]\nPATH = \"/bin\"\nmy_token = \"t\"\n",
       "[mcp_servers.a]\nenv = \"********\"\ncommand = \"c\"\n[mcp_servers.b.env]\nPLAIN = \"********\"\nn = "
       "\"********\"\n[env]\nPATH = \"/bin\"\nmy_token = \"********\"\n"},
      // No headers-and-env rule for the tables of an array of tables.
      {"[[routes]]\nheaders = { Accept = \"json\", Authorization = \"Bearer x\" }\n[[routes]]\ntoken = 1\n"
       "[mcp_servers.s]\nheaders = { Accept = \"json\", Authorization = \"Bearer x\" }\n",
       "[[routes]]\nheaders = { Accept = \"json\", Authorization = \"********\" }\n[[routes]]\ntoken = "
       "\"********\"\n[mcp_servers.s]\nheaders = \"********\"\n"},
      // Inside arrays and dotted keys.
      {"list = [{ secret = \"s\", name = \"n\" }, 2]\nsite.db.password = \"p\" # pw\nkeys.api_key.x = 1\n",
       "list = [{ secret = \"********\", name = \"n\" }, 2]\nsite.db.password = \"********\"\nkeys.api_key.x = "
       "\"********\"\n"},
      {"x = { a.token = \"t\", b = 1 }\n", "x = { a.token = \"********\", b = 1 }\n"},
  };
  for (const auto& [input, masked] : cases) {
    // Masking by the tree needs a parsed document, so an input that does not parse ends the test
    // here.
    auto doc = parse_config_toml(input);
    ASSERT_TRUE(doc) << input;
    EXPECT_EQ(mask_document(*doc), masked) << input;
  }
}

// Checks the shared fixtures for leaks without fixing their exact masked form. Only the strings
// listed in the loop are searched for, so a secret added to the corpus under another value has to
// be listed there too.
TEST(ConfigView, TheCorpusKeepsNoSecretInItsMaskedText) {
  for (const auto& fixture : testing::config_corpus()) {
    auto doc = parse_config_toml(fixture.text);
    ASSERT_TRUE(doc) << fixture.name;
    const std::string masked = mask_document(*doc);
    for (const std::string_view secret : {"Bearer abc", "t-123", "s3cr3t"})
      EXPECT_EQ(masked.find(secret), std::string::npos) << fixture.name << ": " << secret;
  }
}

// The search goes down through nested tables to any depth, here two levels below server a. The
// indices below rely on the list being sorted by name.
TEST(ConfigView, ServersTellTheirSensitiveValues) {
  Home home;
  home.write("config.toml",
             "[mcp_servers.a]\ncommand = \"c\"\n[mcp_servers.a.deep.deeper]\nclient_secret = 1\n"
             "[mcp_servers.b]\nargs = [{ token = 1 }]\nx = { api_key = 1 }\n"
             "[mcp_servers.c]\nENV = 1\n");
  const MorvaConfigView v = home.view();
  ASSERT_EQ(v.mcp_servers.size(), 3u);
  EXPECT_TRUE(v.mcp_servers[0].has_sensitive_values);   // a table below
  EXPECT_FALSE(v.mcp_servers[1].has_sensitive_values);  // inline tables and arrays are not entered
  EXPECT_TRUE(v.mcp_servers[2].has_sensitive_values);   // ENV, whatever it holds
}

// Text that is not UTF-8 makes the whole load fail, whereas broken TOML still gives a view with a
// parse_error.
TEST(ConfigView, AFileThatIsNoUtf8TextIsNoView) {
  Home home;
  home.write("config.toml", "model = \"\xff\"\n");
  // Calls the loader directly, because Home::view() would record the expected failure as a failed
  // test.
  const auto view = load_config_view(home.config(), false);
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().to_string(), "读取 config.toml 失败：stream did not contain valid UTF-8");
  // A folder of that name counts as no file.
  Home folder;
  // Makes a directory at the path where config.toml would be.
  fs::create_directories(folder.config());
  EXPECT_FALSE(folder.view().exists);
}

}  // namespace
}  // namespace morva
