#pragma once
// The macOS commands through the real dispatcher of the macOS build, in an
// isolated home whose macOS programs are the stand-ins.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "src/app/store/provenance.hpp"
#include "tests/support/command_harness.hpp"
#include "tests/support/macos_programs/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva::testing {

class MacCommandsTest : public ::testing::Test {
 protected:
  explicit MacCommandsTest(ManagerServices services = standin_services())
      : programs_(home_.root() / "macos"), states_(std::move(services)) {
    std::filesystem::create_directories(applications());
    states_.attach(harness_);
  }

  // "$HOME/Applications".
  std::filesystem::path applications() const { return home_.home() / "Applications"; }
  std::string app(const std::string& name = "Morva.app") const { return (applications() / name).string(); }

  CommandAnswer call(const std::string& name, json::Json payload = json::Json::object()) {
    return harness_.call(name, std::move(payload));
  }
  // The answer's value when it resolved; fails the test otherwise.
  json::Json resolved(const std::string& name, json::Json payload = json::Json::object()) {
    const CommandAnswer answer = call(name, std::move(payload));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Resolve) << name << ": " << answer.json;
    return answer_value(answer);
  }
  // The rejection's {code, message}; fails the test when it resolved.
  json::Json rejected(const std::string& name, json::Json payload = json::Json::object()) {
    const CommandAnswer answer = call(name, std::move(payload));
    EXPECT_EQ(answer.kind, CommandAnswer::Kind::Reject) << name << ": " << answer.json;
    return answer_value(answer);
  }

  void write_records(const std::vector<ManagedRecord>& records) {
    ProvenanceStore store;
    store.managed = records;
    ASSERT_TRUE(save_provenance(store));
  }
  std::vector<ManagedRecord> records() const { return load_provenance().store.managed; }

  IsolatedHome home_;
  MacPrograms programs_;
  ApplicationStates states_;
  CommandHarness harness_;
};

}  // namespace morva::testing
