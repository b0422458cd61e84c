// The staging's progress reports and labels, and the progress event of the
// download flows, against the release source on the loopback server.
#include "src/app/win/stage.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/app/win/engine_install_probe.hpp"
#include "src/app/win/staging.hpp"
#include "src/commands/state.hpp"
#include "src/commands/win.hpp"
#include "tests/support/engine_downloads.hpp"
#include "tests/support/release_source.hpp"
#include "tests/support/shell_fakes.hpp"

namespace morva {
namespace {

using json::Json;

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(UrlSourceLabel, TheHostPartAsWritten) {
  const struct {
    const char* url;
    const char* label;
  } cases[] = {
      {"https://Mirror.Example:8443/feed/latest/win-x64", "Mirror.Example:8443"},
      {"https://user@host.example/x", "user@host.example"},
      {"https://host.example", "host.example"},
      {"https:///latest/win-x64", ""},
      {"host.example/latest/win-x64", ""},
      {"a://b://c/d", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(url_source_label(c.url), c.label) << c.url;
}

TEST(DownloadProgressEvent, StoresTheProgressMovesToDownloadingAndEmits) {
  testing::ScratchDir dir;
  OperationLock lock(dir / "operation.lock");
  const std::string token = lock.acquire_operation_lock(OperationKind::Update, OperationLock::Lease::Attached).value();
  shell::FakeWindow window;

  report_download_progress(&window, lock, token, kDownloadProgressEvent, 10, 10, "host:1");
  EXPECT_EQ(lock.get_operation_snapshot()->phase, OperationPhase::Preparing);  // nothing is missing
  report_download_progress(&window, lock, token, kDownloadProgressEvent, 4, 10, "host:1");
  EXPECT_EQ(lock.get_operation_snapshot()->phase, OperationPhase::Downloading);
  EXPECT_EQ(lock.get_operation_snapshot()->progress, (OperationProgress{4, 10, "host:1"}));

  // Another token changes nothing of the operation; the event still goes out.
  report_download_progress(&window, lock, "other", kDownloadProgressEvent, 7, 10, "host:2");
  EXPECT_EQ(lock.get_operation_snapshot()->progress, (OperationProgress{4, 10, "host:1"}));
  window.fail_step("emit");
  report_download_progress(&window, lock, token, kDownloadProgressEvent, 5, 10, "host:1");
  report_download_progress(nullptr, lock, token, kDownloadProgressEvent, 6, 10, "host:1");

  const auto emitted = window.emitted();
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[1].event, "win://download-progress");
  EXPECT_EQ(Json::parse(emitted[1].payload),
            Json::parse(fmt::format(R"({{"downloaded":4,"total":10,"source":"host:1","operationId":"{}"}})", token)));
  EXPECT_EQ(Json::parse(emitted[2].payload)["operationId"], "other");
  EXPECT_EQ(lock.get_operation_snapshot()->progress, (OperationProgress{6, 10, "host:1"}));
}

// Staging through its own progress sink, as the perform passes one.
class StageProgress : public ::testing::Test {
 protected:
  testing::ReleaseSource source;
  testing::EngineDownloads engine;
  ManagerState state{engine.downloads};
  EngineInstallProbe probe;
  std::vector<OperationProgress> reports;

  Expected<WinStageResult, AppError> stage() {
    reports.clear();
    const WindowsUpdateRequest request = windows_update_request(state).value();
    return stage_windows_update(request, probe, engine.downloads,
                                [this](const OperationProgress& p) { reports.push_back(p); });
  }
};

TEST_F(StageProgress, WithoutAContentLengthTheFinalReportTakesTheFileSize) {
  const std::string digest = source.publish_package();
  source.publish_manifest(std::nullopt);
  const auto staged = stage();
  ASSERT_TRUE(staged) << staged.error().message;
  const uint64_t size = std::filesystem::file_size(source.package_file());
  ASSERT_GE(reports.size(), 2u);
  for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_EQ(reports[i].total, 0u) << i;
  EXPECT_EQ(reports.back(), (OperationProgress{size, size, url_source_label(source.package_url())}));
  EXPECT_EQ(staged->download_size, size);
}

TEST_F(StageProgress, ACachedFileMatchingInAnotherLetterCaseIsReusedAndStillReported) {
  const std::string digest = source.publish_package();
  ASSERT_TRUE(stage());
  source.publish_checksums(fmt::format("{}  {}.msix\n", upper(digest), testing::kReleaseMoniker));
  const auto staged = stage();
  ASSERT_TRUE(staged) << staged.error().message;
  EXPECT_EQ(source.server.hits("/feed/latest/win-x64"), 1u);
  const uint64_t size = std::filesystem::file_size(source.package_file());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports.back(), (OperationProgress{size, size, url_source_label(source.package_url())}));
  EXPECT_EQ(staged->sha256, digest);
}

}  // namespace
}  // namespace morva
