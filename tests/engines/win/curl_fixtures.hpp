#pragma once
// Fixtures of the curl tests: an isolated home with the proxy variables
// cleared, the loopback server, and the test-only curl configuration that
// lets the real curl reach the server under its public-looking name.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/loopback_server.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine::testing {

inline const char* const kProxyVariables[] = {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY",
                                              "https_proxy", "http_proxy", "all_proxy", "no_proxy"};

struct CurlPeer {
  morva::testing::IsolatedHome home;
  morva::testing::ScratchDir scratch;
  morva::testing::EnvOverride env;
  morva::testing::LoopbackServer server{scratch / "server"};
  morva::testing::CurlTestConfig curl{server, scratch.path()};

  CurlPeer() {
    for (const char* name : kProxyVariables) env.unset(name);
  }

  std::string url(std::string_view path) const { return server.named_https_url(path); }
};

// Bytes that differ from offset to offset, so that a resumed file put
// together at the wrong place shows in its digest.
inline std::string patterned_bytes(size_t size, uint32_t seed = 1) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

}  // namespace morva_win_engine::testing
