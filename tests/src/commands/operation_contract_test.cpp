// What the interface's progress page, its reattachment after a reload and
// its version picker read of the back end, through the real dispatcher:
// every member they read (frontend/src/api/records/operations.ts) is there,
// with the type they read it as.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/ops/operation.hpp"
#include "src/app/win/win_records.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/record_members.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using json::Json;
using testing::ApplicationStates;
using testing::CommandHarness;
using testing::IsolatedHome;

using Type = testing::Member;
using Member = testing::RecordMember;
using testing::expect_members;

const std::vector<Member> kSnapshot = {{"id", Type::Text},
                                       {"kind", Type::Text},
                                       {"phase", Type::Text},
                                       {"progress", Type::ObjectOrNull},
                                       {"paused", Type::Boolean},
                                       {"historical", Type::ObjectOrNull},
                                       {"resume", Type::ObjectOrNull},
                                       {"cancellable", Type::Boolean}};
const std::vector<Member> kProgress = {{"downloaded", Type::Number}, {"total", Type::Number}, {"source", Type::Text}};
const std::vector<Member> kResume = {
    {"kind", Type::Text}, {"installRoot", Type::TextOrNull}, {"expectation", Type::Object}};
const std::vector<Member> kHistorical = {{"selection", Type::Object},
                                         {"blockUpdates", Type::Boolean},
                                         {"expectation", Type::Object},
                                         {"installRoot", Type::TextOrNull}};
const std::vector<Member> kSelection = {{"releaseTag", Type::Text},      {"version", Type::Text},
                                        {"assetName", Type::Text},       {"architecture", Type::Text},
                                        {"format", Type::Text},          {"packageVersion", Type::TextOrNull},
                                        {"localPath", Type::TextOrNull}, {"localFileName", Type::TextOrNull}};

OperationResume perform_resume() {
  return OperationResume{OperationResumeKind::Perform, "D:\\Apps\\Morva",
                         WinResumeExpectation{"25.9.0.0", "26.1.0.0", "Tavren.Morva_26.1.0.0_x64", "msix-sideload"}};
}

HistoricalRequest historical_request() {
  return HistoricalRequest{HistoricalSelection{"v25.1.0", "25.1.0", "Morva-25.1.0-x64.msix", ReleaseArch::X64,
                                               PackageFormat::Msix, "25.1.0.0", std::nullopt, std::nullopt},
                           true, HistoricalWinExpectation{std::nullopt, std::nullopt, std::nullopt}, std::nullopt};
}

class OperationContract : public ::testing::Test {
 protected:
  OperationContract() { states.attach(harness); }

  Json call(const std::string& command, Json args = Json::object()) {
    return testing::answer_value(harness.call(command, std::move(args)));
  }
  // A lease the interface took, claimed as the perform command claims it.
  std::string lease() { return call("arm_destructive", {{"kind", "update"}}).get<std::string>(); }
  OperationLock& lock() { return states.state.operation_lock; }

  IsolatedHome home;
  ApplicationStates states;
  CommandHarness harness;
};

TEST_F(OperationContract, ARunningDownloadIsReadAsTheProgressPageReadsIt) {
  const std::string token = lease();
  auto guard = claim_destructive_operation(lock(), token);
  ASSERT_TRUE(guard);
  set_guard_phase(*guard, OperationPhase::Downloading);
  ASSERT_TRUE(lock().attach_perform_request(token, perform_resume()));
  ASSERT_TRUE(lock().update_operation_progress(token, {10, 100, "releases.example"}));

  const Json snapshot = call("get_operation_snapshot");
  expect_members(snapshot, kSnapshot, "snapshot");
  expect_members(snapshot["progress"], kProgress, "snapshot.progress");
  expect_members(snapshot["resume"], kResume, "snapshot.resume");
  EXPECT_EQ(snapshot["id"], token);
  EXPECT_EQ(snapshot["kind"], "update");
  EXPECT_EQ(snapshot["resume"]["kind"], "perform");
  EXPECT_EQ(snapshot["cancellable"], true);

  // From committing on, a stop is refused without being sent.
  set_guard_phase(*guard, OperationPhase::Committing);
  EXPECT_EQ(call("get_operation_snapshot")["cancellable"], false);
}

TEST_F(OperationContract, APausedHistoricalInstallIsFoundAgainWithItsCompletion) {
  const std::string token = lease();
  {
    auto guard = claim_destructive_operation(lock(), token);
    ASSERT_TRUE(guard);
    set_guard_phase(*guard, OperationPhase::Downloading);
    ASSERT_TRUE(lock().attach_historical_request(token, historical_request()));
    ASSERT_TRUE(lock().update_operation_progress(token, {30, 0, "github.example"}));
    ASSERT_TRUE(lock().pause_operation_download(token, [] { return true; }));
    record_operation_failure(*guard, AppError::engine("io error: download cancelled"));
  }
  EXPECT_TRUE(call("get_operation_snapshot").is_null());

  const Json paused = call("get_paused_operation_snapshot");
  expect_members(paused, kSnapshot, "paused");
  expect_members(paused["historical"], kHistorical, "paused.historical");
  expect_members(paused["historical"]["selection"], kSelection, "paused.historical.selection");
  expect_members(paused["progress"], kProgress, "paused.progress");
  EXPECT_EQ(paused["paused"], true);
  EXPECT_EQ(paused["id"], token);

  const Json completion = call("get_operation_completion", {{"token", token}});
  expect_members(completion, {{"id", Type::Text}, {"state", Type::Text}}, "completion");
  EXPECT_EQ(completion["id"], token);
  EXPECT_EQ(completion["state"], "failed-before-commit");
}

TEST(CatalogContract, TheCatalogCarriesWhatThePickerLists) {
  const HistoricalCatalog catalog{
      "fennick/morva-app-mirror",
      PackagePlatform::Windows,
      PackageArchitecture::X64,
      {HistoricalRelease{
          "v26.1.0",
          "26.1.0",
          std::nullopt,
          {HistoricalAsset{"Morva-26.1.0-x64.msix", 1610612736, ReleaseArch::X64, PackageFormat::Msix, "26.1.0.0"}}}}};
  const Json answer = json::to_json(catalog);
  expect_members(answer, {{"releases", Type::Array}}, "catalog");
  const Json& release = answer["releases"][0];
  expect_members(
      release,
      {{"tag", Type::Text}, {"version", Type::Text}, {"publishedAt", Type::TextOrNull}, {"assets", Type::Array}},
      "release");
  expect_members(release["assets"][0],
                 {{"name", Type::Text},
                  {"size", Type::Number},
                  {"architecture", Type::Text},
                  {"format", Type::Text},
                  {"packageVersion", Type::TextOrNull}},
                 "asset");
  EXPECT_EQ(release["assets"][0]["format"], "msix");
  EXPECT_EQ(release["assets"][0]["architecture"], "x64");
}

TEST(ProgressEventContract, ThePayloadNamesItsOperation) {
  const Json payload = json::to_json(DownloadProgress{1048576, 0, "releases.example", "op-1"});
  expect_members(payload,
                 {{"downloaded", Type::Number},
                  {"total", Type::Number},
                  {"source", Type::Text},
                  {"operationId", Type::TextOrNull}},
                 "win://download-progress");
}

}  // namespace
}  // namespace morva
