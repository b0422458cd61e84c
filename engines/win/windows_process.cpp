#include "engines/win/windows_process.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/expected.hpp"
#include "base/log.hpp"
#include "engines/common/process.hpp"
#include "platform/process_control.hpp"

namespace morva_win_engine {

using namespace morva_engine;

namespace platform = morva::platform;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::string_view kLog = "morva_win_engine::windows_process::imp";

using Listing = std::vector<InstallProcess>;

// Counted as running unless the wait says it has exited; a failed wait
// counts as running.
bool counted_running(const InstallProcess& process) {
  const auto wait = process.handle.wait(milliseconds(0));
  if (!wait) {
    LOG_WARN(kLog, "wait for managed install process failed pid={}", process.pid);
    return true;
  }
  return *wait == platform::ProcessHandle::Wait::TimedOut;
}

std::vector<uint32_t> running_pids(const Listing& listing) {
  std::vector<uint32_t> pids;
  for (const auto& process : listing)
    if (counted_running(process)) pids.push_back(process.pid);
  return pids;
}

std::string bracketed(const std::vector<uint32_t>& pids) { return fmt::format("[{}]", fmt::join(pids, ", ")); }

void sleep_until_step(morva::Clock& clock, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock.now());
  clock.sleep_for(std::clamp(left, milliseconds(0), kClosePollStep));
}

// Quiet when every listing for 750 ms is empty; busy at the first that is
// not.
Expected<bool, EngineError> quiet_check(const fs::path& install_dir, morva::Clock& clock) {
  const auto deadline = clock.now() + kQuietWindow;
  while (true) {
    if (!TRY(find_install_processes(install_dir)).empty()) return false;
    if (clock.now() >= deadline) return true;
    sleep_until_step(clock, deadline);
  }
}

}  // namespace

Expected<Listing, EngineError> find_install_processes(const fs::path& install_dir) {
  auto snapshot = platform::list_processes();
  if (!snapshot)
    return std::unexpected(EngineError::install(fmt::format("create process snapshot: {}", snapshot.error())));
  const PathForm root_form = comparison_form(install_dir.string());
  const platform::Pid self = platform::current_pid();

  Listing listing;
  for (const auto& entry : *snapshot) {
    if (entry.pid == self) continue;
    // Processes that cannot be opened or whose image cannot be read are
    // invisible here: gone already, or not ours to touch.
    auto handle = platform::ProcessHandle::open(entry.pid);
    if (!handle) continue;
    const auto image = platform::process_image(*handle);
    if (!image || !form_within(comparison_form(image->string()), root_form)) continue;
    LOG_INFO(kLog, "managed install process discovered pid={} image={}", entry.pid, image->string());
    const bool can_terminate = platform::can_terminate(*handle);
    listing.push_back(InstallProcess{std::move(*handle), entry.pid, can_terminate});
  }
  return listing;
}

Expected<bool, EngineError> is_install_running(const fs::path& install_dir) {
  const Listing listing = TRY(find_install_processes(install_dir));
  return std::any_of(listing.begin(), listing.end(), counted_running);
}

Expected<void, EngineError> close_install_processes(uint64_t grace_secs, const fs::path& install_dir,
                                                    morva::Clock& clock) {
  if (TRY(find_install_processes(install_dir)).empty() && TRY(quiet_check(install_dir, clock))) return {};

  // Polite phase: close requests to everything still running, again about
  // every 250 ms, until the grace time is over.
  const auto grace_deadline = clock.now() + std::chrono::seconds(grace_secs);
  while (true) {
    {
      const Listing listing = TRY(find_install_processes(install_dir));
      if (listing.empty()) {
        if (TRY(quiet_check(install_dir, clock))) return {};
        continue;
      }
      for (const auto& process : listing)
        if (counted_running(process)) (void)platform::request_close(process.handle);
      if (clock.now() >= grace_deadline) break;
      sleep_until_step(clock, grace_deadline);
    }
  }

  // Force phase: end what is left, every pass, for five seconds.
  const auto force_deadline = clock.now() + kForcePhase;
  std::vector<uint32_t> force_closed;
  while (true) {
    {
      const Listing listing = TRY(find_install_processes(install_dir));
      if (listing.empty()) {
        if (TRY(quiet_check(install_dir, clock))) {
          LOG_WARN(kLog, "managed install processes required native force-close pids={}", bracketed(force_closed));
          return {};
        }
        continue;
      }
      for (const auto& process : listing) {
        if (!counted_running(process)) continue;
        force_closed.push_back(process.pid);
        if (!process.can_terminate) {
          LOG_WARN(kLog, "managed install process cannot be force-closed without PROCESS_TERMINATE access pid={}",
                   process.pid);
        } else if (auto ended = platform::terminate_process(process.handle, 1); !ended) {
          LOG_WARN(kLog, "force-close managed install process failed pid={} error={}", process.pid, ended.error());
        }
      }
      if (clock.now() >= force_deadline) break;
      sleep_until_step(clock, force_deadline);
    }
  }

  // The final listing decides. Processes that are listed but have exited
  // do not run any more: then the close has done its work.
  const std::vector<uint32_t> survivors = running_pids(TRY(find_install_processes(install_dir)));
  if (survivors.empty()) {
    LOG_WARN(kLog, "managed install processes required native force-close pids={}", bracketed(force_closed));
    return {};
  }
  return std::unexpected(EngineError::install(fmt::format(
      "managed install process is still running after native close request (pids={}); no files were replaced",
      bracketed(survivors))));
}

}  // namespace morva_win_engine
