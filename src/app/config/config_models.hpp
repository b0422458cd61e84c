#pragma once
// Model lists from a provider's models endpoint: GET "{base}/models"
// through the system's curl with the API key as a bearer header, which
// travels on curl's standard input only, never on its command line. The
// provider's key is auth.json's, the image relay's is imagegen-relay.json's.
// Nothing is written.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/url.hpp"
#include "src/app/config/config_files.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The answer may hold at most this many bytes, an id at most 256 once
// trimmed, and at most 2000 ids are returned.
inline constexpr size_t kModelsMaxBytes = 2'097'152;
inline constexpr size_t kModelIdMaxBytes = 256;
inline constexpr size_t kModelsMaxCount = 2000;
// curl's own limit on the whole transfer, and how much longer the runner
// lets it run before it ends it.
inline constexpr std::chrono::seconds kModelsCurlSeconds{15};
inline constexpr std::chrono::seconds kModelsCurlBackstop{10};

// Where a fetch goes when no base URL is given: the managed app maker's
// public API, a build setting (MORVA_MODELS_DEFAULT_BASE_URL).
std::string compiled_models_default_base();

// "localhost" in any case, an IPv4 address of 127.0.0.0/8, or ::1 (also in
// brackets); false for anything else, also text that is no host.
bool is_loopback_host(std::string_view host);
bool is_loopback_host(const UrlHost& host);

// The address curl asks for a base URL (the default base when it is
// blank): an absolute http or https address without user name or password,
// http only to this machine; its query and fragment dropped, the trailing
// "/" of its path too, and "/models" added.
Expected<std::string, AppError> models_url(std::string_view base_url, std::string_view default_base);

// curl's eleven arguments for `url`: "-sS", "--fail", "--proto",
// "=http,https", "--max-time", "15", "--max-filesize", "2097152",
// "--header", "@-" and the address.
std::vector<std::string> models_curl_args(const std::string& url);

// The ids of a models answer ({"data": [{"id": ...}]}, either record also
// as the array of its values): trimmed, those of 1 to 256 bytes without
// control characters kept, in byte order without repeats, at most 2000.
Expected<std::vector<std::string>, AppError> parse_models_response(std::string_view bytes);

// The checks of the key and the base URL, one curl run and its answer.
Expected<std::vector<std::string>, AppError> fetch_models_with_curl(std::string_view base_url, std::string_view key,
                                                                    std::string_view default_base);
// morva_config_fetch_models: auth.json's TAVREN_API_KEY.
Expected<std::vector<std::string>, AppError> fetch_models_with_auth_key(const ConfigHome& home,
                                                                        std::string_view base_url,
                                                                        std::string_view default_base);
// morva_config_fetch_image_models: base_url and api_key of
// imagegen-relay.json.
Expected<std::vector<std::string>, AppError> fetch_imagegen_models(const ConfigHome& home,
                                                                   std::string_view default_base);

}  // namespace morva
