// Builds theme payloads with the real builder for the browser tests of the
// theme runtime, which evaluate them in Chromium, and hands over the stored
// scripts as the builder uses them.
//
//   morva_payload_tool <theme folder>...
//
// Prints one JSON object: "helpers" (the composer module as the expression
// the runtime receives), "module" (the module as stored) and "payloads", one
// per folder in order: {"dir", "script", "stamp", "themeId", "bytes",
// "assets"}, or {"dir", "error"} when the build fails.
#include <cstdio>
#include <string>

#include "base/json.hpp"
#include "engines/theme/inject/embedded_scripts.hpp"
#include "engines/theme/inject/payload.hpp"

namespace json = morva::json;
using namespace morva_theme_engine;

int main(int argc, char** argv) {
  json::Json out = json::Json::object();
  out["helpers"] = composer_helpers_expression();
  out["module"] = std::string(inject_scripts::composer_overflow);
  json::Json payloads = json::Json::array();
  for (int i = 1; i < argc; ++i) {
    json::Json entry = json::Json::object();
    entry["dir"] = argv[i];
    auto payload = build_payload_from_dir(argv[i]);
    if (payload) {
      entry["script"] = std::move(payload->script);
      entry["stamp"] = payload->stamp;
      entry["themeId"] = payload->theme.id;
      entry["bytes"] = payload->bytes;
      entry["assets"] = payload->assets;
    } else {
      entry["error"] = payload.error().to_string();
    }
    payloads.push_back(std::move(entry));
  }
  out["payloads"] = std::move(payloads);
  const std::string text = json::compact(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
