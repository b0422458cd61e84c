#include "engines/win/sys.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engines/win/proxy/i18n_proxy.hpp"
#include "tests/support/built_paths.hpp"
#include "tests/support/fake_app_activator.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/powershell_standin/standin.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using morva::FakeClock;
using morva::json::Json;
using morva::testing::FakeAppActivator;
using morva::testing::IsolatedHome;
using morva::testing::LogCapture;
using morva::testing::PowerShellStandin;
using morva::testing::write_file;
using testing::PortableFixture;

// Converts from the file clock, whose epoch need not be 1970, to whole Unix seconds; the fraction
// is cut off, so 1700000000.9 becomes 1700000000. It returns an optional so that it compares
// directly with installed_at. A time before 1970 would wrap in the cast, so use it for fresh
// files.
std::optional<uint64_t> mtime_of(const fs::path& path) {
  const auto since = std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

class Detection : public ::testing::Test {
 protected:
  IsolatedHome home;
  // Computed from home, so it must stay declared after it. The folder itself is not created here,
  // and the tests write what they need.
  fs::path root = home.root() / "Apps" / "Morva";
};

TEST_F(Detection, RecognisesPortableCopiesOfTheManagedApp) {
  struct Case {
    std::string name;
    PortableFixture fixture;
    std::string version;
    std::optional<std::string> arch;
  };
  PortableFixture no_manifest;
  no_manifest.manifest = std::nullopt;
  no_manifest.app_version = "1.2.3";
  // Copied from the fixture above, so it has no manifest either. With a blank app version nothing
  // is left to read a version from, and detection reports 0.0.0.0.
  PortableFixture blank_version = no_manifest;
  blank_version.app_version = " ";
  PortableFixture dorvane;
  dorvane.executable = "Dorvane.exe";
  dorvane.manifest = testing::appx_manifest(testing::morva_identity("2.0.0.0", "arm64"));
  const Case cases[] = {
      {"manifest and app.asar", PortableFixture{}, "1.4.2", "x64"},
      {"no manifest, own package name", no_manifest, "1.2.3", std::nullopt},
      {"no manifest, version unreadable", blank_version, "0.0.0.0", std::nullopt},
      {"manifest version when app.asar has none", dorvane, "1.4.2", "arm64"},
  };
  for (const auto& c : cases) {
    // The rows share one folder. Without this, Morva.exe from an earlier row would still lie
    // beside Dorvane.exe, and an old manifest would remain for the rows that have none.
    fs::remove_all(root);
    testing::write_portable_install(root, c.fixture);
    const auto found = detect_windows_install(root);
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->path, root.string()) << c.name;
    EXPECT_EQ(found->version, c.version) << c.name;
    EXPECT_EQ(found->arch, c.arch) << c.name;
    EXPECT_EQ(found->source, "portable") << c.name;
    EXPECT_EQ(found->package_family_name, std::nullopt) << c.name;
    // For a portable copy the install time is that of its entry executable, whose name differs
    // between rows.
    EXPECT_EQ(found->installed_at, mtime_of(root / c.fixture.executable)) << c.name;
  }
}

TEST_F(Detection, RefusesOtherFoldersWithTheReason) {
  struct Case {
    std::string name;
    std::function<void()> write;
    std::string log;  // empty: no log line at all
  };
  // Turns a change to the default fixture into a function that writes the folder later, inside the
  // loop. The change is captured by value because the parameter is gone by the time that function
  // runs.
  const auto with = [&](auto change) {
    return [&, change] {
      PortableFixture fixture;
      change(fixture);
      testing::write_portable_install(root, fixture);
    };
  };
  const Case cases[] = {
      {"another identity", with([](PortableFixture& f) {
         f.manifest = testing::appx_manifest(
             R"(Name="Other.App" Publisher="CN=x" Version="1.0.0.0" ProcessorArchitecture="x64")");
       }),
       "declares identity Other.App (expected Tavren.Morva); not a Morva install"},
      {"identity in another letter case", with([](PortableFixture& f) {
         // The identity is compared with its letter case, so the right name in lower case is
         // refused like a foreign one.
         f.manifest = testing::appx_manifest(
             R"(Name="tavren.morva" Publisher="CN=x" Version="1.0.0.0" ProcessorArchitecture="x64")");
       }),
       "declares identity tavren.morva"},
      {"unparseable manifest", with([](PortableFixture& f) { f.manifest = "<Package>"; }),
       "has an unparseable AppxManifest.xml (failed to parse MSIX manifest: "},
      {"foreign package name", with([](PortableFixture& f) {
         f.manifest = std::nullopt;
         f.package_name = "other-app";
       }),
       "has no manifest and its app payload name is Some(\"other-app\") (expected tavren-morva-electron)"},
      {"no app.asar",
       [&] {
         PortableFixture f;
         f.manifest = std::nullopt;
         testing::write_portable_install(root, f);
         // Removes app.asar together with its folder. With no manifest and no payload name,
         // nothing identifies the app.
         fs::remove_all(root / "resources");
       },
       "app payload name is None"},
      {"no entry executable",
       [&] {
         testing::write_portable_install(root);
         // A folder without an entry executable is no candidate at all, so it is passed over
         // without a log line, just like a missing folder. The other rows have the executable and
         // get a reason.
         fs::remove(root / "Morva.exe");
       },
       ""},
      {"missing folder", [] {}, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    c.write();
    // Created after the folder is written and anew for each row, so the check for an empty log
    // sees just the detection call.
    LogCapture logs;
    EXPECT_EQ(detect_windows_install(root), std::nullopt) << c.name;
    if (c.log.empty()) {
      EXPECT_TRUE(logs.lines().empty()) << c.name;
    } else {
      EXPECT_TRUE(logs.contains("[DEBUG] [morva_win_engine::sys]")) << c.name;
      EXPECT_TRUE(logs.contains(c.log)) << c.name << ": " << (logs.lines().empty() ? "" : logs.lines()[0]);
    }
  }
}

TEST_F(Detection, AnExecutableDatedBefore1970HasNoInstallTime) {
  testing::write_portable_install(root);
  // Such a date is a negative number of Unix seconds, which an unsigned install time cannot hold.
  // The copy is still detected, and just the time is left out.
  fs::last_write_time(root / "Morva.exe", std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                              std::chrono::sys_days{std::chrono::year{1960} / 1 / 1})));
  const auto found = detect_windows_install(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->installed_at, std::nullopt);
}

class RegisteredPackage : public Detection {
 protected:
  PowerShellStandin standin{home.root() / "powershell"};
  // Not created here: a test that wants the registered location to be readable has to create it.
  fs::path location = home.root() / "WindowsApps" / "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t";

  Json registration(const fs::path& path) const {
    return Json{{"stdout", morva::json::compact(Json{{"path", path.string()},
                                                     {"version", "1.5.0.0"},
                                                     {"arch", nullptr},
                                                     {"source", "msix"},
                                                     {"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}})}};
  }
};

TEST_F(RegisteredPackage, TheRegistrationWinsOverAPortableCopy) {
  // The portable copy is valid and would be found by itself, so the result shows which source has
  // priority.
  testing::write_portable_install(root);
  fs::create_directories(location / "resources");
  write_file(location / "resources" / "app.asar",
             testing::Asar::with_package_json(testing::package_json("tavren-morva-electron", "1.5.1")).bytes());
  standin.answer("installed-msix-query", registration(location));

  const auto found = find_installed_msix(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "msix");
  EXPECT_EQ(found->path, location.string());
  EXPECT_EQ(found->version, "1.5.1");  // the app's own version replaces the package's
  EXPECT_EQ(found->package_family_name, "Tavren.Morva_m7r2kq0vx9h3t");
  // For a package the install time is that of the location folder, not of an executable in it.
  EXPECT_EQ(found->installed_at, mtime_of(location));
  // A single script run answers the whole lookup.
  const auto received = standin.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_NE(received[0].text.find("Get-AppxPackage -Name 'Tavren.Morva' -ErrorAction SilentlyContinue"),
            std::string::npos);
}

TEST_F(RegisteredPackage, WithoutAUsableRegistrationThePortableCopyIsFound) {
  struct Case {
    std::string name;
    std::optional<Json> answer;  // none: no PowerShell at all
    bool portable_copy;
    std::optional<std::string> source;
  };
  const Case cases[] = {
      {"nothing registered, empty root", Json{{"stdout", "\n"}}, false, std::nullopt},
      {"nothing registered, portable copy", Json{{"stdout", ""}}, true, "portable"},
      {"query fails", Json{{"exitCode", 1}, {"stderr", "boom"}}, true, "portable"},
      {"not a record", Json{{"stdout", "{\"path\":\"x\"}"}}, true, "portable"},
      {"no PowerShell", std::nullopt, true, "portable"},
  };
  // Each of these answers counts as nothing registered, including a failed query and a record with
  // fields missing. The caller sees no error, just the portable copy if there is one.
  for (const auto& c : cases) {
    fs::remove_all(root);
    if (c.portable_copy) testing::write_portable_install(root);
    if (c.answer) {
      // Set again in each row, since the row without PowerShell removes it and a row added after
      // that one would inherit the gap.
      home.env().set("MORVA_POWERSHELL", morva::testing::built::powershell_standin);
      standin.answer("installed-msix-query", *c.answer);
    } else {
      home.env().unset("MORVA_POWERSHELL");
    }
    const auto found = find_installed_msix(root);
    // Reduced to the source, because an optional record cannot be compared directly with the
    // expected text.
    EXPECT_EQ(found ? std::optional<std::string>(found->source) : std::nullopt, c.source) << c.name;
  }
}

TEST_F(RegisteredPackage, AnUnreadableInstallLocationLeavesTheTimeAbsent) {
  standin.answer("installed-msix-query", registration(home.root() / "gone"));
  const auto found = find_installed_msix(root);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->version, "1.5.0.0");
  EXPECT_EQ(found->installed_at, std::nullopt);
}

TEST_F(RegisteredPackage, FullNameOfTheNewestRegistration) {
  struct Case {
    std::string stdout_text;
    std::optional<std::string> name;
    std::string error;
  };
  // No output, null and a blank string all mean that nothing is registered, which is a success
  // without a name. Spaces are trimmed both around the JSON and inside the string. JSON of another
  // type is an error, not a missing name.
  const Case cases[] = {
      {"null", std::nullopt, ""},
      {"\n", std::nullopt, ""},
      {"\"Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t\"", "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t", ""},
      {" \"  Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t \" ", "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t", ""},
      {"\"  \"", std::nullopt, ""},
      {"42", std::nullopt,
       "io error: parse registered MSIX package full name: invalid type: integer `42`, expected a string"},
  };
  for (const auto& c : cases) {
    standin.answer("registered-package-full-name", Json{{"stdout", c.stdout_text}});
    const auto name = registered_package_full_name();
    if (c.error.empty()) {
      ASSERT_TRUE(name) << c.stdout_text << ": " << name.error().to_string();
      EXPECT_EQ(*name, c.name) << c.stdout_text;
    } else {
      ASSERT_FALSE(name) << c.stdout_text;
      EXPECT_EQ(name.error().to_string(), c.error);
    }
  }
  // A failed script must stay distinct from nothing registered, so it comes back as an error
  // carrying PowerShell's message.
  standin.answer("registered-package-full-name", Json{{"exitCode", 1}, {"stderr", "denied"}});
  const auto failed = registered_package_full_name();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "capability probe error: powershell failed: denied");
}

// ---- launching -------------------------------------------------------------------

TEST(LaunchArguments, FollowTheOptions) {
  const std::string pac = "http://127.0.0.1:19443/proxy.pac";
  struct Case {
    LaunchOptions options;
    std::vector<std::string> args;
  };
  // An absent PAC address leaves the switch out, while an empty one still passes
  // "--proxy-pac-url=" with no value. The debugging arguments come first, and the updater flag of
  // the first row adds no argument, as it acts through the environment.
  const Case cases[] = {
      {{pac, std::nullopt, true}, {"--lang=zh-CN", "--proxy-pac-url=" + pac}},
      {{"", std::nullopt, false}, {"--lang=zh-CN", "--proxy-pac-url="}},
      {{std::nullopt, std::nullopt, false}, {"--lang=zh-CN"}},
      {{pac, 9222, false},
       {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9222", "--lang=zh-CN",
        "--proxy-pac-url=" + pac}},
      {{std::nullopt, 65535, false},
       {"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=65535", "--lang=zh-CN"}},
  };
  for (const auto& c : cases) EXPECT_EQ(launch_arguments(c.options), c.args);
  EXPECT_EQ(managed_app_launch_args(9222, std::string()).back(), "--proxy-pac-url=");
}

class PortableLaunch : public ::testing::Test {
 protected:
  // The mark shows that the app inherits the caller's environment. The updater variable is removed
  // so that a value seen in the app must have been set by the launch.
  PortableLaunch() {
    home.env()
        .set("MORVA_APP_STANDIN_LOG", log.string())
        .set("MORVA_LAUNCH_TEST_MARK", "kept")
        .unset("MORVA_SPARKLE_ENABLED");
  }
  ~PortableLaunch() override { testing::kill_running_standins(log); }

  InstalledWindowsMorva installed() const {
    return InstalledWindowsMorva{root.string(), "1.4.2", std::nullopt, "portable", std::nullopt, std::nullopt};
  }

  // Time stands still until the app has started (and, when it is expected
  // to exit, until it has).
  FakeClock clock_until_started(bool until_exited = false) {
    // While hold returns true no time passes, so a slow start cannot use up the launch's waiting
    // time. Once the condition is met, time moves on in steps of one second.
    return FakeClock({.pass_step = 1s, .hold = [this, until_exited] {
                        const auto launches = testing::standin_launches(log);
                        if (launches.empty()) return true;
                        if (!until_exited) return false;
                        // In Linux's stat file the state letter follows the name in parentheses.
                        // "12 (Morva.exe) S 1" is still running and keeps the clock still; "12
                        // (Morva.exe) Z 1" has exited and waits to be collected, which releases
                        // it. If the file is gone the process is too, and the clock also runs.
                        std::ifstream stat("/proc/" + std::to_string(launches.back()["pid"].get<int>()) + "/stat");
                        std::string line;
                        return std::getline(stat, line) && line.find(") Z ") == std::string::npos;
                      }});
  }

  IsolatedHome home;
  fs::path root = home.root() / "Apps" / "Morva";
  fs::path log = home.root() / "launches.jsonl";
};

TEST_F(PortableLaunch, StartsTheEntryExecutableWithTheArgumentsAndEnvironment) {
  testing::write_portable_install(root);
  auto clock = clock_until_started();
  FakeAppActivator activator;
  const std::string pac = "http://127.0.0.1:19443/proxy.pac";
  const auto launched = launch_morva_app(installed(), LaunchOptions{pac, std::nullopt, true}, activator, clock);
  ASSERT_TRUE(launched) << launched.error().to_string();

  const auto launches = testing::standin_launches(log);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["exe"], (root / "Morva.exe").string());
  EXPECT_EQ(launches[0]["args"], Json::array({"--lang=zh-CN", "--proxy-pac-url=" + pac}));
  // The third launch option is true here, which turns the app's updater off through its
  // environment.
  EXPECT_EQ(launches[0]["env"]["MORVA_SPARKLE_ENABLED"], "false");
  EXPECT_EQ(launches[0]["env"]["MORVA_LAUNCH_TEST_MARK"], "kept");
  // A portable copy is started directly, so the activator must stay unused.
  EXPECT_TRUE(activator.calls.empty());
}

TEST_F(PortableLaunch, DebuggingLaunchPassesExactlyTheFourArguments) {
  // A switch the manager inherited when it started is not the user's
  // current choice: a launch that allows updates leaves it out.
  home.env().set("MORVA_SPARKLE_ENABLED", "false");
  testing::write_portable_install(root);
  auto clock = clock_until_started();
  ASSERT_TRUE(
      launch_morva_app(installed(), LaunchOptions{"", 9333, false}, morva::platform::system_app_activator(), clock));
  const auto launches = testing::standin_launches(log);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["args"], Json::array({"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9333",
                                              "--lang=zh-CN", "--proxy-pac-url="}));
  // The variable is missing altogether, not set to another value.
  EXPECT_FALSE(launches[0]["env"].contains("MORVA_SPARKLE_ENABLED"));
}

TEST_F(PortableLaunch, FailuresSayWhy) {
  {
    PortableFixture exits;
    exits.behaviour = testing::standin_behaviour(1);
    testing::write_portable_install(root, exits);
    // Waits for the exit, not just the start. Otherwise the launch could finish its watch while
    // the process is still alive and report success.
    auto clock = clock_until_started(true);
    const auto launched =
        launch_morva_app(installed(), LaunchOptions{}, morva::platform::system_app_activator(), clock);
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().to_string(), "io error: Morva exited immediately after launch (exit=1)");
  }
  {
    // The rest of the folder from the block above stays, so the missing executable is the sole
    // reason for the failure.
    fs::remove(root / "Morva.exe");
    const auto launched = launch_morva_app(installed(), LaunchOptions{});
    ASSERT_FALSE(launched);
    EXPECT_EQ(launched.error().to_string(),
              "io error: no app entry executable (Dorvane.exe / Morva.exe) in " + root.string());
  }
  {
    // An entry executable that cannot be started.
    write_file(root / "Morva.exe", "not a program");
    // With the execute permission in place, the start fails because of the file's content and not
    // for lack of rights.
    fs::permissions(root / "Morva.exe", fs::perms::owner_all);
    const auto launched = launch_morva_app(installed(), LaunchOptions{});
    ASSERT_FALSE(launched);
    EXPECT_TRUE(launched.error().to_string().starts_with("io error: launch Morva: spawn failed: "))
        << launched.error().to_string();
  }
}

class MsixLaunch : public ::testing::Test {
 protected:
  // A record as detection would return it for a package. The path does not exist here, which does
  // no harm: activation goes by the family name and the app id.
  InstalledWindowsMorva installed(std::optional<std::string> family = "Tavren.Morva_m7r2kq0vx9h3t") const {
    return InstalledWindowsMorva{"C:\\Program Files\\WindowsApps\\Tavren.Morva",
                                 "1.5.0.0",
                                 std::nullopt,
                                 "msix",
                                 std::move(family),
                                 std::nullopt};
  }
  // A JSON string is printed as it stands, other values are serialised. The raw form is needed for
  // text that a Json object cannot hold, such as one with the same key twice.
  void answer(const Json& entry) {
    standin.answer("msix-app-entry",
                   Json{{"stdout", entry.is_string() ? entry.get<std::string>() : morva::json::compact(entry)}});
  }

  IsolatedHome home;
  PowerShellStandin standin{home.root() / "powershell"};
  FakeAppActivator activator;
};

TEST_F(MsixLaunch, ActivatesTheRegisteredAppWithTheArgumentsAsOneText) {
  answer(Json{{"packageFamilyName", "TAVREN.MORVA_m7r2kq0vx9h3t"}, {"appId", " App "}});
  const std::string pac = "http://127.0.0.1:19443/proxy.pac";
  LogCapture logs;
  ASSERT_TRUE(launch_morva_app(installed(), LaunchOptions{pac, std::nullopt, true}, activator));
  ASSERT_EQ(activator.calls.size(), 1u);
  // The family as the system returned it (case may differ), the trimmed id.
  EXPECT_EQ(activator.calls[0].aumid, "TAVREN.MORVA_m7r2kq0vx9h3t!App");
  // Activation takes a single text, so the arguments are joined with spaces instead of being
  // passed as a list.
  EXPECT_EQ(activator.calls[0].arguments, "--lang=zh-CN --proxy-pac-url=" + pac);
  // The system starts an activated app, not this process, so the updater switch cannot travel in a
  // child environment as it does for a portable copy.
  EXPECT_TRUE(logs.contains("launching MSIX Morva with updater disabled via persisted user environment"));
  EXPECT_TRUE(logs.contains("activated MSIX Morva with arguments pid=4242"));
  const auto received = standin.received();
  ASSERT_EQ(received.size(), 1u);
  // The script filters by the family name from the record, so another package of the same name is
  // not picked up.
  EXPECT_NE(received[0].text.find("Get-AppxPackage -Name 'Tavren.Morva' | Where-Object { $_.PackageFamilyName -eq "
                                  "'Tavren.Morva_m7r2kq0vx9h3t' }"),
            std::string::npos)
      << received[0].text;
}

TEST_F(MsixLaunch, RefusesWhatCannotBeActivated) {
  using Stage = morva::platform::ActivationError::Stage;
  // The rows follow the order of the steps: the family name, the script, the parsing and checking
  // of its answer, then the three stages of activation. Each row fails at one step and passes
  // those before it.
  struct Case {
    std::string name;
    InstalledWindowsMorva installed;
    std::optional<Json> entry;  // the script's answer; none: it throws
    std::optional<morva::platform::ActivationError> failure;
    std::string error;
  };
  const Json good{{"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}, {"appId", "App"}};
  const Case cases[] = {
      {"no family name", installed(std::nullopt), good, std::nullopt,
       "io error: MSIX Morva has no package family name for activation"},
      {"not registered", installed(), std::nullopt, std::nullopt,
       "install error: powershell failed: registered Morva package not found"},
      {"another family", installed(), Json{{"packageFamilyName", "Other_x"}, {"appId", "App"}}, std::nullopt,
       "io error: registered MSIX package family changed: expected Tavren.Morva_m7r2kq0vx9h3t, got Other_x"},
      {"blank id", installed(), Json{{"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}, {"appId", "   "}},
       std::nullopt, "io error: registered MSIX app entry has no application id"},
      {"missing id", installed(), Json{{"packageFamilyName", "Tavren.Morva_m7r2kq0vx9h3t"}}, std::nullopt,
       "io error: parse registered MSIX app entry: missing field `appId`"},
      {"repeated key", installed(),
       Json("{\"packageFamilyName\":\"Tavren.Morva_m7r2kq0vx9h3t\",\"appId\":\"A\",\"appId\":\"B\"}"), std::nullopt,
       "io error: parse registered MSIX app entry: duplicate field `appId`"},
      {"COM refused", installed(), good, morva::platform::ActivationError{Stage::InitializeCom, "HRESULT(0x80010106)"},
       "io error: initialize COM for MSIX activation: HRESULT(0x80010106)"},
      {"no manager", installed(), good,
       morva::platform::ActivationError{Stage::CreateManager, "Class not registered (0x80040154)"},
       "io error: create application activation manager: Class not registered (0x80040154)"},
      {"activation refused", installed(), good,
       morva::platform::ActivationError{Stage::Activate, "The app didn't start (0x80270254)"},
       "io error: activate MSIX Morva with arguments: The app didn't start (0x80270254)"},
  };
  for (const auto& c : cases) {
    if (c.entry)
      answer(*c.entry);
    else
      standin.answer("msix-app-entry", Json{{"exitCode", 1}, {"stderr", "registered Morva package not found"}});
    // Assigned in each row, also when empty, so a failure from an earlier row does not carry over.
    activator.failure = c.failure;
    const auto launched = launch_morva_app(c.installed, LaunchOptions{}, activator);
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error().to_string(), c.error) << c.name;
  }
  // Without a family name nothing was asked of PowerShell.
  EXPECT_EQ(standin.received().size(), std::size(cases) - 1);
}

TEST(I18nProxyPacUrl, StartsTheProxyOnceAndKeepsTheAnswer) {
  int starts = 0;
  // Nothing is started by the constructor; it just stores this function. Reading the address runs
  // it, and the second read must use the stored state, or the count would be 2.
  I18nProxy proxy([&] {
    ++starts;
    return I18nProxyState{true, 19443};
  });
  EXPECT_EQ(starts, 0) << "the proxy starts on the first read, not before";
  EXPECT_EQ(i18n_proxy_pac_url(proxy), "http://127.0.0.1:19443/proxy.pac");
  EXPECT_EQ(i18n_proxy_pac_url(proxy), "http://127.0.0.1:19443/proxy.pac");
  EXPECT_EQ(starts, 1);
}

TEST(I18nProxyPacUrl, IsEmptyWhenTheProxyDidNotStart) {
  struct Case {
    const char* name;
    I18nProxyStart start;
  };
  // An address needs both a successful start and a port other than 0. An exception from the start
  // and a missing start function are absorbed as well, so the reader gets an empty text in each
  // case and nothing is thrown.
  const Case cases[] = {
      {"start failed",
       [] {
         return I18nProxyState{false, 0};
       }},
      {"started without a port",
       [] {
         return I18nProxyState{true, 0};
       }},
      {"start threw", []() -> I18nProxyState { throw std::runtime_error("bind failed"); }},
      {"no start", {}},
  };
  for (const Case& c : cases) {
    I18nProxy proxy(c.start);
    EXPECT_EQ(i18n_proxy_pac_url(proxy), "") << c.name;
  }
}

TEST(I18nProxyPacUrl, ConcurrentFirstReadersWaitForTheOneStart) {
  // Atomic because, if the single start were not guarded, several readers would run the function
  // at the same time and a plain counter could miss some of them.
  std::atomic<int> starts{0};
  I18nProxy proxy([&] {
    ++starts;
    return I18nProxyState{true, 19443};
  });
  std::vector<std::thread> readers;
  // Sized before the threads start, so each one writes its own element and the vector never moves.
  std::vector<std::string> urls(8);
  // The index is captured by value, since the loop changes it while earlier threads may still be
  // running.
  for (size_t i = 0; i < urls.size(); ++i) readers.emplace_back([&, i] { urls[i] = i18n_proxy_pac_url(proxy); });
  // Joining first makes the results visible to this thread; reading them earlier would be a data
  // race.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(starts.load(), 1);
  for (const std::string& url : urls) EXPECT_EQ(url, "http://127.0.0.1:19443/proxy.pac");
}

}  // namespace
}  // namespace morva_win_engine
