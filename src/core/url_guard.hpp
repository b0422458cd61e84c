#pragma once
// Checks of addresses and names that come from the user or from a release
// listing, before the manager reaches the network with them or picks a
// package by them: the custom release source, the custom proxy, an
// architecture name and a release asset's SHA-256 digest. All checks are pure
// functions; only check_settings_proxy_url writes a log line.
//
// Addresses are read by the browser rules of base/url.hpp: the guard must
// classify hosts the way the programs that later fetch the address will
// resolve them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/url.hpp"
#include "src/core/errors.hpp"
#include "src/core/github_asset.hpp"

namespace morva {

// ---------------------------------------------------------------------------
// The checks.

enum class UrlGuardError { NotHttps, LocalOrIntranet, IpLiteral, Credentials, MissingHost, Unparsable, Empty };
enum class ProxyUrlError { Empty, Unparsable, Scheme, MissingHost, Credentials };

// The reason's text: what callers log and show the user.
std::string_view message(UrlGuardError error);
std::string_view message(ProxyUrlError error);
// A refused custom source or proxy address as the engine failure its
// message is.
AppError rejected_source(UrlGuardError error);
AppError rejected_proxy(ProxyUrlError error);

// A custom release source: an https address of a named public host without
// user name or password. Returns the canonical form to store and use.
Expected<std::string, UrlGuardError> validate_custom_source_url(std::string_view text);

// A custom proxy: http, https, socks5 or socks5h with a host and without
// credentials; local addresses are allowed. Returns the canonical form.
Expected<std::string, ProxyUrlError> validate_proxy_url(std::string_view text);

// validate_proxy_url for a caller named by `label` ("settings", "manager
// updater", "Windows update", "mac update"): a rejection is logged as a
// warning and returned as an engine error carrying the reason's text.
Expected<std::string, AppError> check_settings_proxy_url(std::string_view text, std::string_view label);

// The architecture of a release package.
enum class ReleaseArch { Arm64, X64 };

// "arm64" or "x64", the texts of the historical release catalog.
std::string_view to_string(ReleaseArch arch);

// "x64", "amd64", "x86_64" and "arm64", "aarch64", in any ASCII case and with
// white space around; anything else is none.
std::optional<ReleaseArch> parse_arch(std::string_view text);

// The asset's SHA-256 digest as 64 lower-case hexadecimal digits, or an
// engine error naming the asset.
Expected<std::string, AppError> parse_sha256_digest(const GithubAsset& asset);

}  // namespace morva
