/*
 * Keeps renderer windows in step with one wanted theme by comparing stamps. run() builds a
 * payload, then repeats cycle(), publish() and a wait that the timer or the theme channel ends;
 * after the first build, only a new theme value causes another. In a cycle, prune() comes before
 * attach() so that closed sessions are opened anew, and stamp_pass() comes last so that new
 * windows are themed at once. Failures collect in last_error_, which publish() sends out and a
 * clean cycle clears.
 */
#include "engines/theme/inject/daemon.hpp"

#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.hpp"
#include "engines/theme/cdp/discovery.hpp"
#include "engines/theme/cdp/session.hpp"
#include "engines/theme/cdp/targets.hpp"
#include "engines/theme/inject/embedded_scripts.hpp"
#include "engines/theme/inject/payload.hpp"

namespace morva_theme_engine {

namespace asio = boost::asio;
using morva::json::Json;

const std::string_view STAMP_PROBE_SCRIPT = inject_scripts::stamp_probe;
const std::string_view CLEANUP_SCRIPT = inject_scripts::daemon_cleanup;

namespace {

using Sessions = std::unordered_map<std::string, CdpSession>;

// What the daemon's task owns; nothing of it is shared.
class Daemon {
 public:
  Daemon(uint16_t port, ThemeReceiver themes, StatusSender status, DaemonTimings timings)
      : port_(port), themes_(std::move(themes)), status_(std::move(status)), timings_(timings) {}

  asio::awaitable<void> run() {
    // The value there now, not taken: the first wait reads it again.
    theme_dir_ = themes_.current();
    build_payload();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (true) {
      co_await cycle();
      publish();
      pause.expires_after(timings_.cycle);
      using namespace asio::experimental::awaitable_operators;
      // Whichever wait finishes first cancels the other: index 0 is the theme channel, index 1 the
      // timer. as_tuple makes the cancelled timer yield its error as a value instead of throwing.
      const auto woken = co_await (themes_.changed() || pause.async_wait(asio::as_tuple(asio::use_awaitable)));
      if (woken.index() == 1) continue;
      if (std::get<0>(woken) != morva_engine::LatestWait::Changed) break;
      theme_dir_ = themes_.take();
      // A failure under the previous theme must not be reported against the new one;
      // build_payload() may set the field again.
      last_error_.reset();
      build_payload();
    }
    close_all();
    (void)status_.send(DaemonStatus{false, port_, std::nullopt, std::nullopt, 0, std::nullopt});
  }

 private:
  // Leaves payload_ empty both when no folder is set and when the build fails. stamp_pass() treats
  // the two alike, so after a failed build a window that carries a stamp gets the cleanup script.
  void build_payload() {
    payload_.reset();
    build_error_.reset();
    if (!theme_dir_) return;
    auto built = build_payload_from_dir(*theme_dir_);
    if (!built) {
      LOG_WARN(kDaemonLogTarget, "theme payload build failed: {}", built.error().to_string());
      build_error_ = built.error().to_string();
      last_error_ = build_error_;
      return;
    }
    LOG_INFO(kDaemonLogTarget, "theme payload built id={} bytes={} assets={}", built->theme.id, built->bytes,
             built->assets);
    payload_ = std::move(*built);
  }

  void record(const ThemeEngineError& error) {
    last_error_ = error.to_string();
    failed_ = true;
  }

  void close_all() {
    for (auto* map : {&sessions_, &excluded_}) {
      for (const auto& [id, session] : *map) cdp_close(session);
      map->clear();
    }
  }

  asio::awaitable<void> cycle() {
    failed_ = false;
    const auto listed = co_await list_page_targets(port_, timings_.cdp);
    if (!listed) {
      // Without a list no session can be matched to a target, so all are dropped. The stamp pass
      // then has nothing to visit, and the next successful listing reconnects.
      close_all();
      record(listed.error());
    } else {
      prune(*listed);
      for (const TargetInfo& target : *listed)
        if (!sessions_.contains(target.id) && !excluded_.contains(target.id)) co_await attach(target);
    }
    const bool stamps_as_expected = co_await stamp_pass();
    // A clean cycle clears what an earlier one recorded: the list came, no
    // step failed and every window already showed what it should. A theme
    // that did not build stays reported until the next theme value.
    if (listed && !failed_ && stamps_as_expected && last_error_ != build_error_) {
      LOG_DEBUG(kDaemonLogTarget, "theme daemon cleared last error: {}", *last_error_);
      last_error_ = build_error_;
    }
  }

  // A closed session is dropped even while its target is still listed; with the entry gone,
  // cycle() attaches that target again in the same pass.
  void prune(const std::vector<TargetInfo>& listed) {
    for (auto* map : {&sessions_, &excluded_}) {
      std::erase_if(*map, [&listed](const auto& entry) {
        const bool gone = std::ranges::none_of(listed, [&](const TargetInfo& t) { return t.id == entry.first; });
        if (!gone && !cdp_is_closed(entry.second)) return false;
        cdp_close(entry.second);
        return true;
      });
    }
  }

  // Files the session in sessions_, excluded_ or neither. A target in neither, after a failure or
  // because the probe did not recognise it, is connected and probed again next cycle if still
  // listed.
  asio::awaitable<void> attach(const TargetInfo& target) {
    auto connected = co_await cdp_connect(target, port_, timings_.cdp);
    if (!connected) {
      record(connected.error());
      co_return;
    }
    CdpSession session = std::move(*connected);
    const auto probe = co_await probe_renderer(session);
    if (!probe) {
      cdp_close(session);
      record(probe.error());
      co_return;
    }
    if (!probe->morva) {
      cdp_close(session);
      co_return;
    }
    if (is_pet_target(target)) {
      const auto cleaned = co_await cdp_evaluate(session, CLEANUP_SCRIPT);
      if (!cleaned) {
        cdp_close(session);
        record(cleaned.error());
        co_return;
      }
      LOG_INFO(kDaemonLogTarget, "theme daemon excluded pet target {}", target.id);
      // Holding the session marks the window as dealt with: cycle() skips it and stamp_pass() does
      // not visit it. If the session closes, a window still listed is attached and cleaned again.
      excluded_.emplace(target.id, std::move(session));
      co_return;
    }
    LOG_INFO(kDaemonLogTarget, "theme daemon connected target {}", target.id);
    sessions_.emplace(target.id, std::move(session));
  }

  // Whether every window's stamp was the expected one.
  asio::awaitable<bool> stamp_pass() {
    // None means no theme is to be shown; a window without a stamp then compares equal and is left
    // untouched.
    const std::optional<std::string> expected = payload_ ? std::optional<std::string>(payload_->stamp) : std::nullopt;
    bool as_expected = true;
    std::vector<std::string> dead;
    for (const auto& [id, session] : sessions_) {
      const auto read = co_await cdp_evaluate(session, STAMP_PROBE_SCRIPT);
      if (!read) {
        LOG_DEBUG(kDaemonLogTarget, "stamp probe failed for {}: {}", id, read.error().to_string());
        // Erasing here would invalidate the loop's iterator, so ids are collected and removed
        // afterwards.
        dead.push_back(id);
        as_expected = false;
        continue;
      }
      const std::optional<std::string> stamp =
          read->is_string() ? std::optional<std::string>(read->get<std::string>()) : std::nullopt;
      if (stamp == expected) continue;
      // Stays false even if the script succeeds, so an earlier error is cleared only by a later
      // cycle that finds the stamps already right.
      as_expected = false;
      // A missing or other stamp gets the payload; a stamp where no theme
      // is to be shown gets the cleanup.
      const std::string_view script = expected ? std::string_view(payload_->script) : CLEANUP_SCRIPT;
      const auto applied = co_await cdp_evaluate(session, script);
      if (!applied) {
        LOG_WARN(kDaemonLogTarget, "theme apply failed for {}: {}", id, applied.error().to_string());
        record(applied.error());
        dead.push_back(id);
      }
    }
    for (const std::string& id : dead) {
      // The id came from this map and is collected at most once, so the lookup finds it.
      const auto found = sessions_.find(id);
      cdp_close(found->second);
      sessions_.erase(found);
    }
    co_return as_expected;
  }

  void publish() {
    DaemonStatus status{true, port_, std::nullopt, std::nullopt, sessions_.size(), last_error_};
    if (payload_) {
      status.themeId = payload_->theme.id;
      status.stamp = payload_->stamp;
    }
    // Lost without a word when no one reads the status any more.
    (void)status_.send(std::move(status));
  }

  const uint16_t port_;
  ThemeReceiver themes_;
  StatusSender status_;
  const DaemonTimings timings_;
  // Both maps are keyed by target id, and an id is in at most one of them.
  Sessions sessions_;
  Sessions excluded_;
  ThemeFolder theme_dir_;
  std::optional<ThemePayload> payload_;
  std::optional<std::string> last_error_;
  // Why the current theme value gave no payload.
  std::optional<std::string> build_error_;
  // A failure was recorded during the current cycle.
  bool failed_ = false;
};

asio::awaitable<void> run_on_strand(uint16_t port, ThemeReceiver themes, StatusSender status, DaemonTimings timings) {
  Daemon daemon(port, std::move(themes), std::move(status), timings);
  co_await daemon.run();
}

}  // namespace

// The wait between cycles races the theme channel against a timer, which
// wants one strand under both.
asio::awaitable<void> theme_daemon_run(uint16_t port, ThemeReceiver themes, StatusSender status,
                                       DaemonTimings timings) {
  const auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // Nothing runs until the awaitable is spawned; its coroutine frame owns the moved arguments and
  // later the Daemon itself.
  auto daemon = run_on_strand(port, std::move(themes), std::move(status), timings);
  co_await asio::co_spawn(strand, std::move(daemon), asio::use_awaitable);
}

}  // namespace morva_theme_engine
