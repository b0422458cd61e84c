#pragma once
// The hot apply: a theme's five appearance settings written live through
// the managed app's renderer, after the native backup exists and the values
// they replace were read (and, for a try-on, stashed). It never writes
// config.toml; a write that fails has the values read before written back.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/expected.hpp"
#include "engines/theme/cdp/discovery.hpp"
#include "engines/theme/package/share.hpp"
#include "src/app/theme/theme_service.hpp"
#include "src/core/errors.hpp"

namespace morva {

// The verified renderers of one live step: the first is the one used, the
// others are closed at once; the first is closed when the lease goes.
class RendererLease {
 public:
  explicit RendererLease(std::vector<morva_theme_engine::VerifiedRenderer> renderers);
  ~RendererLease();
  RendererLease(const RendererLease&) = delete;
  RendererLease& operator=(const RendererLease&) = delete;

  const morva_theme_engine::CdpSession& session() const { return renderers_.front().session; }

 private:
  std::vector<morva_theme_engine::VerifiedRenderer> renderers_;
};

// A verified renderer of the managed app on its DevTools port, found within
// the service's renderer limit; the discovery's failure as an engine error.
boost::asio::awaitable<Expected<std::unique_ptr<RendererLease>, AppError>> connect_app_renderer(ThemeService& theme);

// The hot apply of `theme_id`'s section. With `keep_stash`, the values read
// are stashed first when no stash can be read (so a series of try-ons keeps
// the state before the first). Failures: the native paths' error, the
// backup's, the renderer search's, the adapter's, the read's and the
// stash's, all before any setting changed; a failed write returns its own
// error after the values read were written back (a failed write-back is
// logged: "原生设置写入失败且回写也失败: {}").
boost::asio::awaitable<Expected<void, AppError>> hot_apply_theme(ThemeService& theme, std::string theme_id,
                                                                 morva_theme_engine::MorvaThemeSection section,
                                                                 bool keep_stash);

}  // namespace morva
