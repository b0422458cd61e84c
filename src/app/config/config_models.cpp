/*
 * Fetches the model ids a provider offers by running the system's curl once and reading its JSON
 * answer. Two entry points take a stored key, from auth.json or from the image relay's file, and
 * both end in fetch_models_with_curl. There the key is checked first, models_url builds the
 * address, the process runner executes curl under a time and a size limit, and
 * parse_models_response turns the bytes into a sorted list. No state is kept between calls, and a
 * failure at one of these steps returns an AppError that ends the fetch.
 */
#include "src/app/config/config_models.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "engines/common/process.hpp"
#include "src/app/config/config_auth.hpp"

#ifndef MORVA_MODELS_DEFAULT_BASE_URL
#error "MORVA_MODELS_DEFAULT_BASE_URL must name the default models endpoint's base"
#endif

namespace morva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoKey = "请先保存 API Key，再获取模型";

AppError refused(std::string_view text) { return AppError::engine_error(std::string(text)); }

// A line break inside the key would end the Authorization line fed to curl and begin another
// header, so control characters are refused as well as over-long keys. An empty key passes here;
// both callers test for that beforehand.
bool usable_key(std::string_view key) { return key.size() <= kApiKeyMaxBytes && !has_control_character(key); }

// An id of the answer: a string, or a record {"id": ...} / [id]; nothing
// when the entry is none of these.
const json::Json* entry_id(const json::Json& entry) {
  const json::Json* id = nullptr;
  if (entry.is_object()) {
    id = json::find(entry, "id");
  } else if (entry.is_array() && entry.size() == 1) {
    // Only an array of exactly one element stands for the record: ["a"] yields "a", while [] and
    // ["a","b"] yield nothing.
    id = &entry[0];
  }
  // A number or null as the id also yields nothing, which makes parse_models_response refuse the
  // whole answer.
  return id && id->is_string() ? id : nullptr;
}

// The answer's `data`: {"data": [...]} or [[...]].
const json::Json* response_data(const json::Json& answer) {
  const json::Json* data = nullptr;
  if (answer.is_object()) {
    data = json::find(answer, "data");
  } else if (answer.is_array() && answer.size() == 1) {
    data = &answer[0];
  }
  return data && data->is_array() ? data : nullptr;
}

}  // namespace

std::string compiled_models_default_base() { return MORVA_MODELS_DEFAULT_BASE_URL; }

bool is_loopback_host(const UrlHost& host) {
  switch (host.kind) {
    case UrlHost::Kind::Domain: return host.name == "localhost";
    case UrlHost::Kind::Ipv4: return (host.ipv4 >> 24) == 127;
    case UrlHost::Kind::Ipv6: return host.ipv6 == std::array<uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    case UrlHost::Kind::Opaque: return false;
  }
  return false;
}

bool is_loopback_host(std::string_view host) {
  // These characters would let only a part of the text become the host: "localhost/x" or
  // "a@localhost" would otherwise parse with the host "localhost".
  if (host.empty() || host.find_first_of("/?#@\\") != std::string_view::npos) return false;
  std::string text(host);
  // An IPv6 address stands in brackets in an address.
  if (!text.starts_with('[') && text.find(':') != std::string::npos) text = "[" + text + "]";
  // A host with a port is refused: "localhost:8080" was put in brackets above and is no IPv6
  // address, while "[::1]:8080" parses and is turned down by the port test.
  const auto url = parse_web_url("http://" + text + "/");
  return url && url->host && !url->port && is_loopback_host(*url->host);
}

Expected<std::string, AppError> models_url(std::string_view base_url, std::string_view default_base) {
  std::string_view base = text::trim(base_url);
  if (base.empty()) base = default_base;
  auto url = parse_web_url(base);
  if (!url) return std::unexpected(refused("Base URL 无效，无法获取模型"));
  // The finished address becomes one of curl's arguments, so a password left in it would stand on
  // the command line.
  if (!url->username.empty() || !url->password.empty())
    return std::unexpected(refused("Base URL 不能包含用户名或密码"));
  if (url->scheme != "https" && url->scheme != "http")
    return std::unexpected(refused("获取模型仅支持 http 或 https Base URL"));
  if (url->scheme == "http" && !(url->host && is_loopback_host(*url->host)))
    return std::unexpected(refused("非本机 Base URL 必须使用 HTTPS，避免 API Key 明文传输"));
  url->query.reset();
  url->fragment.reset();
  while (!url->path.empty() && url->path.back().empty()) url->path.pop_back();
  // Trailing empty segments are gone by now, so the paths "/v1", "/v1/" and "/v1//" each become
  // "/v1/models", and an empty path becomes "/models".
  url->path.push_back("models");
  return url->serialize();
}

std::vector<std::string> models_curl_args(const std::string& url) {
  // With --fail curl exits with a non-zero status on an HTTP error, which the status test in
  // fetch_models_with_curl relies on. "@-" must directly follow "--header": it makes curl read the
  // header lines from standard input.
  return {"-sS",
          "--fail",
          "--proto",
          "=http,https",
          "--max-time",
          std::to_string(kModelsCurlSeconds.count()),
          "--max-filesize",
          std::to_string(kModelsMaxBytes),
          "--header",
          "@-",
          url};
}

Expected<std::vector<std::string>, AppError> parse_models_response(std::string_view bytes) {
  if (bytes.size() > kModelsMaxBytes) return std::unexpected(refused("模型列表响应超过 2 MiB"));
  const auto answer = json::parse(bytes);
  const json::Json* data = answer ? response_data(*answer) : nullptr;
  if (!data) return std::unexpected(refused("模型接口未返回标准的 data 数组"));
  std::vector<std::string> ids;
  ids.reserve(data->size());
  for (const json::Json& entry : *data) {
    const json::Json* id = entry_id(entry);
    // One entry without a string id refuses the whole answer, whereas an id that is blank, too
    // long or holds control characters is merely left out below.
    if (!id) return std::unexpected(refused("模型接口未返回标准的 data 数组"));
    const std::string_view trimmed = text::trim(id->get_ref<const std::string&>());
    if (!trimmed.empty() && trimmed.size() <= kModelIdMaxBytes && !has_control_character(trimmed))
      ids.emplace_back(trimmed);
  }
  // std::unique removes only neighbouring repeats, so the sort must come first: b, a, b becomes a,
  // b. Cutting to the maximum last keeps the first 2000 distinct ids.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.size() > kModelsMaxCount) ids.resize(kModelsMaxCount);
  // An empty data array and one whose ids were all left out end here, so a successful result holds
  // at least one id.
  if (ids.empty()) return std::unexpected(refused("模型接口没有返回可用模型"));
  return ids;
}

Expected<std::vector<std::string>, AppError> fetch_models_with_curl(std::string_view base_url, std::string_view key,
                                                                    std::string_view default_base) {
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty()) return std::unexpected(refused(kNoKey));
  if (!usable_key(trimmed)) return std::unexpected(refused("API Key 格式无效"));
  const std::string url = TRY(models_url(base_url, default_base));

  // The system's curl by its full path: a curl.exe in the program's or the
  // current folder, which a bare name finds first on Windows, never gets
  // the key.
  morva_engine::Command command;
  command.program = morva_engine::curl_exe_path();
  command.args = models_curl_args(url);
  command.std_in = fmt::format("Authorization: Bearer {}\nAccept: application/json\n", trimmed);
  morva_engine::ProcessLimits limits;
  // The runner waits 15 + 10 = 25 seconds, so curl's own limit is normally reached first and its
  // exit status can be reported.
  limits.total_deadline = kModelsCurlSeconds + kModelsCurlBackstop;
  // curl skips --max-filesize for an answer of unknown length: the runner
  // keeps one byte past the cap at most and ends curl there.
  limits.max_capture = kModelsMaxBytes;
  const std::string origin = url_host_for_log(url);
  auto output = morva_engine::run_with_watchdog(command, limits);
  if (!output) {
    const morva_engine::ProcessError& error = output.error();
    LOG_WARN(kConfigLogTarget, "morva config model fetch failed url={} error={}", origin, error.to_string());
    switch (error.kind) {
      case morva_engine::ProcessError::Kind::Spawn:
        return std::unexpected(AppError::engine_error(fmt::format("curl 不可用：{}", error.os_text)));
      case morva_engine::ProcessError::Kind::Input:
        return std::unexpected(AppError::internal(fmt::format("写入模型请求凭据失败：{}", error.os_text)));
      case morva_engine::ProcessError::Kind::Wait:
        return std::unexpected(AppError::engine_error(fmt::format("获取模型失败：{}", error.os_text)));
      // These two have no wording of their own and leave the switch for the general message below
      // it.
      case morva_engine::ProcessError::Kind::Timeout:
      case morva_engine::ProcessError::Kind::Cancelled: break;
    }
    return std::unexpected(AppError::engine_error(fmt::format("获取模型失败：{}", error.to_string())));
  }
  // Tested before the status, because a run ended at the cap may also carry a non-zero status and
  // would then be reported as a failed request.
  if (output->limit_exceeded) {
    LOG_WARN(kConfigLogTarget, "morva config model list too large url={}", origin);
    return std::unexpected(refused("模型列表响应超过 2 MiB"));
  }
  if (output->status != 0) {
    LOG_WARN(kConfigLogTarget, "morva config model fetch failed url={} status={}", origin, output->status);
    return std::unexpected(
        AppError::engine_error(fmt::format("模型接口请求失败（curl 状态 {}），请检查 Base URL、API Key 和网络",
                                           morva_engine::exit_status_text(output->status))));
  }
  auto ids = parse_models_response(output->std_out);
  if (ids) LOG_INFO(kConfigLogTarget, "morva config models fetched url={} count={}", origin, ids->size());
  return ids;
}

Expected<std::vector<std::string>, AppError> fetch_models_with_auth_key(const ConfigHome& home,
                                                                        std::string_view base_url,
                                                                        std::string_view default_base) {
  const fs::path config = TRY(config_toml_path(home));
  const json::Json auth = TRY(parse_auth_json(auth_json_path(config)));
  const json::Json* key = json::find(auth, kAuthKeyName);
  if (!key || !key->is_string() || text::trim(key->get_ref<const std::string&>()).empty())
    return std::unexpected(refused(kNoKey));
  // A view into the string that auth owns, so auth has to stay alive until the fetch returns.
  const std::string_view trimmed = text::trim(key->get_ref<const std::string&>());
  // fetch_models_with_curl makes the same test again; making it here first lets the message name
  // auth.json.
  if (!usable_key(trimmed)) return std::unexpected(refused("auth.json 中的 API Key 格式无效"));
  return fetch_models_with_curl(base_url, trimmed, default_base);
}

Expected<std::vector<std::string>, AppError> fetch_imagegen_models(const ConfigHome& home,
                                                                   std::string_view default_base) {
  const fs::path config = TRY(config_toml_path(home));
  const auto text = read_utf8_file(imagegen_relay_path(config));
  if (!text) return std::unexpected(refused("请先保存生图 API Key，再获取模型"));
  const auto relay = json::parse(*text);
  if (!relay || !relay->is_object()) return std::unexpected(refused("独立生图配置无效"));
  // A missing entry or one that is not a string reads as empty. An empty api_key is then refused
  // as no key, and an empty base_url selects the default base.
  const auto string_of = [&](std::string_view name) {
    const json::Json* value = json::find(*relay, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
  };
  return fetch_models_with_curl(string_of("base_url"), string_of("api_key"), default_base);
}

}  // namespace morva
