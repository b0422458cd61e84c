// morva_theme_status through the real dispatcher, on the app's fixed
// DevTools port: a fresh install, the stored state it reports (backup,
// stash, unfinished transactions, the store folder), the daemon's last
// status, and the app stand-in installed as a managed portable copy and
// started with its debugging port (Debian's Chromium behind the DevTools
// front), then quitting; an endpoint that never answers costs only the
// probe's limit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/theme/cdp/http.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings_store.hpp"
#include "src/app/theme/native_tx.hpp"
#include "src/app/theme/tryon_stash.hpp"
#include "src/app/win/engine_install_probe.hpp"
#include "tests/src/commands/theme_browser/debuggable_app.hpp"
#include "tests/support/theme_state.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using morva_theme_engine::TxPhase;
using testing::DebuggableApp;

// A socket that takes connections on the app's port and never answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(morva_theme_engine::kDevToolsPort);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0)
      throw std::runtime_error("cannot listen on the app's port");
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

 private:
  int fd_ = -1;
};

class ThemeStatusCommand : public testing::ThemeCommandsFixture {
 protected:
  using ThemeCommandsFixture::ThemeCommandsFixture;

  // The status a fresh install reports, with the changes given.
  std::string status(const Json& changes = Json::object()) const {
    Json golden = Json::parse(R"({"supported":true,"activeTheme":null,"daemon":null,"cdpReady":false,)"
                              R"("morvaRunning":false,"nativeBackupPresent":false,"storeDir":null,)"
                              R"("tryOnStash":false,"recoveryRequired":false})",
                              nullptr, true, false);
    golden["storeDir"] = store().string();
    for (const auto& [key, value] : changes.items()) golden[key] = value;
    return json::compact(golden);
  }
  fs::path tx_root() const { return home.data_dir() / "morva-theme-native-tx"; }
  void write_tx(const std::string& id, TxPhase phase) { testing::write_theme_tx(tx_root(), id, phase); }
};

TEST_F(ThemeStatusCommand, ReportsTheStoredStateAndTheDaemonsLastStatus) {
  EXPECT_EQ(call("morva_theme_status"), status()) << "a fresh install";

  // The settings as they are now.
  AppSettings settings = AppSettings::make_default();
  settings.morva_theme = "aurora";
  MUST(save_settings(settings));
  EXPECT_EQ(call("morva_theme_status"), status({{"activeTheme", "aurora"}}));
  MUST(save_settings(AppSettings::make_default()));

  struct Row {
    const char* name;
    std::function<void()> arrange;
    Json changes;
  };
  const std::vector<Row> rows{
      {"a native backup",
       [&] { testing::write_file(home.data_dir() / "morva-theme-native-backup.json", "{}"); },
       {{"nativeBackupPresent", true}}},
      {"a stash", [] { MUST(write_tryon_stash("aurora", {})); }, {{"tryOnStash", true}}},
      {"a stash that is no JSON",
       [&] { testing::write_file(home.data_dir() / "morva-theme-tryon-stash.json", "{\"savedAt\":"); },
       {}},
      {"a finished transaction, tidied away", [&] { write_tx("done", TxPhase::RolledBack); }, {}},
      {"one unfinished transaction", [&] { write_tx("one", TxPhase::ConfigCommitted); }, {{"recoveryRequired", true}}},
      {"two unfinished transactions", [&] { write_tx("two", TxPhase::Prepared); }, {{"recoveryRequired", true}}},
      {"a journal that cannot be read",
       [&] {
         fs::remove_all(tx_root());
         testing::write_file(tx_root() / "tx-torn" / "journal.json", "{\"txId\":");
       },
       {{"recoveryRequired", true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    EXPECT_EQ(call("morva_theme_status"), status(row.changes));
    std::error_code ignored;
    fs::remove(home.data_dir() / "morva-theme-native-backup.json", ignored);
    fs::remove(home.data_dir() / "morva-theme-tryon-stash.json", ignored);
  }
  EXPECT_FALSE(fs::exists(tx_root() / "tx-done"));
  fs::remove_all(tx_root());

  // A daemon told to stop keeps reporting its last status.
  run([&]() -> boost::asio::awaitable<void> {
    auto& session = theme().session();
    const auto sender = co_await session.daemon_handle();
    EXPECT_TRUE(sender.has_receiver());
    co_await session.stop();
  }());
  const Json stopped = Json::parse(call("morva_theme_status"));
  ASSERT_TRUE(stopped["daemon"].is_object()) << stopped;
  EXPECT_EQ(stopped["daemon"]["themeId"], nullptr);
}

TEST_F(ThemeStatusCommand, AStoreFolderThatCannotBeFoundIsNull) {
  // No data folder at all: an isolated run that names a folder it may not use.
  home.env().set("JXO_PACKAGED_SMOKE_DATA_DIR", (home.root() / "elsewhere").string());
  const Json answer = Json::parse(call("morva_theme_status"));
  EXPECT_EQ(answer["storeDir"], nullptr);
  EXPECT_EQ(answer["nativeBackupPresent"], false);
  EXPECT_EQ(answer["recoveryRequired"], false);

  // A data folder whose name is no Unicode text: the store folder in it
  // cannot be written as JSON, and the whole answer fails.
  const fs::path temp = home.root() / "tmp-\xff";
  fs::create_directories(temp / "morva-app-manager-smoke-test");
  home.env()
      .set("TMPDIR", temp.string())
      .set("JXO_PACKAGED_SMOKE_DATA_DIR", (temp / "morva-app-manager-smoke-test").string());
  EXPECT_EQ(answer_of("morva_theme_status"),
            (CommandAnswer{CommandAnswer::Kind::Reject, R"("path contains invalid UTF-8 characters")"}));
}

TEST_F(ThemeStatusCommand, SeesTheAppListeningAndQuitting) {
  DebuggableApp app(home);
  EXPECT_EQ(call("morva_theme_status"), status()) << "installed, not started";
  app.start();
  EXPECT_EQ(call("morva_theme_status"), status({{"cdpReady", true}, {"morvaRunning", true}}));
  app.stop();
  EXPECT_EQ(call("morva_theme_status"), status());

  // Started plainly it opens no endpoint.
  app.start_plain();
  EXPECT_EQ(call("morva_theme_status"), status({{"morvaRunning", true}}));
}

// With the probe's limit shrunk to a tenth of a second.
class SilentEndpointStatus : public ThemeStatusCommand {
 protected:
  SilentEndpointStatus() : ThemeStatusCommand(std::chrono::milliseconds(100)) {}
};

TEST_F(SilentEndpointStatus, AnEndpointThatNeverAnswersCostsTheProbesLimit) {
  // The probe's limit is shrunk here: the status comes once it has passed.
  SilentPort silent;
  EXPECT_EQ(call("morva_theme_status"), status());
}

}  // namespace
}  // namespace morva
