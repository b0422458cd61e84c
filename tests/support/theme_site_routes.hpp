#pragma once
// Test support: the fixture site's app window (tests/support/theme_site/)
// served by a loopback server, each file with its content type.
#include <filesystem>
#include <string>
#include <utility>

#include "tests/support/loopback_server.hpp"

namespace morva::testing {

// "/app.html" with its window bridge and stylesheet.
inline void route_app_window(LoopbackServer& server, const std::filesystem::path& site) {
  for (const auto& [name, type] : {std::pair{"app.html", "text/html; charset=utf-8"},
                                   {"bridge.js", "text/javascript; charset=utf-8"},
                                   {"fixture.css", "text/css; charset=utf-8"}}) {
    LoopbackResource file = LoopbackResource::from_file(site / name);
    file.headers.emplace_back("Content-Type", type);
    server.route(std::string("/") + name, file);
  }
}

}  // namespace morva::testing
