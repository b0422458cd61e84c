// The store's side of the online skin catalog: the catalog read from the
// first mirror that serves it, an entry's package verified and imported
// into the store, and previews served from the cache or the mirrors.
#include "src/app/theme/catalog.hpp"

#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/uuid.hpp"
#include "engines/theme/catalog/fetch.hpp"
#include "engines/theme/catalog/preview.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "platform/processes.hpp"
#include "platform/whole_file.hpp"
#include "src/app/theme/theme_store.hpp"

namespace morva {

namespace fs = std::filesystem;
namespace engine = morva_theme_engine;
using engine::CatalogError;

// ---- the downloaded package ---------------------------------------------------

Expected<DownloadedPackage, std::string> DownloadedPackage::write(const fs::path& temp_root, std::string_view skin_id,
                                                                  std::string_view bytes) {
  // This user's own folder: a link or another user's folder in its place is
  // refused, and below it nobody else can plant or swap anything.
  TRY(platform::create_private_dirs(temp_root));
  const uint32_t pid = platform::current_pid();
  const std::string token = TRY(random_uuid_hex());
  const fs::path folder = temp_root / fmt::format("online-skin-{}-{}", pid, token);
  std::error_code ec;
  if (!fs::create_directory(folder, ec))
    return std::unexpected(ec ? os_error_text(ec.value()) : fmt::format("{} exists already", text::path_text(folder)));
  std::string name = fmt::format("morvaskin-online-{}-", pid);
  text::sanitize_file_component(skin_id, name);
  name += ".morvaskin";
  // From here on dropping the value removes what was made.
  DownloadedPackage package(folder, folder / name);
  TRY(platform::create_private_dirs(folder));
  if (auto written = platform::create_private_file(package.file_, bytes); !written)
    return std::unexpected(std::move(written.error().text));
  return package;
}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

DownloadedPackage::~DownloadedPackage() { remove(); }

void DownloadedPackage::remove() {
  std::error_code ec;
  if (!file_.empty()) fs::remove(file_, ec);  // best effort, as is the folder
  if (!folder_.empty()) fs::remove(folder_, ec);
}

// ---- the catalog ------------------------------------------------------------------

namespace {

// A catalog failure as the interface sees it: curl's status gives the code
// of a failed transfer.
AppError catalog_error(const CatalogError& error) {
  switch (error.kind) {
    case CatalogError::Kind::CurlFailed:
      return AppError::engine_with(classify_known("", error.exit_status, std::nullopt), error.text);
    case CatalogError::Kind::CurlTimedOut: return AppError::timeout(error.text);
    case CatalogError::Kind::UntrustedSource:
    case CatalogError::Kind::BadPath:
    case CatalogError::Kind::CurlUnavailable: break;
  }
  return AppError::engine_error(error.text);
}

// What each mirror tried gave, for the error of all of them failing: the
// texts in the order they were tried, joined by "；", and the code the
// reading of the whole would find first.
class MirrorFailures {
 public:
  // A failure as its display text ("update engine error: …").
  void add(const AppError& error) { add(error.to_string(), error.code); }
  // A failure in the catalog's own words.
  void add(std::string text, ErrorCode code) {
    code_ = texts_.empty() ? code : earlier(code_, code);
    texts_.push_back(std::move(text));
  }
  AppError all_failed(std::string_view lead) const {
    return AppError::engine_with(code_, fmt::format("{}: {}", lead, fmt::join(texts_, "；")));
  }

 private:
  std::vector<std::string> texts_;
  ErrorCode code_ = ErrorCode::EngineError;
};

// The catalog as one mirror serves it.
Expected<SkinCatalog, AppError> catalog_from(const SkinMirrors& mirrors, const std::string& base) {
  const std::string url = TRY_MAP(engine::catalog_source_url(mirrors, base, "index.json"), catalog_error);
  const std::string body = TRY_MAP(engine::fetch_catalog_bytes(url, engine::kIndexTransfer), catalog_error);
  auto index = engine::read_catalog_index(body);
  if (!index)
    return std::unexpected(
        with_outside_text(ErrorCode::Artifact, fmt::format("皮肤目录解析失败: {}", index.error()), {index.error()}));
  return SkinCatalog{engine::catalog_entries(std::move(*index), base)};
}

std::string webp_data_url(std::string_view image) {
  std::string url = "data:image/webp;base64,";
  text::base64_append(url, image);
  return url;
}

// A cached copy that is WebP. One that is not is removed; one that cannot
// be read (none there, say) is passed over, and a download then replaces it.
std::optional<std::string> cached_preview(const fs::path& path) {
  auto bytes = platform::read_whole_file(path, engine::kPreviewTransfer.max_bytes);
  if (!bytes) return std::nullopt;
  if (engine::is_webp(*bytes)) return std::move(*bytes);
  std::error_code ec;
  fs::remove(path, ec);  // best effort
  return std::nullopt;
}

}  // namespace

Expected<SkinCatalog, AppError> ThemeStoreService::fetch_skin_catalog() const {
  MirrorFailures failures;
  for (const std::string& base : mirrors_.bases) {
    auto catalog = catalog_from(mirrors_, base);
    if (catalog) return catalog;
    LOG_WARN(kThemeLogTarget, "theme catalog source failed base={} error={}", url_host_for_log(base),
             catalog.error().to_string());
    failures.add(catalog.error());
  }
  return std::unexpected(failures.all_failed("所有皮肤目录源均不可用"));
}

Expected<ThemeSummary, AppError> ThemeStoreService::install_online_skin(std::string_view skin_id) {
  const SkinCatalog catalog = TRY(fetch_skin_catalog());
  const CatalogSkin* entry = engine::find_catalog_skin(catalog.skins, skin_id);
  if (!entry)
    return std::unexpected(
        with_outside_text(ErrorCode::EngineError, fmt::format("目录中没有该皮肤: {}", skin_id), {skin_id}));

  std::optional<std::string> package;
  MirrorFailures failures;
  for (const std::string& base : engine::mirrors_from(mirrors_, entry->source_base)) {
    // A pack path the rule refuses ends the install before any download.
    const std::string url = TRY_MAP(engine::catalog_source_url(mirrors_, base, entry->pack), catalog_error);
    auto body = engine::fetch_catalog_bytes(url, engine::kPackageTransfer);
    if (!body) {
      failures.add(catalog_error(body.error()));
      continue;
    }
    if (engine::catalog_digest_matches(entry->sha256, *body)) {
      package = std::move(*body);
      break;
    }
    failures.add(fmt::format("{} 返回的皮肤包校验失败", base), ErrorCode::Artifact);
  }
  if (!package) return std::unexpected(failures.all_failed("所有皮肤包源均不可用"));

  auto file = folders_.user_temp_dir ? DownloadedPackage::write(folders_.user_temp_dir(), skin_id, *package)
                                     : Expected<DownloadedPackage, std::string>(std::unexpected("no temporary folder"));
  if (!file) return std::unexpected(AppError::internal(fmt::format("写入临时包失败: {}", file.error())));
  package.reset();
  auto summary = TRY(import_into_store(file->path()));
  LOG_INFO(kThemeLogTarget, "online skin install id={} version={} ok={}", skin_id, entry->version, summary.has_value());
  return summary;
}

std::optional<fs::path> ThemeStoreService::catalog_preview_path(std::string_view preview,
                                                                std::string_view version) const {
  const std::optional<fs::path> cache = folders_.local_cache_dir ? folders_.local_cache_dir() : std::nullopt;
  if (!cache) return std::nullopt;
  return *cache / "catalog-previews" / engine::catalog_preview_file_name(preview, version);
}

Expected<std::string, AppError> ThemeStoreService::fetch_skin_preview(std::string_view preview,
                                                                      std::string_view version) const {
  // A preview path the rule refuses ends the call before the cache is looked at.
  std::vector<std::string> urls;
  for (const std::string& base : mirrors_.bases)
    urls.push_back(TRY_MAP(engine::catalog_source_url(mirrors_, base, preview), catalog_error));
  const std::optional<fs::path> cache = catalog_preview_path(preview, version);
  if (cache)
    if (auto cached = cached_preview(*cache)) return webp_data_url(*cached);

  MirrorFailures failures;
  for (size_t i = 0; i < urls.size(); ++i) {
    auto body = engine::fetch_catalog_bytes(urls[i], engine::kPreviewTransfer);
    if (!body) {
      failures.add(catalog_error(body.error()));
      continue;
    }
    if (!engine::is_webp(*body)) {
      failures.add(fmt::format("{} 返回的预览格式无效", mirrors_.bases[i]), ErrorCode::Artifact);
      continue;
    }
    // Best effort: a cache that cannot be written still answers.
    if (cache) (void)platform::write_atomic(*cache, *body, {platform::BackupStep::Skip, 0600});
    return webp_data_url(*body);
  }
  return std::unexpected(failures.all_failed("所有皮肤预览源均不可用"));
}

}  // namespace morva
