/*
 * Exercises the settings store in layers: the raw JSON reader, the normalisation of a settings
 * record, loading with its fallback to the .bak copy, and saving. The first tests work on text and
 * records in memory, while the StoreTest fixture puts real files into a scratch data folder. A
 * load reads the primary or else the backup, resolves and normalises what it found, and reports
 * the result as a status, notes and log lines. The tests check all of these together, and also
 * that loading leaves the files as they were.
 */
#include "src/app/store/settings_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "tests/support/scratch.hpp"

namespace morva {
namespace {

using ::testing::HasSubstr;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::read_file;
using testing::write_file;

// The notes are compared as whole strings with the detail of the outcome, so any change of wording
// in the store has to be made here too.
constexpr const char* kRecoveredNote = "settings.json 已从 .bak 备份恢复";
constexpr const char* kCorruptNote = "settings.json 损坏且 .bak 备份不可用，已使用默认配置";
// Stands between the notes when a single load has more than one to report.
constexpr const char* kSep = "\xEF\xBC\x9B";  // U+FF1B

// Builds balanced arrays, one inside the other. The tests put the result inside an object, which
// adds one more level to the depth given here.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Collects bare names into a set, because a directory iterator returns entries in no fixed order.
// Two listings can then be compared directly to see whether a load created or removed a file.
std::set<std::string> folder_listing(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The store's log lines, with their level, without the source location.
std::vector<std::string> store_lines(const LogCapture& capture) {
  // Turns a line such as "[WARN] [target] [place] text" into "[WARN] [target] text". Lines of
  // other log targets are left out, so a test can demand an exact list even when other code logs
  // as well.
  std::vector<std::string> out;
  // The tag runs from the bracket that closes the level to the one that opens the source location,
  // so a match fixes both ends of the target's name.
  const std::string tag = fmt::format("] [{}] [", kSettingsStoreLogTarget);
  for (const std::string& line : capture.lines()) {
    const size_t at = line.find(tag);
    if (at == std::string::npos) continue;
    // The search begins behind the tag, inside the source location, so the first "] " found is the
    // one that ends the location, even if the message has brackets of its own.
    const size_t message = line.find("] ", at + tag.size());
    // Taking 2 from the end of the tag drops its final " [", which leaves the level and the
    // target. Adding 2 to the message position skips the "] " before the text.
    out.push_back(line.substr(0, at + tag.size() - 2) + " " + line.substr(message + 2));
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own home and
// no settings files. A test that loops over cases shares one home between them and has to
// overwrite or remove files itself.
struct StoreTest : ::testing::Test {
  IsolatedHome home;
  std::filesystem::path settings_path() const { return home.data_dir() / "settings.json"; }
  std::filesystem::path backup_path() const { return home.data_dir() / "settings.json.bak"; }
  void write_settings(const std::string& text) const { write_file(settings_path(), text); }
  void write_backup(const std::string& text) const { write_file(backup_path(), text); }
  // Gives what a load is expected to return when there are files but none of them can be read.
  AppSettings normalised_defaults() const {
    AppSettings s = AppSettings::make_default();
    normalize_settings(s);
    return s;
  }
};

// ---- the lenient reader -------------------------------------------------

TEST(LenientReader, DecidesWhatCountsAsReadable) {
  IsolatedHome home;
  // Only the yes or no of the reader is checked here; which values come out of a readable text is
  // left to the load tests further down.
  struct Case {
    std::string text;
    bool readable;
  };
  // One bad field makes the whole text unreadable. Keys are case-sensitive, so "AskBefore" is an
  // unknown key and may hold a string, while "askBefore" may not. The largest schemaVersion is
  // 4294967295, the 32-bit limit, and the interval goes up to the 64-bit limit. Minus zero passes
  // where minus one fails. In a skin group skinIds may be missing, but it may not be null.
  const Case cases[] = {
      {"{}", true},
      {"{} \t\r\n", true},
      {"", false},
      {"null", false},
      {"[]", false},
      {"\"settings\"", false},
      {"\xEF\xBB\xBF{}", false},  // byte-order mark
      {"{} x", false},            // trailing text
      {"{}{}", false},
      {"{}\f", false},                                  // form feed is no JSON white space
      {R"({"x":)" + nested(126) + "}", true},           // 127 levels
      {R"({"x":)" + nested(127) + "}", false},          // 128 levels
      {R"({"source":"auto","source":"auto"})", false},  // duplicate key
      {R"({"futureKey":1,"futureKey":2})", false},      // duplicate unknown key
      {R"({"skippedMorvaUpdate":{"platform":"windows","platform":"windows","target":"t","version":"v","skippedAt":1}})",
       false},
      {R"({"futureKey":{"any":[null,true,1.5,"x"]},"AskBefore":"case matters"})", true},
      // integer widths
      {R"({"schemaVersion":4294967295})", true},
      {R"({"schemaVersion":4294967296})", false},
      {R"({"periodicCheckIntervalSeconds":18446744073709551615})", true},
      {R"({"periodicCheckIntervalSeconds":18446744073709551616})", false},
      {R"({"skippedMorvaUpdate":{"platform":"windows","target":"t","version":"v","skippedAt":18446744073709551615}})",
       true},
      // fractions, exponents and signs
      {R"({"periodicCheckIntervalSeconds":900.0})", false},
      {R"({"periodicCheckIntervalSeconds":1.5})", false},
      {R"({"periodicCheckIntervalSeconds":9e2})", false},
      {R"({"periodicCheckIntervalSeconds":-1})", false},
      {R"({"periodicCheckIntervalSeconds":-0})", true},
      {R"({"schemaVersion":1.0})", false},
      // null: absent for the check flags, the interval and the optionals
      {R"({"autoCheck":null,"checkOnStartup":null,"periodicCheck":null,"periodicCheckIntervalSeconds":null})", true},
      {R"({"skippedMorvaUpdate":null,"morvaTheme":null,"morvaThemeDir":null,"morvaThemeStoreDir":null})", true},
      {R"({"askBefore":null})", false},
      {R"({"schemaVersion":null})", false},
      {R"({"source":null})", false},
      {R"({"installRoot":null})", false},
      {R"({"skinGroups":null})", false},
      // wrong types
      {R"({"source":1})", false},
      {R"({"askBefore":"true"})", false},
      {R"({"autoCheck":0})", false},
      {R"({"morvaTheme":true})", false},
      {R"({"customProxyUrl":["x"]})", false},
      // nested records
      {R"({"skippedMorvaUpdate":{"platform":"windows","target":"t","version":"v"}})", false},
      {R"({"skippedMorvaUpdate":{"platform":"windows","target":null,"version":"v","skippedAt":1}})", false},
      {R"({"skippedMorvaUpdate":{"platform":"x","target":"t","version":"v","skippedAt":1,"extra":[]}})", true},
      {R"({"skinGroups":[{"id":"g","name":"n"}]})", true},
      {R"({"skinGroups":[{"id":"g"}]})", false},
      {R"({"skinGroups":[{"id":"g","name":"n","skinIds":null}]})", false},
      {R"({"skinGroups":[{"id":"g","name":"n","skinIds":["a",null]}]})", false},
      {R"({"skinGroups":[null]})", false},
      // the free texts may be anything at this stage
      {R"({"source":"nightly","proxyMode":"socks","windowsInstallMode":"Portable","installRoot":"relative"})", true},
  };
  // The text itself is printed on failure, since the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(parse_raw_settings(c.text).has_value(), c.readable) << c.text;
}

TEST(LenientReader, MissingKeysTakeTheFileDefaults) {
  IsolatedHome home;
  auto raw = parse_raw_settings("{}");
  ASSERT_TRUE(raw);
  // Compares the whole record, so a default that changes in any field shows up. The install root
  // is filled in by hand because the reader takes it from a function and not from the record's own
  // initial value.
  RawAppSettings expected;
  expected.install_root = default_install_root();
  EXPECT_EQ(*raw, expected);
  // None of the four may be set by an empty object. The load step needs to tell a missing key from
  // a given value: a missing interval becomes 900, while a written 0 is raised to 60.
  EXPECT_FALSE(raw->auto_check || raw->periodic_check || raw->check_on_startup || raw->periodic_check_interval_seconds);
}

// A known name is found after trimming and without regard to case. For an unknown one the error
// carries the text exactly as given, so " socks5 " keeps both of its spaces.
TEST(ParseProxyMode, TrimsAndFoldsButReturnsUnknownTextUnchanged) {
  EXPECT_EQ(parse_proxy_mode(" Direct\n").value(), ProxyMode::Direct);
  EXPECT_EQ(parse_proxy_mode("SYSTEM").value(), ProxyMode::System);
  EXPECT_EQ(parse_proxy_mode("custom").value(), ProxyMode::Custom);
  EXPECT_EQ(parse_proxy_mode(" socks5 ").error(), " socks5 ");
  EXPECT_EQ(parse_proxy_mode("").error(), "");
}

// ---- normalisation ------------------------------------------------------

TEST(Normalize, FixesTheRecordWhereItMustHoldAShape) {
  IsolatedHome home;
  const std::string fallback_root = default_install_location(HostPlatform::Windows);
  // Both functions start from a fresh default record: one makes the input, the other describes the
  // wanted result. An empty expect function therefore means that normalising must bring the record
  // back to the defaults.
  struct Case {
    const char* name;
    void (*change)(AppSettings&);
    void (*expect)(AppSettings&);
  };
  // The interval is clamped to the range 60 to 604800, with both limits allowed: 59 becomes 60,
  // 604800 stays and 604801 goes down by one. For the install mode only the exact text "portable"
  // is kept; another case, a leading blank or an empty text gives the default mode.
  const Case cases[] = {
      {"version and signing",
       [](AppSettings& s) {
         s.schema_version = 9;
         s.signed_only = false;
       },
       [](AppSettings& s) {
         s.schema_version = 1;
         s.signed_only = true;
       }},
      {"autoCheck follows periodicCheck",
       [](AppSettings& s) {
         // The two flags disagree on purpose. periodic_check decides and auto_check is overwritten
         // with its value.
         s.auto_check = true;
         s.periodic_check = false;
       },
       [](AppSettings& s) {
         s.auto_check = false;
         s.periodic_check = false;
       }},
      {"interval 0", [](AppSettings& s) { s.periodic_check_interval_seconds = 0; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 60; }},
      {"interval 59", [](AppSettings& s) { s.periodic_check_interval_seconds = 59; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 60; }},
      {"interval 604800", [](AppSettings& s) { s.periodic_check_interval_seconds = 604800; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 604800; }},
      {"interval 604801", [](AppSettings& s) { s.periodic_check_interval_seconds = 604801; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 604800; }},
      {"interval max", [](AppSettings& s) { s.periodic_check_interval_seconds = UINT64_MAX; },
       [](AppSettings& s) { s.periodic_check_interval_seconds = 604800; }},
      {"portable stays", [](AppSettings& s) { s.windows_install_mode = "portable"; },
       [](AppSettings& s) { s.windows_install_mode = "portable"; }},
      {"Portable", [](AppSettings& s) { s.windows_install_mode = "Portable"; }, [](AppSettings&) {}},
      {"blank portable", [](AppSettings& s) { s.windows_install_mode = " portable"; }, [](AppSettings&) {}},
      {"empty mode", [](AppSettings& s) { s.windows_install_mode = ""; }, [](AppSettings&) {}},
      {"urls trimmed",
       [](AppSettings& s) {
         s.source = UpdateSource::Custom;
         s.custom_url = " https://m.test/ ";
         s.proxy_mode = ProxyMode::Custom;
         // The trailing character is U+3000, the ideographic space, so trimming has to cover more
         // than ASCII white space.
         s.custom_proxy_url = "\thttp://p.test:3128\u3000";
       },
       [](AppSettings& s) {
         s.source = UpdateSource::Custom;
         s.custom_url = "https://m.test/";
         s.proxy_mode = ProxyMode::Custom;
         s.custom_proxy_url = "http://p.test:3128";
       }},
      {"custom source without url",
       [](AppSettings& s) {
         // After trimming no address is left, so the custom source cannot be used. The source goes
         // back to its default and the blanks are cleared as well. The proxy row below follows the
         // same rule.
         s.source = UpdateSource::Custom;
         s.custom_url = "  ";
       },
       [](AppSettings&) {}},
      {"custom proxy without url",
       [](AppSettings& s) {
         s.proxy_mode = ProxyMode::Custom;
         s.custom_proxy_url = " ";
       },
       [](AppSettings&) {}},
      {"a url without custom stays",
       [](AppSettings& s) {
         // The address is not needed while another source is chosen, so it is neither cleared nor
         // checked for being a real URL.
         s.source = UpdateSource::Mirror;
         s.custom_url = "x";
       },
       [](AppSettings& s) {
         s.source = UpdateSource::Mirror;
         s.custom_url = "x";
       }},
      {"skipped update kept",
       [](AppSettings& s) {
         // The platform is trimmed and put in lower case, the target and the version are only
         // trimmed, and the time is kept.
         s.skipped_morva_update = SkippedMorvaUpdate{" Windows ", " windows:1.2.3 ", " 1.2.3 ", 9};
       },
       [](AppSettings& s) {
         s.skipped_morva_update = SkippedMorvaUpdate{"windows", "windows:1.2.3", "1.2.3", 9};
       }},
      {"skipped update macos",
       [](AppSettings& s) {
         // The 7 in the target and the version 2 do not agree, and the time is zero, yet the
         // record stays: the fields are not checked against each other.
         s.skipped_morva_update = SkippedMorvaUpdate{"MACOS", "macos:7", "2", 0};
       },
       [](AppSettings& s) {
         s.skipped_morva_update = SkippedMorvaUpdate{"macos", "macos:7", "2", 0};
       }},
      {"skipped update other platform",
       [](AppSettings& s) {
         // Only windows and macos are accepted as platforms. For any other one the whole record is
         // dropped, as it is when the target or the version is blank.
         s.skipped_morva_update = SkippedMorvaUpdate{"linux", "linux:1", "1", 1};
       },
       [](AppSettings&) {}},
      {"skipped update blank target",
       [](AppSettings& s) {
         s.skipped_morva_update = SkippedMorvaUpdate{"windows", " ", "1", 1};
       },
       [](AppSettings&) {}},
      {"skipped update blank version",
       [](AppSettings& s) {
         s.skipped_morva_update = SkippedMorvaUpdate{"windows", "windows:1", "", 1};
       },
       [](AppSettings&) {}},
      {"left alone",
       [](AppSettings& s) {
         s.ask_before = false;
         s.confirm_close = false;
         s.check_on_startup = false;
         s.disable_morva_self_updates = true;
         // The blanks around the theme and skin group texts show that trimming is limited to
         // certain fields and is not applied to every string.
         s.morva_theme = " t ";
         s.morva_theme_dir = "";
         s.morva_theme_store_dir = " d ";
         s.skin_groups = {SkinGroup{" g ", " n ", {" a "}}};
       },
       [](AppSettings& s) {
         s.ask_before = false;
         s.confirm_close = false;
         s.check_on_startup = false;
         s.disable_morva_self_updates = true;
         s.morva_theme = " t ";
         s.morva_theme_dir = "";
         s.morva_theme_store_dir = " d ";
         s.skin_groups = {SkinGroup{" g ", " n ", {" a "}}};
       }},
  };
  for (const auto& c : cases) {
    AppSettings actual = AppSettings::make_default();
    c.change(actual);
    normalize_settings(actual);
    // The expected record is not normalised, so a mistake in normalize_settings cannot hide by
    // affecting both sides. Comparing whole records also catches a change to a field that the case
    // does not mention.
    AppSettings expected = AppSettings::make_default();
    c.expect(expected);
    EXPECT_EQ(actual, expected) << c.name;
  }

  struct RootCase {
    std::string given;
    std::string kept;  // empty: replaced by the default location
  };
  // A root is kept, after trimming, when it starts with a drive letter, a colon and a slash of
  // either kind, with two backslashes, or with a single forward slash. "C:" and "C:Morva" lack the
  // slash after the colon and depend on the current folder of the drive, so they are replaced.
  // Variables such as %LOCALAPPDATA% are not expanded, which makes that text a relative path.
  const RootCase roots[] = {
      {"  C:\\Apps\\Morva \t", "C:\\Apps\\Morva"},
      {"d:/apps", "d:/apps"},
      {"\\\\server\\share\\Morva", "\\\\server\\share\\Morva"},
      {"\\\\?\\C:\\Morva", "\\\\?\\C:\\Morva"},
      {"\\\\.\\device", "\\\\.\\device"},
      {" /opt/morva ", "/opt/morva"},  // a POSIX root on a POSIX host
      {"C:", ""},
      {"C:Morva", ""},
      {"Apps\\Morva", ""},
      {"./morva", ""},
      {"", ""},
      {" \u3000 ", ""},
      {"%LOCALAPPDATA%\\Programs\\Morva", ""},
  };
  for (const auto& r : roots) {
    AppSettings s = AppSettings::make_default();
    s.install_root = r.given;
    normalize_settings(s);
    // An empty kept text stands for the fallback, which works because no accepted root can be
    // empty.
    EXPECT_EQ(s.install_root, r.kept.empty() ? fallback_root : r.kept) << r.given;
  }
}

TEST(Normalize, IsIdempotent) {
  IsolatedHome home;
  AppSettings s = AppSettings::make_default();
  s.install_root = " relative ";
  s.periodic_check_interval_seconds = 5;
  s.skipped_morva_update = SkippedMorvaUpdate{" Windows", "t ", " v", 3};
  normalize_settings(s);
  // Takes the result of the first pass, in which the root, the interval and the skipped update all
  // had to change. A load normalises settings that may have been normalised before they were
  // saved, so a second pass must change nothing or values would drift from one start to the next.
  const AppSettings once = s;
  normalize_settings(s);
  EXPECT_EQ(s, once);
}

// ---- load outcomes --------------------------------------------------------

TEST_F(StoreTest, NoDataFolderGivesUnnormalisedDefaultsAndCorrupt) {
  // A value that is not accepted here leaves the store without a data folder. It is set before the
  // defaults are taken, so both sides of the comparison below see the same environment.
  home.env().set("JXO_PACKAGED_SMOKE_RUN", "not valid!");
  LogCapture capture;
  const AppSettings defaults = AppSettings::make_default();
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.settings, defaults);
  EXPECT_EQ(load.outcome.status, LoadStatus::Corrupt);
  EXPECT_EQ(load.outcome.detail, "无法定位 settings.json 数据目录");
  EXPECT_FALSE(load.outcome.unknown_source);
  EXPECT_FALSE(load.outcome.backup_available);
  EXPECT_THAT(store_lines(capture),
              ::testing::ElementsAre("[ERROR] [morva_app_manager_lib::app::settings_store] "
                                     "configuration corrupt which=settings detail=missing-data-dir"));
  // Saving fails for the same reason as loading, but reports it as an error, since there is no
  // default it could fall back on.
  EXPECT_EQ(save_settings(defaults).error().message, "no data directory");
  EXPECT_EQ(save_settings(defaults).error().kind, AppError::Kind::Internal);
}

// Two absent files are the normal first start and not damage, so the status is Ok, with no note
// and no log line.
TEST_F(StoreTest, NeitherFileGivesDefaultsSilentlyAndWritesNothing) {
  LogCapture capture;
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.settings, AppSettings::make_default());
  EXPECT_EQ(load.outcome.status, LoadStatus::Ok);
  EXPECT_FALSE(load.outcome.detail);
  EXPECT_FALSE(load.outcome.backup_available);
  EXPECT_TRUE(store_lines(capture).empty());
  // Loading must not write the defaults to disk; the file first appears with a save.
  EXPECT_TRUE(folder_listing(home.data_dir()).empty());
  EXPECT_EQ(current_settings(), load.settings);
}

TEST_F(StoreTest, OutcomeTable) {
  // The two texts differ only in their address, which is how a row tells the primary from the
  // backup.
  const std::string good = R"({"customUrl":"https://primary.test/","source":"custom"})";
  const std::string other = R"({"customUrl":"https://backup.test/","source":"custom"})";
  struct Case {
    const char* name;
    std::optional<std::string> primary, backup;
    LoadStatus status;
    std::optional<std::string> detail;
    // Given separately from the backup text, although it follows it: a damaged backup still counts
    // as available, as the "only a damaged backup" row shows.
    bool backup_available;
    std::optional<std::string> url;  // the custom url the settings came from; none for the defaults
    std::vector<std::string> log;
  };
  const std::string warn =
      "[WARN] [morva_app_manager_lib::app::settings_store] "
      "configuration recovered from backup which=settings detail=settings.json";
  const std::string error =
      "[ERROR] [morva_app_manager_lib::app::settings_store] "
      "configuration corrupt which=settings detail=unrecoverable";
  // Rows with a readable primary never look at the state of the backup: even a damaged one gives
  // Ok and no log line. The zero bytes are built with a count, because a plain C string would end
  // at the first of them. Damage to the primary leads to Recovered only when the backup can be
  // read; otherwise the defaults are used and the status is Corrupt.
  const Case cases[] = {
      {"primary only", good, std::nullopt, LoadStatus::Ok, std::nullopt, false, "https://primary.test/", {}},
      {"primary beside backup", good, other, LoadStatus::Ok, std::nullopt, true, "https://primary.test/", {}},
      {"primary beside damaged backup", good, "{", LoadStatus::Ok, std::nullopt, true, "https://primary.test/", {}},
      {"missing primary",
       std::nullopt,
       other,
       LoadStatus::Recovered,
       kRecoveredNote,
       true,
       "https://backup.test/",
       {warn}},
      {"empty primary", "", other, LoadStatus::Recovered, kRecoveredNote, true, "https://backup.test/", {warn}},
      {"null primary", "null", other, LoadStatus::Recovered, kRecoveredNote, true, "https://backup.test/", {warn}},
      {"bom primary",
       "\xEF\xBB\xBF" + good,
       other,
       LoadStatus::Recovered,
       kRecoveredNote,
       true,
       "https://backup.test/",
       {warn}},
      // A file that a power loss left padded with zero bytes is damaged, not sound.
      {"zero-padded primary",
       good + std::string(512, '\0'),
       other,
       LoadStatus::Recovered,
       kRecoveredNote,
       true,
       "https://backup.test/",
       {warn}},
      {"text after a NUL",
       good + std::string(1, '\0') + R"({"source":"auto"})",
       other,
       LoadStatus::Recovered,
       kRecoveredNote,
       true,
       "https://backup.test/",
       {warn}},
      {"askBefore null",
       R"({"askBefore":null})",
       other,
       LoadStatus::Recovered,
       kRecoveredNote,
       true,
       "https://backup.test/",
       {warn}},
      {"damaged primary alone",
       "{\"a\":",
       std::nullopt,
       LoadStatus::Corrupt,
       kCorruptNote,
       false,
       std::nullopt,
       {error}},
      {"both damaged", good + "x", "", LoadStatus::Corrupt, kCorruptNote, true, std::nullopt, {error}},
      {"only a damaged backup", std::nullopt, "[1]", LoadStatus::Corrupt, kCorruptNote, true, std::nullopt, {error}},
  };
  for (const auto& c : cases) {
    // All rows share the fixture's home, so both files of the row before must go first. Removing a
    // file that does not exist is not an error for std::filesystem::remove.
    std::filesystem::remove(settings_path());
    std::filesystem::remove(backup_path());
    if (c.primary) write_settings(*c.primary);
    if (c.backup) write_backup(*c.backup);
    // The listing and the bytes are taken after the row's files are written and before the load,
    // so any later difference comes from the load.
    const auto before = folder_listing(home.data_dir());
    const std::string primary_bytes = c.primary ? read_file(settings_path()) : "";

    LogCapture capture;
    const SettingsLoad load = load_settings();
    EXPECT_EQ(load.outcome.status, c.status) << c.name;
    EXPECT_EQ(load.outcome.detail, c.detail) << c.name;
    EXPECT_EQ(load.outcome.backup_available, c.backup_available) << c.name;
    EXPECT_FALSE(load.outcome.unknown_source) << c.name;
    // Compares the complete list, so a row with an empty list also demands that the store stays
    // silent.
    EXPECT_EQ(store_lines(capture), c.log) << c.name;
    if (c.url) {
      EXPECT_EQ(load.settings.custom_url, *c.url) << c.name;
      EXPECT_EQ(load.settings.source, UpdateSource::Custom) << c.name;
    } else {
      EXPECT_EQ(load.settings, normalised_defaults()) << c.name;
    }
    // A load never creates, repairs or deletes a file.
    EXPECT_EQ(folder_listing(home.data_dir()), before) << c.name;
    if (c.primary) {
      EXPECT_EQ(read_file(settings_path()), primary_bytes) << c.name;
    }
  }
}

// The backup is written before the primary, so the second read can only be served by the backup.
// The third finds both and must prefer the primary, which the different theme values confirm.
TEST_F(StoreTest, ReadWithBackupReportsWhichCopyServed) {
  EXPECT_EQ(read_settings_with_backup(settings_path()).second, platform::LoadSource::None);
  write_backup(R"({"morvaTheme":"b"})");
  auto [backup, from_backup] = read_settings_with_backup(settings_path());
  EXPECT_EQ(from_backup, platform::LoadSource::Backup);
  EXPECT_EQ(backup->morva_theme, "b");
  write_settings(R"({"morvaTheme":"p"})");
  auto [primary, from_primary] = read_settings_with_backup(settings_path());
  EXPECT_EQ(from_primary, platform::LoadSource::Primary);
  EXPECT_EQ(primary->morva_theme, "p");
  // Reading a single file has no fallback; a missing file simply gives no settings.
  EXPECT_FALSE(read_settings_file(home.data_dir() / "absent.json"));
}

TEST_F(StoreTest, EmptyObjectLoadsAsNormalisedDefaults) {
  write_settings("{}");
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.outcome.status, LoadStatus::Ok);
  // Together with the next line this shows that the defaults are already in normal form, so
  // normalising them changes nothing.
  EXPECT_EQ(load.settings, normalised_defaults());
  EXPECT_EQ(load.settings, AppSettings::make_default());
}

TEST_F(StoreTest, CheckFlagsDeriveFromWhatTheFileHolds) {
  struct Case {
    std::string text;
    bool auto_check, periodic_check, check_on_startup;
    uint64_t interval;
  };
  // A missing checkOnStartup or periodicCheck takes the value of autoCheck, which itself counts as
  // true when missing or null. The final autoCheck then copies periodicCheck. With autoCheck true
  // and periodicCheck false, for example, startup checking becomes true from autoCheck, and
  // autoCheck itself ends as false. Intervals go through the same clamp as in normalisation, so 59
  // gives 60 and 999999 gives 604800.
  const Case cases[] = {
      {R"({})", true, true, true, 900},
      {R"({"autoCheck":false})", false, false, false, 900},
      {R"({"periodicCheck":false})", false, false, true, 900},
      {R"({"autoCheck":true,"periodicCheck":false})", false, false, true, 900},
      {R"({"autoCheck":false,"periodicCheck":true,"checkOnStartup":true})", true, true, true, 900},
      {R"({"autoCheck":null,"periodicCheckIntervalSeconds":null})", true, true, true, 900},
      {R"({"autoCheck":false,"checkOnStartup":true,"periodicCheckIntervalSeconds":59})", false, false, true, 60},
      {R"({"periodicCheckIntervalSeconds":0})", true, true, true, 60},
      {R"({"periodicCheckIntervalSeconds":999999})", true, true, true, 604800},
      {R"({"periodicCheckIntervalSeconds":3600})", true, true, true, 3600},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    const SettingsLoad load = load_settings();
    // If a load was not Ok the values below would be defaults and tell nothing, so the test ends
    // there.
    ASSERT_EQ(load.outcome.status, LoadStatus::Ok) << c.text;
    EXPECT_EQ(load.settings.auto_check, c.auto_check) << c.text;
    EXPECT_EQ(load.settings.periodic_check, c.periodic_check) << c.text;
    EXPECT_EQ(load.settings.check_on_startup, c.check_on_startup) << c.text;
    EXPECT_EQ(load.settings.periodic_check_interval_seconds, c.interval) << c.text;
  }
}

TEST_F(StoreTest, FreeTextsAreResolvedOnLoad) {
  // Combines several odd but readable values in one file. None of them may count as damage, so the
  // status stays Ok with no note and no log line.
  write_settings(R"({"source":" Mirror ","proxyMode":"SOCKS","windowsInstallMode":"Portable",)"
                 R"("installRoot":"relative\\dir","signedOnly":false,"customProxyUrl":"http://p.test",)"
                 R"("skippedMorvaUpdate":{"platform":" Windows ","target":"windows:1","version":"1","skippedAt":4},)"
                 R"("skinGroups":[{"id":"g","name":"n"}],"futureKey":{"x":1}})");
  LogCapture capture;
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.outcome.status, LoadStatus::Ok);
  EXPECT_FALSE(load.outcome.detail);
  EXPECT_TRUE(store_lines(capture).empty());
  const AppSettings& s = load.settings;
  EXPECT_EQ(s.source, UpdateSource::Mirror);
  // An unknown proxy mode quietly becomes System, unlike an unknown source, which leaves a warning
  // and a note.
  EXPECT_EQ(s.proxy_mode, ProxyMode::System);
  EXPECT_EQ(s.windows_install_mode, "msix");
  EXPECT_EQ(s.install_root, default_install_root());
  // The file says false, but signed_only is forced back to true on each load, so editing the file
  // cannot turn it off.
  EXPECT_TRUE(s.signed_only);
  EXPECT_EQ(s.skipped_morva_update, (SkippedMorvaUpdate{"windows", "windows:1", "1", 4}));
  // The group in the file has no skinIds, which is read as an empty list.
  EXPECT_EQ(s.skin_groups, (std::vector<SkinGroup>{SkinGroup{"g", "n", {}}}));
}

TEST_F(StoreTest, UnknownSourceBecomesAutoWithWarningAndNote) {
  struct Case {
    std::string file_text;  // the JSON string literal as written
    std::string source;     // what it decodes to
    std::string note;
  };
  const Case cases[] = {
      {R"("nightly")", "nightly", "未知更新源 \"nightly\" 已归一为 auto"},
      {R"("")", "", "未知更新源 \"\" 已归一为 auto"},
      {R"(" ")", " ", "未知更新源 \" \" 已归一为 auto"},
      {R"("a\"b\\c\td\u0001")", "a\"b\\c\td\x01", "未知更新源 \"a\\\"b\\\\c\\td\\u{1}\" 已归一为 auto"},
  };
  for (const auto& c : cases) {
    write_settings(R"({"source":)" + c.file_text + "}");
    LogCapture capture;
    const SettingsLoad load = load_settings();
    EXPECT_EQ(load.outcome.status, LoadStatus::Ok) << c.file_text;
    EXPECT_EQ(load.settings.source, UpdateSource::Auto) << c.file_text;
    // Here the decoded text is expected without escapes, and the log line below carries it in the
    // same raw form; only the note is escaped.
    EXPECT_EQ(load.outcome.unknown_source, c.source) << c.file_text;
    EXPECT_EQ(load.outcome.detail, c.note) << c.file_text;
    EXPECT_EQ(store_lines(capture), std::vector<std::string>{"[WARN] [morva_app_manager_lib::app::settings_store] "
                                                             "settings contains unknown source unknown_source=" +
                                                             c.source})
        << c.file_text;
  }
}

TEST_F(StoreTest, NewerSchemaLoadsWithANoteAndIsSavedAsOne) {
  write_settings(R"({"schemaVersion":2,"morvaTheme":"dusk"})");
  LogCapture capture;
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.outcome.status, LoadStatus::Ok);
  EXPECT_EQ(load.outcome.detail, "settings.json schema_version=2 高于当前支持版本 1");
  EXPECT_TRUE(store_lines(capture).empty());
  // The version is already lowered to 1 in memory, and the theme from the newer file is kept.
  // Saving therefore writes 1, which is no longer above the supported version.
  EXPECT_EQ(load.settings.schema_version, 1u);
  EXPECT_EQ(load.settings.morva_theme, "dusk");
  ASSERT_TRUE(save_settings(load.settings));
  EXPECT_THAT(read_file(settings_path()), HasSubstr("\"schemaVersion\": 1,"));
}

TEST_F(StoreTest, NotesJoinInOrderAfterARecovery) {
  // The text after the object makes the primary unreadable, so everything reported below comes
  // from the backup.
  write_settings("{} trailing");
  write_backup(R"({"schemaVersion":3,"source":"nightly"})");
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.outcome.status, LoadStatus::Recovered);
  // The order is fixed: first the recovery, then the unknown source, then the newer schema.
  // Settings keep all of the notes, whereas the provenance store lets the schema note replace the
  // recovery note.
  EXPECT_EQ(load.outcome.detail, std::string(kRecoveredNote) + kSep + "未知更新源 \"nightly\" 已归一为 auto" + kSep +
                                     "settings.json schema_version=3 高于当前支持版本 1");
  EXPECT_EQ(load.outcome.unknown_source, "nightly");
}

TEST_F(StoreTest, CorruptLoadCarriesNoSourceOrSchemaNotes) {
  // The source and the version would each add a note in a readable file. The null in askBefore
  // makes the whole text unreadable, and with no backup the result is built from defaults, so
  // nothing from this file may be reported.
  write_settings(R"({"source":"nightly","schemaVersion":2,"askBefore":null})");
  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.outcome.status, LoadStatus::Corrupt);
  EXPECT_EQ(load.outcome.detail, kCorruptNote);
  EXPECT_FALSE(load.outcome.unknown_source);
}

// ---- save -------------------------------------------------------------------

TEST_F(StoreTest, SaveWritesAllKeysInOrderWithoutTrailingBreak) {
  ASSERT_TRUE(save_settings(AppSettings::make_default()));
  const std::string text = read_file(settings_path());
  // The file ends with the closing brace itself, not with a line break.
  EXPECT_EQ(text.back(), '}');
  const char* keys[] = {"schemaVersion",
                        "source",
                        "customUrl",
                        "autoCheck",
                        "checkOnStartup",
                        "periodicCheck",
                        "periodicCheckIntervalSeconds",
                        "askBefore",
                        "signedOnly",
                        "confirmClose",
                        "windowsInstallMode",
                        "installRoot",
                        "proxyMode",
                        "customProxyUrl",
                        "disableMorvaSelfUpdates",
                        "skippedMorvaUpdate",
                        "morvaTheme",
                        "morvaThemeDir",
                        "morvaThemeStoreDir",
                        "skinGroups"};
  // The text begins with a brace followed by a line break, so the first key is found at position
  // 1, which is already greater than this start value.
  size_t last = 0;
  for (const char* key : keys) {
    // The line break and exactly two blanks tie the match to a key of the outermost object. Since
    // each position must be greater than the last, the loop proves the order as well as the
    // presence of the keys.
    const size_t at = text.find(std::string("\n  \"") + key + "\": ");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  // One line break stands before each of the 20 keys and one before the closing brace, which makes
  // 21. An extra key or a break at the end of the file would change the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  // An optional value that is not set is written as null and not left out, so the file has the
  // same keys whatever is set.
  EXPECT_THAT(text, HasSubstr("\"skippedMorvaUpdate\": null,"));
  EXPECT_THAT(text, HasSubstr("\"skinGroups\": []\n}"));
  EXPECT_FALSE(std::filesystem::exists(backup_path()));
}

TEST_F(StoreTest, SaveKeepsTheReplacedFileAsBackupAndLoadsBack) {
  AppSettings first = AppSettings::make_default();
  first.morva_theme = "first";
  ASSERT_TRUE(save_settings(first));
  // Kept as raw bytes, because the backup has to be the replaced file itself and not a newly
  // formatted copy of its settings.
  const std::string first_bytes = read_file(settings_path());

  AppSettings second = first;
  second.morva_theme = "第二";
  second.skin_groups = {SkinGroup{"g", "组", {"a", "b"}}};
  second.skipped_morva_update = SkippedMorvaUpdate{"macos", "macos:9", "9.0", 123};
  second.signed_only = false;  // saved as given; the next load normalises
  ASSERT_TRUE(save_settings(second));
  EXPECT_EQ(read_file(backup_path()), first_bytes);
  EXPECT_THAT(read_file(settings_path()), HasSubstr("\"morvaTheme\": \"第二\""));

  const SettingsLoad load = load_settings();
  EXPECT_EQ(load.outcome.status, LoadStatus::Ok);
  EXPECT_TRUE(load.outcome.backup_available);
  // Only signed_only changes here, from false to true; the skipped update and the skin group are
  // already in normal form.
  AppSettings expected = second;
  normalize_settings(expected);
  EXPECT_EQ(load.settings, expected);

  // A damaged primary now falls back to the first save.
  write_settings("{");
  const SettingsLoad recovered = load_settings();
  EXPECT_EQ(recovered.outcome.status, LoadStatus::Recovered);
  // The backup is one save old, so the second theme is lost and the first one returns.
  EXPECT_EQ(recovered.settings.morva_theme, "first");
}

TEST_F(StoreTest, SaveFailureNamesTheWriteAndLeavesTheFile) {
  ASSERT_TRUE(save_settings(AppSettings::make_default()));
  const std::string before = read_file(settings_path());
  // A folder in the backup's place makes the replacement fail.
  write_file(backup_path() / "occupied", "x");
  // Uses a different theme, so that the bytes on disk would change if any part of the save got
  // through.
  AppSettings changed = AppSettings::make_default();
  changed.morva_theme = "never";
  auto saved = save_settings(changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, AppError::Kind::Internal);
  EXPECT_THAT(saved.error().message, ::testing::StartsWith("write settings: "));
  // The error of the operating system must be part of the message, so that the cause can be seen
  // from the text alone.
  EXPECT_THAT(saved.error().message, HasSubstr("(os error "));
  // A failed save must leave the earlier settings byte for byte as they were, so the user loses
  // only the new change.
  EXPECT_EQ(read_file(settings_path()), before);
}

}  // namespace
}  // namespace morva
