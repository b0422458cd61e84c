// Model lists: the address curl is given, the answer's reading, and whole
// fetches through the system's curl against the loopback server (and the
// curl stand-in for what the command line holds).
#include "src/app/config/config_models.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engines/common/process.hpp"
#include "src/app/config/config_editor.hpp"
#include "tests/support/curl_standin/standin.hpp"
#include "tests/support/editor_home.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackResource;
using testing::LoopbackServer;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

using Ids = std::vector<std::string>;

// Turns a result into one comparable text. A success reads "accepted", so a case that expected a
// refusal fails with a readable mismatch and error() is not called on a result that holds a value.
std::string failure_of(const auto& result) { return result ? std::string("accepted") : result.error().to_string(); }

TEST(ModelFetch, TheAddressIsTheBaseWithoutQueryFragmentOrTrailingSlashesAndModels) {
  // Shared by the cases with plain http to a host that is not loopback. `localhost.example` is
  // among them: the host has to match as a whole, a leading "localhost" is not enough.
  const std::string https_only = "update engine error: 非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输";
  const struct {
    std::string base;
    // Holds the expected address or the expected error text. The loop compares it with whichever
    // of the two the result carries.
    std::string url_or_refusal;
  } cases[] = {
      {"https://api.example/v1", "https://api.example/v1/models"},
      {"  https://api.example/v1///?x=1&key=2#frag ", "https://api.example/v1/models"},
      {"https://api.example", "https://api.example/models"},
      {"https://api.example/", "https://api.example/models"},
      {"https://API.Example:8443/a//b/", "https://api.example:8443/a//b/models"},
      {"", "https://default.example/v1/models"},
      {"   ", "https://default.example/v1/models"},
      {"http://localhost:8080/v1", "http://localhost:8080/v1/models"},
      {"http://LOCALHOST/v1", "http://localhost/v1/models"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/models"},
      {"http://127.0.0.2/", "http://127.0.0.2/models"},
      {"http://127.1/", "http://127.0.0.1/models"},
      {"http://[::1]:5/v1", "http://[::1]:5/v1/models"},
      {"http://192.168.1.20:8080/v1", https_only},
      {"http://10.0.0.1/", https_only},
      {"http://localhost.example/", https_only},
      {"http://[::2]/", https_only},
      {"ftp://files.example/", "update engine error: 获取模型仅支持 http 或 https Base URL"},
      {"ws://127.0.0.1/", "update engine error: 获取模型仅支持 http 或 https Base URL"},
      {"ftp://user@files.example/", "update engine error: Base URL 不能包含用户名或密码"},
      {"https://user:pw@api.example/", "update engine error: Base URL 不能包含用户名或密码"},
      {"http://:pw@192.168.1.1/", "update engine error: Base URL 不能包含用户名或密码"},
      {"api.example/v1", "update engine error: Base URL 无效，无法获取模型"},
      {"https://", "update engine error: Base URL 无效，无法获取模型"},
  };
  for (const auto& c : cases) {
    const auto url = models_url(c.base, "https://default.example/v1");
    EXPECT_EQ(url ? *url : url.error().to_string(), c.url_or_refusal) << c.base;
  }
}

TEST(ModelFetch, LoopbackHostsAreThisMachinesNamesAndAddresses) {
  const std::pair<std::string, bool> cases[] = {
      {"localhost", true},  {"LocalHost", true},     {"127.0.0.1", true},    {"127.255.0.9", true},
      {"::1", true},        {"[::1]", true},         {"[0:0::1]", true},     {"128.0.0.1", false},
      {"126.0.0.1", false}, {"localhost.", false},   {"::2", false},         {"example.com", false},
      {"", false},          {"127.0.0.1:80", false}, {"a@127.0.0.1", false}, {"not a host", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST(ModelFetch, TheAnswersIdsAreTrimmedSortedWithoutRepeatsAndUsableOnly) {
  // Expected when the shape is wrong. One malformed entry refuses the whole answer, as in
  // `[{"id":"a"},{"name":"b"}]`, and so does a second `data` key.
  const std::string no_data = "update engine error: 模型接口未返回标准的 data 数组";
  // Expected when the shape is right but no id is left. Unusable ids (blank, over 256 bytes, or
  // holding a control character) are dropped one by one, and the answer is refused only if that
  // leaves nothing.
  const std::string none = "update engine error: 模型接口没有返回可用模型";
  const struct {
    std::string answer;
    std::optional<Ids> ids;  // nullopt: refused with `refusal`
    // Stays empty in the rows that expect ids, where the loop does not read it.
    std::string refusal;
  } cases[] = {
      {R"({"data":[{"id":"  b "},{"id":"a"},{"id":"b"},{"id":""}]})", Ids{"a", "b"}, ""},
      {R"({"object":"list","data":[{"id":"Z","owned_by":"x"},{"id":"a"},{"id":"é"},{"id":"_"}]})",
       Ids{"Z", "_", "a", "é"}, ""},
      {R"([[["m2"],{"id":"m1"}]])", Ids{"m1", "m2"}, ""},
      {R"({"data":[{"id":"ok"},{"id":"tab\there"},{"id":"c1\u0085x"},{"id":"\u3000"}]})", Ids{"ok"}, ""},
      {fmt::format(R"({{"data":[{{"id":"{}"}},{{"id":"{}"}}]}})", std::string(256, 'x'), std::string(257, 'y')),
       Ids{std::string(256, 'x')}, ""},
      {R"({"data":[]})", std::nullopt, none},
      {R"({"data":[{"id":" "},{"id":"a\nb"}]})", std::nullopt, none},
      {R"({"models":[{"id":"a"}]})", std::nullopt, no_data},
      {R"({"data":{"id":"a"}})", std::nullopt, no_data},
      {R"({"data":[{"id":"a"},{"name":"b"}]})", std::nullopt, no_data},
      {R"({"data":[{"id":5}]})", std::nullopt, no_data},
      {R"({"data":[["a","b"]]})", std::nullopt, no_data},
      {R"({"data":[{"id":"a"}],"data":[]})", std::nullopt, no_data},
      {"not json", std::nullopt, no_data},
      {"", std::nullopt, no_data},
      {std::string(kModelsMaxBytes + 1, ' '), std::nullopt, "update engine error: 模型列表响应超过 2 MiB"},
  };
  // The `[[["m2"],{"id":"m1"}]]` row shows that arrays may stand in for objects: the outer array's
  // single element is taken as `data`, and `["m2"]` as an entry whose id is m2. An entry with two
  // elements, `["a","b"]`, is refused.
  for (const auto& c : cases) {
    const auto ids = parse_models_response(c.answer);
    if (c.ids) {
      // A refusal is turned into a one-element list, so the mismatch prints its message. Cutting
      // the answer to 60 characters keeps the row of more than 2 MiB out of the test's output.
      EXPECT_EQ(ids.value_or(Ids{"refused: " + failure_of(ids)}), *c.ids) << c.answer.substr(0, 60);
    } else {
      EXPECT_EQ(failure_of(ids), c.refusal) << c.answer.substr(0, 60);
    }
  }

  // 2500 distinct ids, in reverse: the 2000 smallest in byte order.
  std::string many = R"({"data":[)";
  // The entry for 2499 is written first, so it is the one without a comma before it. Padding to
  // four digits makes byte order agree with number order.
  for (int i = 2499; i >= 0; --i) many += fmt::format(R"({}{{"id":"m{:04}"}})", i == 2499 ? "" : ",", i);
  many += "]}";
  const auto ids = parse_models_response(many);
  ASSERT_TRUE(ids) << failure_of(ids);
  // The cut has to come after the sort. Taking the first 2000 ids as they arrive would leave m0500
  // to m2499, and the two checks below would fail.
  ASSERT_EQ(ids->size(), kModelsMaxCount);
  EXPECT_EQ(ids->front(), "m0000");
  EXPECT_EQ(ids->back(), "m1999");
}

// A managed app home with auth.json and imagegen-relay.json, and an editor
// whose default endpoint is `default_base`.
struct FetchHome : testing::EditorHome {
  using EditorHome::EditorHome;
  // Writes the file directly, not through the editor, so a test can plant broken JSON or keys of
  // the wrong type.
  void auth(const std::string& json) { write_file(folder / "auth.json", json); }
  void relay(const std::string& json) { write_file(folder / "imagegen-relay.json", json); }
};

TEST(ModelFetch, NoUsableKeyStopsTheFetchBeforeCurl) {
  const std::string no_key = "update engine error: 请先保存 API Key，再获取模型";
  const struct {
    std::optional<std::string> auth;
    std::string refusal;
  } cases[] = {
      {std::nullopt, no_key},
      {R"({"other":1})", no_key},
      {R"({"TAVREN_API_KEY":5})", no_key},
      {R"({"TAVREN_API_KEY":"  "})", no_key},
      {R"({"TAVREN_API_KEY":"sk\nInjected: 1"})", "update engine error: auth.json 中的 API Key 格式无效"},
      {fmt::format(R"({{"TAVREN_API_KEY":"{}"}})", std::string(kApiKeyMaxBytes + 1, 'k')),
       "update engine error: auth.json 中的 API Key 格式无效"},
      {"{", "update engine error: auth.json 格式错误："},
  };
  // Taken before any fetch and compared at the end of the test, so one child process started by
  // any case in between would show.
  const uint64_t started = morva_engine::children_started();
  for (const auto& c : cases) {
    FetchHome home;
    // Without a value no auth.json is written, which is the case of a missing file.
    if (c.auth) home.auth(*c.auth);
    // Only the start is compared, because the message for broken JSON goes on after its colon. The
    // `\n` inside the key is a JSON escape, so the key really holds a line feed. Since the key is
    // sent as a header line, that feed would begin a second header.
    const std::string refusal = failure_of(home.editor.fetch_models("https://api.example/v1"));
    EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
  }
  // The key given directly: the same rules in their own words.
  EXPECT_EQ(failure_of(fetch_models_with_curl("https://a.example", "sk\r\nX-Injected: 1", "")),
            "update engine error: API Key 格式无效");
  // A lone tab is trimmed to nothing, so it counts as a missing key and not as one with a bad
  // format.
  EXPECT_EQ(failure_of(fetch_models_with_curl("https://a.example", "\t", "")), no_key);

  const struct {
    std::optional<std::string> relay;
    std::string refusal;
  } relays[] = {
      {std::nullopt, "update engine error: 请先保存生图 API Key，再获取模型"},
      {"[1]", "update engine error: 独立生图配置无效"},
      {"{", "update engine error: 独立生图配置无效"},
      {R"({"base_url":"https://img.example"})", no_key},
      {R"({"api_key":7,"base_url":"https://img.example"})", no_key},
      {R"({"api_key":"sk-1","base_url":"http://192.168.0.9/v1"})",
       "update engine error: 非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输"},
  };
  for (const auto& c : relays) {
    FetchHome home;
    if (c.relay) home.relay(*c.relay);
    // A missing relay file has its own message about the image key, while a file without a usable
    // `api_key` gets the general one. The last row has a good key and is stopped by the address
    // rule instead, still before curl.
    EXPECT_EQ(failure_of(home.editor.fetch_image_models()), c.refusal);
  }
  EXPECT_EQ(morva_engine::children_started(), started);
}

TEST(ModelFetch, CurlIsTheSystemsByItsPathWithElevenArgumentsAndTheKeyOnItsInput) {
  ScratchDir scratch;
  testing::CurlStandin curl(scratch.path() / "curl");
  curl.runs({json::Json{{"stdout", R"({"data":[{"id":"m"}]})"}}});
  FetchHome home;
  home.auth(R"({"TAVREN_API_KEY":"  sk-canary-args  "})");
  const auto ids = home.editor.fetch_models("https://api.example/v1/?q=1#f");
  ASSERT_TRUE(ids) << failure_of(ids);
  EXPECT_EQ(*ids, Ids{"m"});
  const auto received = curl.received();
  ASSERT_EQ(received.size(), 1u);
  // `--header @-` makes curl read the headers from its standard input, which keeps the key off a
  // command line that other processes could list. 2097152 is 2 * 1024 * 1024, the 2 MiB limit
  // named in the refusals.
  EXPECT_EQ(received[0],
            (std::vector<std::string>{"-sS", "--fail", "--proto", "=http,https", "--max-time", "15", "--max-filesize",
                                      "2097152", "--header", "@-", "https://api.example/v1/models"}));
  // The spaces around the stored key are gone, and each header ends in a line feed.
  EXPECT_EQ(curl.received_stdin(),
            std::vector<std::string>{"Authorization: Bearer sk-canary-args\nAccept: application/json\n"});

  // A status with its highest bit set is shown the way Windows shows it.
  curl.runs({json::Json{{"exitCode", 35}}});
  EXPECT_EQ(failure_of(home.editor.fetch_models("https://api.example/v1")),
            "update engine error: 模型接口请求失败（curl 状态 exit code: 35），请检查 Base URL、API Key 和网络");
  EXPECT_EQ(morva_engine::exit_status_text(0xc0000005u), "exit code: 0xc0000005");
}

class ModelFetchOverCurl : public ::testing::Test {
 protected:
  ScratchDir scratch;
  // The order of these members matters: the server needs the scratch folder, and the curl settings
  // below need both. They are destroyed in reverse, so the folder outlives what was built on it.
  LoopbackServer server{scratch.path() / "server"};
  testing::CurlTestConfig curl{server, scratch.path() / "curl"};
};

TEST_F(ModelFetchOverCurl, TheProviderSeesTheBearerKeyOverHttpAndHttps) {
  server.route("/v1/models", LoopbackResource::bytes(R"({"data":[{"id":"vqz-5"},{"id":" vqz-mini "}]})"));
  FetchHome home;
  home.auth(R"({"TAVREN_API_KEY":"sk-over-curl"})");
  const std::string bases[] = {
      fmt::format("http://127.0.0.1:{}/v1/", server.http_port()),
      fmt::format("https://localhost:{}/v1?x=1", server.https_port()),
  };
  for (const std::string& base : bases) {
    const auto ids = home.editor.fetch_models(base);
    EXPECT_EQ(ids.value_or(Ids{failure_of(ids)}), (Ids{"vqz-5", "vqz-mini"})) << base;
  }
  // The fetches run one after another, so the first request belongs to the http base and the
  // second to the https one. The TLS checks below rely on that order.
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-over-curl");
    EXPECT_EQ(request.header("accept"), "application/json");
  }
  EXPECT_FALSE(requests[0].tls);
  EXPECT_TRUE(requests[1].tls);
}

TEST_F(ModelFetchOverCurl, TheImageRelayAsksItsOwnBaseOrTheDefaultOne) {
  server.route("/relay/models", LoopbackResource::bytes(R"({"data":[{"id":"img-1"}]})"));
  server.route("/v1/models", LoopbackResource::bytes(R"({"data":[{"id":"default-img"}]})"));
  // The editor's default base is the server's `/v1`, so a fetch that falls back to it is answered
  // with `default-img` and can be told from the relay's own `img-1`.
  FetchHome home(server.https_url("/v1"));
  home.relay(json::compact(json::Json{{"api_key", "sk-relay"}, {"base_url", server.https_url("/relay/")}}));
  auto ids = home.editor.fetch_image_models();
  EXPECT_EQ(ids.value_or(Ids{failure_of(ids)}), Ids{"img-1"});
  // The same editor is used again after the file changes, so the fetch has to read the file anew
  // to notice that `base_url` is gone.
  home.relay(R"({"api_key":"sk-relay"})");
  ids = home.editor.fetch_image_models();
  EXPECT_EQ(ids.value_or(Ids{failure_of(ids)}), Ids{"default-img"});
  for (const auto& request : server.requests()) EXPECT_EQ(request.header("authorization"), "Bearer sk-relay");
}

TEST_F(ModelFetchOverCurl, RefusalsOfTheServerAndEndlessAnswersEndTheFetch) {
  server.route("/denied/models", LoopbackResource::bytes(R"({"error":"bad key"})", 401));
  // This answer has no end, so the fetch finishes only because the size limit stops it.
  server.route("/endless/models", LoopbackResource::endless_chunks());
  server.route("/huge/models", LoopbackResource::bytes(std::string(kModelsMaxBytes + 10, ' ')));
  // The redirect points at an address no fetch here asks for directly, so a hit on it would mean
  // curl had followed the redirect.
  server.route("/redirect/models", LoopbackResource::redirect(server.https_url("/v1/models")));
  FetchHome home;
  home.auth(R"({"TAVREN_API_KEY":"sk-1"})");
  // With `--fail`, curl exits with 22 for a status of 400 or above, and 63 is its code for a file
  // over the maximum size. A redirect is below 400, so curl succeeds and the refusal comes from
  // reading the body.
  const std::pair<std::string, std::string> cases[] = {
      {"/denied", "update engine error: 模型接口请求失败（curl 状态 exit code: 22），请检查 Base URL、API Key 和网络"},
      {"/endless", "update engine error: 模型列表响应超过 2 MiB"},
      {"/huge", "update engine error: 模型接口请求失败（curl 状态 exit code: 63），请检查 Base URL、API Key 和网络"},
      {"/redirect", "update engine error: 模型接口未返回标准的 data 数组"},
  };
  for (const auto& [path, refusal] : cases)
    EXPECT_EQ(failure_of(home.editor.fetch_models(server.https_url(path))), refusal) << path;
  EXPECT_EQ(server.hits("/v1/models"), 0u) << "redirects are not followed";
}

}  // namespace
}  // namespace morva
