// A model list fetch against a bare curl of the same address, on a
// loopback HTTPS server answering a list of 500 models (the sides in
// turns, each one's best of fifteen):
//   model_fetch: ms=X curl_ms=Y ratio=R
//     morva_config_fetch_models' body (auth.json read, checks, curl with the
//     key on its input, the answer read and sorted) over `curl -sS --fail
//     -H "Authorization: Bearer ..." URL` with its output captured.
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "bench/support/best_time.hpp"
#include "engines/common/process.hpp"
#include "src/app/config/config_editor.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace fs = std::filesystem;

int main() {
  morva::log::set_target_min_level("morva_app_manager_lib", morva::log::Level::Warn);
  morva::testing::ScratchDir scratch;
  morva::testing::LoopbackServer server(scratch.path() / "server");
  morva::testing::CurlTestConfig curl(server, scratch.path() / "curl");
  std::string answer = R"({"object":"list","data":[)";
  for (int i = 0; i < 500; ++i)
    answer += fmt::format(R"({}{{"id":"model-{:03}","object":"model"}})", i ? "," : "", 499 - i);
  answer += "]}";
  server.route("/v1/models", morva::testing::LoopbackResource::bytes(answer));

  const fs::path home = scratch.path() / "home";
  morva::testing::write_file(home / "auth.json", R"({"TAVREN_API_KEY":"sk-bench"})");
  const morva::ConfigEditor editor(morva::ConfigHome{[&] { return std::optional<fs::path>(home); }});
  const std::string base = fmt::format("https://localhost:{}/v1/", server.https_port());
  const std::string url = fmt::format("https://localhost:{}/v1/models", server.https_port());

  morva_engine::Command bare;
  bare.program = morva_engine::curl_exe_path();
  bare.args = {"-sS", "--fail", "-H", "Authorization: Bearer sk-bench", url};
  const morva_engine::ProcessLimits limits(std::nullopt, std::chrono::seconds(30));

  bool ok = true;
  const auto fetch = [&] {
    const auto ids = editor.fetch_models(base);
    ok = ok && ids && ids->size() == 500;
  };
  const auto plain = [&] {
    const auto out = morva_engine::run_with_watchdog(bare, limits);
    ok = ok && out && out->status == 0 && out->std_out == answer;
  };
  const auto [fetch_ms, curl_ms] = morva::bench::best_ms_in_turns(15, fetch, plain);
  if (!ok) {
    std::fprintf(stderr, "model_fetch: a run failed\n");
    return 1;
  }
  std::printf("model_fetch: ms=%.2f curl_ms=%.2f ratio=%.2f\n", fetch_ms, curl_ms, fetch_ms / curl_ms);
  return 0;
}
