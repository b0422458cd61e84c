// Writes the fuzz targets' seed corpora (tests/fuzz/corpus/<name>/) with the
// tests' own builders: real-shaped inputs of a few kilobytes at most.
//
//   morva_fuzz_seeds <corpus folder>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "engines/theme/native/plan.hpp"
#include "engines/theme/native/records.hpp"
#include "engines/theme/native/stash.hpp"
#include "engines/theme/package/share.hpp"
#include "engines/win/msix/app_version.hpp"
#include "engines/win/msix/installed.hpp"
#include "engines/win/proxy/proxy_head.hpp"
#include "platform/shell_registrations.hpp"
#include "platform/user_env.hpp"
#include "src/app/mac/mac_records.hpp"
#include "src/app/ops/ancillary_retry.hpp"
#include "src/app/ops/operation_records.hpp"
#include "src/app/self_update/minisign.hpp"
#include "src/app/store/provenance.hpp"
#include "src/app/store/settings.hpp"
#include "src/app/theme/native_tx.hpp"
#include "src/app/win/install_tx.hpp"
#include "src/app/win/msix_policy_tx.hpp"
#include "src/app/win/perform.hpp"
#include "tests/fuzz/theme_payload_input.hpp"
#include "tests/support/config_fixtures.hpp"
#include "tests/support/minisign_signer.hpp"
#include "tests/support/native_configs.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/raw_zip.hpp"
#include "tests/support/release_listing.hpp"
#include "tests/support/skin_mirrors.hpp"
#include "tests/support/theme_packages.hpp"

namespace fs = std::filesystem;
using morva::json::Json;
using namespace morva_win_engine::testing;

namespace {

// Set once in main before the first call of seeds, which builds each target's folder under it.
fs::path root;

// The seeds of one target, replacing whatever it had.
void seeds(const std::string& target, const std::vector<std::string>& inputs) {
  const fs::path folder = root / target;
  // Clears the folder first, because the names are only numbers: going from four inputs to three
  // would otherwise leave the old seed-4 in the corpus.
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::ofstream out(folder / ("seed-" + std::to_string(i + 1)), std::ios::binary);
    // Writes by length and in binary mode, so NUL bytes and line ends reach the file as given.
    // Many seeds below depend on that.
    out.write(inputs[i].data(), static_cast<std::streamsize>(inputs[i].size()));
  }
}

// write_zip needs a file, so the archive takes a detour through the temporary folder. The name is
// fixed, which means that calls must follow one another; the file is removed once its bytes are
// read.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  const fs::path file = fs::temp_directory_path() / "morva-fuzz-seed.zip";
  write_zip(file, entries);
  const std::string bytes = file_bytes(file);
  fs::remove(file);
  return bytes;
}

// Fills fields with values a user might have chosen, among them a custom source and a custom proxy
// with their addresses, and a skin group that has a non-ASCII name and no members. Used both as a
// settings file and as the argument of a command.
morva::AppSettings sample_settings() {
  morva::AppSettings settings;
  settings.install_root = "C:\\Users\\someone\\AppData\\Local\\Programs\\Morva";
  settings.source = morva::UpdateSource::Custom;
  settings.custom_url = "https://mirror.example.org/morva/";
  settings.proxy_mode = morva::ProxyMode::Custom;
  settings.custom_proxy_url = "socks5h://127.0.0.1:1080";
  settings.skipped_morva_update = morva::SkippedMorvaUpdate{"windows", "windows:1.4.2.0", "1.4.2", 1700000000000};
  settings.morva_theme = "dusk";
  settings.skin_groups = {{"g1", "Evening", {"dusk", "night"}}, {"g2", "空", {}}};
  return settings;
}

// A text led by the byte that picks what reads it.
std::string led(int first, std::string_view rest) {
  // Builds the lead byte with the count constructor, because a lead of 0 written inside a string
  // literal would end the text there. The value has to fit one byte.
  return std::string(1, static_cast<char>(first)) + std::string(rest);
}

// What a writer of the platform layer leaves in its file.
template <class Write>
std::string written(Write write) {
  // The callback gets an empty folder and returns the path of the file it wrote in it. The bytes
  // are read before the folder is removed, so the callback must not leave the file elsewhere and
  // expect it to be cleaned up.
  const fs::path folder = fs::temp_directory_path() / "morva-fuzz-seed-files";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = write(folder);
  const std::string bytes = file_bytes(file);
  fs::remove_all(folder);
  return bytes;
}

// Has the shape of the write function that UserEnvironmentStore is given below, and writes
// straight to the target file.
morva::Expected<void, std::string> plain_write(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return {};
}

}  // namespace

// Writes one target after another. The blocks are mostly independent, but some values are built
// once and used again further down, such as manifest, package, installed, signature and configs,
// so moving a block can break a later one.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: morva_fuzz_seeds <corpus folder>\n");
    return 2;
  }
  // Has to come before the first seeds call: with an empty root the folders, and the removal of
  // their old content, would be relative to the working directory.
  root = argv[1];

  const std::string settings_file = morva::app_settings_file_text(sample_settings());
  // The written-out texts hold cases at the edge of JSON: the key a given twice, a surrogate pair,
  // text after the closing bracket, and numbers at the limits. 18446744073709551615 is the largest
  // unsigned 64-bit value, -9223372036854775808 the smallest signed one, 1e400 is too large for a
  // double and 5e-324 is the smallest double above zero.
  seeds("json", {settings_file, R"({"a":[1,-2,3.5e10,true,false,null],"b":{"c":"\u00e9\ud83d\ude00\n","d":[]},"a":0})",
                 R"([[[[{"x":[{"y":{}}]}]]]] trailing)", "\"text with \\\"quotes\\\"\"  \r\n",
                 R"({"big":18446744073709551615,"neg":-9223372036854775808,"over":1e400,"tiny":5e-324})"});

  morva::AppSettings defaults;
  defaults.install_root = "C:\\Programs\\Morva";
  // Pairs a stored file with the interface text of near-default settings. The third seed has
  // familiar keys with odd values: a source in capitals, a proxy mode with blanks around it and a
  // schema version of 7.
  seeds("settings", {settings_file, morva::app_settings_interface_text(defaults),
                     R"({"customUrl":"","autoCheck":true,"askBefore":false,"signedOnly":true,"source":"MIRROR",)"
                     R"("proxyMode":" Direct ","schemaVersion":7,"windowsInstallMode":"portable"})"});

  morva::ProvenanceStore store;
  store.managed.push_back(
      {"C:\\Programs\\Morva", morva_win_engine::pack_version("1.4.2.0"), "manager-installed-msix", 1700000000});
  store.managed.push_back(
      {"D:\\Apps\\Morva", morva_win_engine::pack_version("1.3.0.7"), "adopted-external", 1690000000});
  // The serialized store has two records of different origin. The short texts add an empty list
  // without a schema version and a record whose build is a number.
  seeds("provenance", {morva::serialize_provenance(store).value(), R"({"managed":[]})",
                       R"({"schemaVersion":1,"managed":[{"path":"x","build":1,"source":"s","adoptedAtUnix":2}]})"});

  morva::InstallTransaction journal;
  journal.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  // Puts the journal in the middle of an install, with the old folder already moved, so that the
  // paths, the policy change and the notes all have something to say.
  journal.step = morva::InstallStep::OldMoved;
  journal.install_path = "C:\\Users\\me\\AppData\\Local\\Programs\\Morva";
  journal.new_path = "C:\\Users\\me\\AppData\\Local\\Programs\\.morva-app-manager-staging\\portable-1\\payload";
  journal.backup_path = "C:\\Users\\me\\AppData\\Local\\Programs\\Morva.rollback-1";
  journal.had_previous = true;
  journal.self_update_policy = morva::SelfUpdatePolicyTransition{false, true};
  journal.started_unix = journal.updated_unix = 1700000000;
  journal.notes = {"previous recovery already marked needs-manual"};
  // The second journal is of the macos-swap kind, and its wasRunning is null, a third state beside
  // true and false.
  seeds("install_journal",
        {morva::serialize_install_transaction(journal),
         R"({"id":"x","kind":"macos-swap","step":"prepared","installPath":"i","newPath":"n","backupPath":"b",)"
         R"("hadPrevious":false,"wasRunning":null,"startedUnix":1,"updatedUnix":2})"});
  // The second text differs from the serialized one in its schema version, in the lower case of
  // its package name and in a start time of 0.
  seeds("msix_policy_journal", {morva::serialize_msix_policy_journal({1,
                                                                      "0f8fad5b-d9cb-469f-a165-70867728950e",
                                                                      "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t",
                                                                      {false, true},
                                                                      1700000000}),
                                R"({"schemaVersion":2,"id":"x","targetPackageFullName":"tavren.morva_1","transition":)"
                                R"({"previousDisabled":true,"requestedDisabled":false},"startedUnix":0})"});

  // Used twice: as an argument value in the args seeds and as a whole answer in the
  // package_listing seeds.
  morva_win_engine::InstalledWindowsMorva installed{"C:\\Programs\\Morva",        "1.4.2.0", "x64", "msix",
                                                    "Tavren.Morva_m7r2kq0vx9h3t", 1700000000};
  // The second text gives each argument an unexpected type or size: 4294967295 is the largest
  // unsigned 32-bit value, 18446744073709551615 the largest 64-bit one, the path is null and the
  // version is a number. The third passes a whole object where the first has a boolean.
  seeds("args", {R"({"a":"text","b":true,"path":"C:\\Programs\\Morva","expectedVersion":"1.4.2.0"})",
                 R"({"a":4294967295,"b":18446744073709551615,"path":null,"expectedVersion":1.5})",
                 morva::json::compact(Json{{"a", "one"}, {"b", morva::json::to_json(installed)}})});

  // 64 characters is the length of a SHA-256 digest in hex; the letter itself does not matter.
  const std::string digest(64, 'a');
  // Covers both separators that sha256sum writes, two spaces and a space with an asterisk, and a
  // name with folders in it. The second text adds a comment line, a blank line, a digest in
  // capitals and a CRLF line end.
  seeds("checksums", {digest + "  Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t.msix\n" + std::string(64, '0') +
                          " *windows/arm64/Tavren.Morva_1.4.2.0_arm64__m7r2kq0vx9h3t.msix\n",
                      "# checksums\n\n" + std::string(64, 'F') + "  notes.txt\r\n"});

  // The first manifest has just a version and a package name. The second adds entries per
  // architecture, whose keys vary in case and naming (ARM64, amd64), and an etag that contains
  // escaped quotes.
  seeds(
      "manifest",
      {R"({"schemaVersion":2,"sources":{"windows":{"version":"1.4.2.0","packageMoniker":"Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t"}}})",
       R"({"schemaVersion":2,"morvaVersion":"1.4.2","sources":{"windows":{"version":"1.4.2.0",)"
       R"("packageMoniker":"Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t","architecture":"x64","contentLength":400000000,)"
       R"("etag":"\"top\"","architectures":{"ARM64":{"version":"1.4.2.0","packageMoniker":)"
       R"("Tavren.Morva_1.4.2.0_arm64__m7r2kq0vx9h3t","downloadable":false},"amd64":{"contentLength":390000000}}}}})"});

  // One key pair serves two targets: its signature goes into the update feed here and into the
  // minisign seeds below, next to the public key that belongs to it.
  const morva::testing::MinisignKeyPair pair = morva::testing::MinisignKeyPair::generate();
  const std::string signature = pair.sign_base64("package bytes");
  // The first feed has one https and one http download, both with the same signature. The second
  // has a version with a pre-release and a build part, null notes and no platforms.
  seeds("update_feed",
        {morva::json::pretty(
             Json{{"version", "0.5.4"},
                  {"notes", "Fixes."},
                  {"platforms",
                   {{"windows-x86_64", {{"url", "https://example.org/setup.exe"}, {"signature", signature}}},
                    {"windows-aarch64", {{"url", "http://example.org/arm.exe"}, {"signature", signature}}}}}}),
         R"({"version":"1.0.0-rc.1+build.5","notes":null,"platforms":{}})"});

  // Gives the key in its file form and its setting form, and signatures in the default form, in
  // the legacy form with a trusted comment of its own, and as base64.
  seeds("minisign",
        {pair.public_key_file(), pair.public_key_setting(), pair.sign("package bytes"),
         pair.sign("package bytes", "timestamp:1\tfile:x", morva::testing::MinisignKeyPair::Form::Legacy), signature});

  // Kept in a variable because the zip_reader packages below contain the same manifest.
  const std::string manifest = appx_manifest(morva_identity() + R"( ResourceId="neutral")",
                                             R"(
  <Dependencies>
    <PackageDependency Name="Microsoft.VCLibs.140.00.UWPDesktop" Publisher="CN=Microsoft" MinVersion="14.0.30704.0" />
  </Dependencies>
  <Applications><Application Id="App" Executable="Morva.exe" /></Applications>)");
  seeds("appx_manifest", {manifest, manifest_with_executable(morva_identity("1.0.0.0", "arm64"), "app\\Morva.exe")});

  const std::string package = package_json("tavren-morva-electron", "1.4.2");
  Asar plain = Asar::with_package_json(package);
  // Switches the same content to the second header layout, so that the asar seeds hold one archive
  // of each. The other two are a bare package.json and a bare version, which are no archives at
  // all.
  plain.pickled = false;
  seeds("asar", {Asar::with_package_json(package).bytes(), plain.bytes(), package, "1.4.2.0"});

  // A manifest with many fields filled, several of them on purpose in an untidy form: blanks
  // around the name and a colour, numbers among the strings and tags, a backslash in an asset path
  // and a preview path that starts with a drive letter.
  Json theme = {{"schemaVersion", 2},
                {"id", "ocean"},
                {"name", " Ocean 深海 "},
                {"colors", {{"accent", " #0af "}, {"ink", "rgba(1, 2, 3, 0.5)"}, {"name", "red"}}},
                {"strings", {{"title", "Deep"}, {"count", 3}}},
                {"chrome", true},
                {"assets", {{"bg", "img/a.png"}, {"photo", "img\\b.JPG"}}},
                {"motionAssets", {{"intro-video", "v.mp4"}}},
                {"author", {{"name", "someone"}}},
                {"appearance", "dual"},
                {"tags", {"calm", "Blue", 3}},
                {"previews", {"p.webp", "empty.png", "dir.png", "C:p.webp"}},
                {"morvaTheme", {{"appearanceTheme", "dark"}}}};
  // Starts the theme section with what both variants share. The loop below adds dark and light,
  // and the order of use matters: the section is validated and copied only after that.
  Json section = {{"appearanceTheme", "system"}, {"codeThemeIds", {{"dark", "Dark-Plus_2.0"}, {"light", "light"}}}};
  for (const char* variant : {"dark", "light"}) {
    // Turns the name into a flag once; the font, ink, window and surface values below depend on
    // it. The light variant has a null code font, so both a name and a null are in the seeds.
    const bool dark = std::string_view(variant) == "dark";
    section[variant] = {
        {"accent", "#a1B2c3"},
        {"contrast", 60},
        {"fonts", {{"code", dark ? Json("等宽 Mono") : Json(nullptr)}, {"ui", " Sans "}}},
        {"ink", dark ? "#EEEEEE" : "#6F796F"},
        {"opaqueWindows", dark},
        {"semanticColors", {{"diffAdded", "#00ff00"}, {"diffRemoved", "#FF0000"}, {"skill", "#123456"}}},
        {"surface", dark ? "#101010" : "#FFFFFF"}};
  }
  // A copy, so that theme stays intact for its own seed. The additions are a colour key with a
  // capital letter and an asset path that climbs out of the theme folder.
  Json broken = theme;
  broken["colors"]["Bad"] = "#fff";
  broken["assets"]["up"] = "../x.png";
  // Besides the full and the altered manifest, the short texts cover a schema version written as
  // 2.0, an id with blanks and capitals, an id given twice, a null where others have true, and a
  // blank after the end.
  seeds("theme_manifest", {morva::json::pretty(theme), morva::json::compact(broken), R"({"schemaVersion":2,"id":"a"})",
                           R"({"schemaVersion":2.0,"id":" Ocean ","css":"./x.css"})",
                           R"({"schemaVersion":2,"id":"a","id":"b","chrome":null,"css":"theme.css","assets":{}} )"});
  // The section has to pass here, because value() takes success for granted. The limit of 4.5
  // makes the light ink a close case: by the WCAG formula #6F796F on white has a contrast of about
  // 4.53. Changing these colours can make the seed program fail at this line.
  const auto valid = morva_theme_engine::validate_morva_theme_section(section, 4.5, true).value();
  const auto shares = morva_theme_engine::share_strings_for_variants(valid).value();
  // Copied after the valid section has been used, then altered in three places that have nothing
  // to do with one another.
  Json faulty = section;
  // One step lighter in green than the valid ink. Its contrast on white is about 4.48 by the WCAG
  // formula, just under the 4.5 asked for above.
  faulty["light"]["ink"] = "#6F7A6F";
  faulty["dark"]["contrast"] = 101;
  faulty["codeThemeIds"].erase("light");
  // Feeds both JSON and finished share strings to one target. The second share string has a blank
  // before it and a line feed after it, as text from a clipboard may have, and the last seed has
  // the prefix with an empty object behind it.
  seeds("share_string", {morva::json::compact(section), morva::json::pretty(faulty), shares.first,
                         " " + shares.second + "\n", "MORVA-THEME-V1:{}"});

  using morva::fuzz::ThemePayloadInput;
  using morva::fuzz::write_theme_payload_input;
  // The first payload puts text that looks like a template token, __VYT_STAMP_JSON__ and
  // __VYT_CSS_JSON__, inside the style and the markup, along with quotes, a tab and a line feed.
  // The second has no markup at all and the third an empty one, which are different inputs. The
  // third also has control bytes, the byte 0xff, which is never valid in UTF-8, and entry names of
  // a single letter.
  seeds("theme_payload",
        {write_theme_payload_input(
             ThemePayloadInput{"tide",
                               ":root.morva-theme-studio { --vyt-intro-duration: 2s; }\n/* __VYT_STAMP_JSON__ */ "
                               "a::before{content:\"\\\"\"}",
                               "<div data-vyt-layer=\"overlay\"><b data-vyt-text=\"motto\">__VYT_CSS_JSON__</b></div>",
                               "Tide",
                               "潮汐 — a theme",
                               {{"caccent", "#0af"},
                                {"smotto", "one\ntwo\tthree \"q\""},
                                {"aart", "PNG bytes"},
                                {"alogo", "L"},
                                {"mintro-video", "WEBM"}}}),
         write_theme_payload_input(ThemePayloadInput{"x", "", std::nullopt, "", "", {}}),
         write_theme_payload_input(ThemePayloadInput{
             "Bad Id", "a{}\x01\x7f\xff", "", "n", "d", {{"s", ""}, {"a-bad", "x"}, {"c", "rgb(1, 2, 3)"}}})});

  using morva::testing::crlf;
  using morva::testing::kUserConfig;
  // Runs the real plan on the sample user config, so the seed led by 3 is a config with the theme
  // already in it. A config that the plan refuses would stop the program at value().
  const std::string themed =
      morva_theme_engine::apply_native_plan(
          kUserConfig, morva_theme_engine::native_plan_from_theme(morva::testing::sample_section()))
          .value();
  // The lead bytes run from 0 to 3. The seed led by 2 joins a config and a JSON text with a NUL
  // byte, added as a std::string because a NUL inside a literal would cut the text off. The one
  // led by 3 has a further byte before its config. The malformed seed has a table header inside a
  // multi-line string, where it is plain text, followed by headers that are cut off or have no
  // proper name.
  seeds("native_toml", {led(0, kUserConfig), led(1, crlf(kUserConfig)),
                        led(2, "model = 1\n\n[desktop.appearanceDarkChromeTheme]\nink = 1\n" + std::string(1, '\0') +
                                   R"({"appearanceTheme":"dark","darkChrome":{"accent":"#000000","fonts":{"ui":"A"}},)"
                                   R"("lightChrome":null,"darkCodeId":7})"),
                        led(3, "\x9c" + themed), led(0, "notes = '''\n[x]\n'''\n[\n[.]\n[..]\n[!]\n"),
                        led(1, "appearanceTheme = \"dark\"\r\n\r\n[features]\r\nx = 1\r\n")});

  // A journal with its optional details filled in, including an error text that mixes ASCII and
  // Chinese, so the serialized seed has multi-byte characters.
  const morva_theme_engine::Journal theme_journal{1,
                                                  "4242-17-0",
                                                  "apply",
                                                  "dusk",
                                                  morva_theme_engine::TxPhase::ConfigCommitted,
                                                  "unix:1700000000",
                                                  true,
                                                  "old",
                                                  std::string(64, 'a'),
                                                  std::string(64, 'b'),
                                                  "update engine error: native theme: 提交校验失败"};
  // Fills two units and leaves the others as they are by default, so the backup text holds both
  // present and absent parts. The first unit keeps a trailing comment that belongs to the user's
  // own line.
  morva_theme_engine::NativeUnits units;
  units[0] = "appearanceTheme = \"dark\" # mine";
  units[3] = "[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"";
  // Lead byte 0 goes with journals and 1 with backups. Each kind has a serialized text and a
  // handwritten one; the handwritten journal has an extra key, and the handwritten backup has an
  // empty section and a null theme.
  seeds("theme_tx_records",
        {led(0, morva::serialize_theme_journal(theme_journal)),
         led(0, R"({"formatVersion":1,"txId":"t","operation":"off_full","phase":"rolling_back","startedAt":"unix:0",)"
                R"("wasMorvaRunning":false,"preimageSha256":"p","extra":[1]})"),
         led(1, morva_theme_engine::native_backup_text(
                    morva_theme_engine::native_backup_from_units(units, "unix:1700000000", std::string(64, 'c')))),
         led(1,
             R"({"saved_at":"unix:1","sections":{"desktop.appearanceLightChromeTheme":""},"appearance_theme":null})")});

  // Sets three of the settings and leaves the rest unset, so that a stash with gaps is written.
  morva_theme_engine::TryOnStash stash{"unix:1700000000", "dusk", {}};
  stash.settings.appearance_theme = morva::json::Json("dark");
  stash.settings.dark_chrome = morva::json::Json{{"accent", "#112233"}, {"fonts", {{"code", "Fira Code"}}}};
  stash.settings.light_code_id = morva::json::Json("一");
  // After the serialized stash come the same kind of data as an array by position, unknown and
  // nested extra keys, a setting given twice, and an empty object behind a UTF-8 byte order mark.
  seeds("tryon_stash", {morva_theme_engine::tryon_stash_text(stash).value(), R"(["unix:0","d",["light",null,{},[],7]])",
                        R"({"settings":{"darkCodeId":1.5,"x":null},"themeId":"","savedAt":"","more":{"a":[true]}})",
                        R"({"savedAt":"a","themeId":"d","settings":{"appearanceTheme":"x","appearanceTheme":"y"}})",
                        "\xEF\xBB\xBF{}"});

  // Names in the forms a Windows path can take: relative with slashes, with a drive letter and a
  // dot segment, with the long path prefix, as a network share, and with a segment that steps back
  // up.
  seeds("zip_names", {"AppxManifest.xml", "VFS/ProgramFilesX64/Morva/resources/app.asar", "C:\\Morva\\.\\a.txt",
                      "\\\\?\\C:\\x\\y", "\\\\server\\share\\z", "a/../b"});

  // Needs package and manifest from above. The two archives below have this same asar at different
  // depths.
  const std::string asar = Asar::with_package_json(package).bytes();
  // The first archive has the asar directly under resources, the second under
  // VFS/ProgramFilesX64/Morva, together with an entry for a folder and a larger file of 2000
  // bytes.
  seeds("zip_reader", {zip_bytes({{"AppxManifest.xml", manifest}, {"resources/app.asar", asar}}),
                       zip_bytes({{"AppxManifest.xml", manifest},
                                  {"VFS/ProgramFilesX64/Morva/resources/app.asar", asar},
                                  {"folder/", ""},
                                  {"folder/notes.txt", std::string(2000, 'n')}})});

  // Names a preview and a logo, and the second theme_import archive has entries at exactly these
  // paths. Renaming one side alone would leave the manifest pointing at nothing.
  const std::string ocean = morva::testing::theme_manifest(
      "ocean-dark", Json{{"previews", {"img/cover.png"}}, {"assets", {{"logo", "img/logo.png"}}}});
  // The first archive is the smallest theme, with an empty style sheet. The second adds a folder
  // entry, the images and a name that contains a step back up.
  seeds("theme_import", {zip_bytes({{"theme.json", morva::testing::theme_manifest("ocean-dark")}, {"theme.css", ""}}),
                         zip_bytes({{"theme.json", ocean},
                                    {"theme.css", ":root{--vyt-bg:#001122}"},
                                    {"img/", ""},
                                    {"img/cover.png", "PNG"},
                                    {"img/logo.png", "PNG"},
                                    {"a/../b.css", "b"}})});

  const std::string skin_digest(64, 'c');
  // The entries of the first catalog go from complete to bare. One has a pack path with a dot and
  // a doubled slash, one has a digest of 63 characters, one short of the full length, and an empty
  // path. The later seeds are a path outside the catalog, a boolean in place of a version, a
  // repeated id, and two plain strings that are no documents.
  seeds("theme_catalog",
        {morva::testing::catalog_document(
             {morva::testing::catalog_entry("ocean-dark", skin_digest, "skins/ocean-dark/ocean-dark.morvaskin",
                                            Json{{"description", "Deep blue"},
                                                 {"author", "Tavi"},
                                                 {"appearance", "dark"},
                                                 {"license", "MIT"},
                                                 {"tags", {"blue", "night"}},
                                                 {"morvaVerified", "26.1.3"},
                                                 {"bytes", 20480},
                                                 {"category", "cool"}}),
              morva::testing::catalog_entry("Dusk", skin_digest, "./skins//dusk.morvaskin"),
              morva::testing::catalog_entry("a9", std::string(63, 'c'), ""),
              Json{{"id", "bare"}, {"pack", "bare.morvaskin"}, {"sha256", skin_digest}, {"extra", 1}}}),
         R"({"skins":[{"id":"x","pack":"../x","sha256":"0"},{"id":"y","morvaVerified":true}],"version":2})",
         R"({"skins":[{"id":"a","id":"b"}]} )", "skins/ocean/preview.webp", "https://evil.test/x.morvaskin"});

  const std::vector<std::string> urls = {"https://mirror.example.org:8443/morva/latest/?q=1#top",
                                         "http://user:pw@127.1/x",
                                         "https://[::ffff:192.168.1.1]/",
                                         "https://bücher.de/",
                                         "socks5h://localhost:1080",
                                         "file:///C:/x"};
  seeds("url", urls);
  seeds("url_guard", urls);
  // A list of its own, since a proxy address is mostly host and port: one with a port, one
  // without, and one with a user name, a port and a closing slash.
  seeds("proxy_url", {"http://127.0.0.1:8080", "socks5://proxy.example.org", "https://user@proxy:3128/"});

  // The second answer has a null, a number and an array where the first has strings.
  seeds("authenticode",
        {morva::json::compact(Json{{"status", "Valid"},
                                   {"statusMessage", "Signature verified."},
                                   {"subject", "CN=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"},
                                   {"issuer", "CN=Microsoft Marketplace CA G 027, O=Microsoft Corporation"},
                                   {"thumbprint", "A1B2"}}),
         R"({"status":null,"statusMessage":5,"subject":["x"]})"});

  // A single answer with all fields in place. allowAllTrustedApps is the number 1 while the other
  // switches are booleans, and the failed msixDeploymentOk comes with a message that carries an
  // HRESULT.
  seeds("capability",
        {morva::json::pretty(Json{{"languageMode", "FullLanguage"},
                                  {"addAppxPackage", true},
                                  {"appxSvcExists", true},
                                  {"appxSvcStatus", "Running"},
                                  {"appxSvcStartType", "Manual"},
                                  {"appInstallerInstalled", true},
                                  {"appInstallerVersion", "1.21.3482.0"},
                                  {"allowAllTrustedApps", 1},
                                  {"allowAllTrustedAppsSource", "HKLM:\\SOFTWARE\\Policies"},
                                  {"meteredKnown", true},
                                  {"metered", false},
                                  {"networkCostType", "Unrestricted"},
                                  {"msixDeploymentKnown", true},
                                  {"msixDeploymentOk", false},
                                  {"msixDeploymentError", "Class not registered (HRESULT=0x80040154)"}})});

  // The second listing leaves fields out and has a null architecture, unlike the serialized record
  // before it.
  seeds("package_listing", {morva::json::compact(morva::json::to_json(installed)),
                            R"({"path":"C:\\x","version":"1.0.0.0","source":"portable","arch":null})"});

  // Holds answers of several shapes: a result with a message, one that recommends a fallback, a
  // started process with a negative exit code, and a report that nothing is active. The last seed
  // has the same four values as the first, but as an array in field order.
  seeds("deployment", {R"({"success":true,"message":"Remove-AppxPackage succeeded","rawError":null,"notes":["n"]})",
                       R"({"success":false,"message":"m","fallbackRecommended":true})",
                       R"({"started":true,"exitCode":-1073741510,"error":""})",
                       R"({"active":false,"message":"No conflicting SYSTEM Windows Update deployment"})",
                       R"([true,"Remove-AppxPackage succeeded",null,["n"]])"});

  {
    using namespace morva::testing;
    // The block keeps its using directive to itself. Another testing namespace is already open for
    // the whole file, and a name found in both would be ambiguous.
    const std::string web = "https://code.test";
    Json release = msix_release(web, kMirrorTag);
    // Appends a checksum list to the ready-made release, as an asset without a digest, before the
    // release is turned into text.
    release["assets"].push_back(
        asset_json("SHA256SUMS-windows.txt", asset_url(web, kMirrorTag, "SHA256SUMS-windows.txt"), 90, std::nullopt));
    // Gives a whole page, a single release, an empty page, and a release without assets whose tag
    // has leading zeros in its number.
    seeds("github_releases", {release_page(web, 1, 3).dump(), release.dump(), "[]",
                              release_json("morva-app-007.1", Json::array(), true, true).dump()});
  }
  // The payload is JSON inside a JSON string, so its quotes are escaped once more. The second
  // message is built from parts for this reason; with the outer string decoded, its payload reads
  // {"settings":{"customUrl":""}}. In the third message the payload is null and not a string.
  seeds("bridge", {R"({"kind":"invoke","name":"get_settings","callback":1,"error":2,"payload":"{}"})",
                   R"({"kind":"invoke","name":"save_settings","callback":3,"error":4,"payload":")" +
                       std::string("{\\\"settings\\\":{\\\"customUrl\\\":\\\"\\\"}}") + R"("})",
                   R"({"kind":"op","name":"window:close","callback":5,"error":6,"payload":null})"});

  // The first byte picks the rule of the macOS engine that reads the rest.
  const auto tool = [](int rule, std::string output) { return std::string(1, static_cast<char>(rule)) + output; };
  // The lead bytes go from 0 to 7, and the two outputs that report a failure have the top bit set
  // as well, as 0x80 and 0x84. The last seed holds a link path and its target around a NUL byte,
  // so its length of 50 is given by hand: 37 characters, the NUL and 12 more. Changing the text
  // means changing that number.
  seeds("mac_tool_output",
        {tool(0, "  26.5 \n"), tool(0x80, "Print: Entry, \":CFBundleVersion\", Does Not Exist\n"), tool(1, " +3575\n"),
         tool(1, "26.602"), tool(2, "x86_64 arm64\n"),
         tool(3,
              "Executable=/A/Morva.app/Contents/MacOS/Morva\r\n"
              "TeamIdentifier=7Q2KX9ZR4M\r\nSealed Resources version=2\n"),
         tool(0x84, "/tmp/Morva.app: rejected\n"), tool(5, "14.6.1\n"), tool(6, "/Applications/Morva (Beta).app"),
         tool(7, std::string("Morva.app/Contents/Frameworks/Current\0../Resources", 50))});
  using morva::testing::raw_zip_bytes;
  using morva::testing::RawZipEntry;
  // The first archive has a folder, a file and a symbolic link to A, told apart by their modes. In
  // the second the given size is 10 while the data has 11 bytes. The third has a name that leads
  // out of the folder, and the fourth comes from the ordinary zip writer.
  seeds("mac_zip_check",
        {raw_zip_bytes({{"Morva.app/", "", {}, morva::testing::kFolderMode},
                        {"Morva.app/Contents/Info.plist", "<plist/>", {}, 0100644},
                        {"Morva.app/Contents/Frameworks/Current", "A", {}, morva::testing::kLinkMode}}),
         raw_zip_bytes({{"Morva.app/a", "0123456789A", 10, 0100644}}), raw_zip_bytes({{"../evil", "x", {}, 0100644}}),
         zip_bytes({{"Morva.app/Contents/MacOS/Morva", std::string(300, 'm')}})});
  // The first byte is the KiB of header lines before the rest.
  const std::string host = "lang.example.test";
  // Compares a proper request with close relatives: a bare line feed after the request line,
  // ideographic spaces in place of ASCII ones, and an absolute address instead of CONNECT. The
  // seeds with 15 and 16 KiB of filler also differ in their end, as the second lacks the closing
  // blank line. The last seed is a reply where a request belongs.
  seeds("proxy_head",
        {led(0, "GET /proxy.pac HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), led(0, "GET /proxy.pac HTTP/1.1\n\r\n\r\n"),
         led(0, "CONNECT " + host + ":443 HTTP/1.1\r\nHost: " + host + ":443\r\n\r\n"),
         led(0, "CONNECT\u3000" + host + ":443\u3000HTTP/1.1\r\n\r\n"),
         led(0, "GET http://" + host + "/ HTTP/1.1\r\nHost: " + host + "\r\n\r\n"),
         led(15, "GET /proxy.pac HTTP/1.1\r\nX: b\r\n\r\n"), led(16, "GET /proxy.pac HTTP/1.1\r\nX: b"),
         led(0, std::string(morva_win_engine::kProxyForbiddenReply))});

  // The first byte is curl's exit code.
  const std::vector<std::string> curl_errors = {
      led(35, "curl: (35) schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)\n"),
      led(6, "curl: (6) Could not resolve host: mirror.example.org\n"),
      led(2, "curl: option --no-progress-meter: is unknown\ncurl: try 'curl --help' for more information\n"),
      led(22, "curl: (22) The requested URL returned error: 404\r\n"),
      led(28, "curl: (28) Operation timed out after 60000 milliseconds with 0 bytes received exit=7"),
      led(23, "curl: (23) Failure writing output to destination, passed 16384 returned 0 \xff\xfe")};
  // Most texts repeat the code of their lead byte, as curl does. The usage error led by 2 has no
  // number in it, the one led by 28 ends in a misleading exit=7, and the last ends in bytes that
  // are not valid UTF-8. Both targets get the same list.
  seeds("curl_stderr", curl_errors);
  seeds("curl_runs", curl_errors);

  // The first byte picks the script: health check, framework precheck,
  // registered full name, app entry, install folder.
  const Json health = {{"packageRegistered", true},
                       {"statusOk", true},
                       {"status", "Ok"},
                       {"aumidResolved", true},
                       {"missingDependencies", " Microsoft.VCLibs.140.00 not installed , ,"},
                       {"activationOk", false},
                       {"failureKind", "immediate-exit"},
                       {"activationDetail", "exited within 3 s"}};
  // The lead bytes 0 to 4 follow the order of scripts named above. Each script has a usual answer
  // and, but for the app entry, an unusual one as well: a bare array, an empty list of missing
  // frameworks, null for a name, or a word in place of a folder. The dependency text in the health
  // answer has empty items between its commas.
  seeds("powershell_answers",
        {led(0, morva::json::compact(health)), led(0, R"([true,true,true])"),
         led(1, R"({"missing":"Microsoft.VCLibs.140.00.UWPDesktop (x64) >= 14.0.30704.0, Microsoft.UI.Xaml.2.8"})"),
         led(1, R"({"missing":""})"), led(2, "\"Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t\"\r\n"), led(2, "null"),
         led(3, morva::json::compact(Json{{"packageFamilyName", "tavren.morva_m7r2kq0vx9h3t"}, {"appId", " App "}})),
         led(4, "C:\\Program Files\\WindowsApps\\Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t\r\n"),
         led(4, "\\\\?\\C:\\Users\\me\\AppData\\Local\\Programs\\Morva\\"), led(4, "no-location")});

  // This record and the two after it are all sent under the key expected in the command_args
  // seeds, so one key stands for three different sets of fields.
  morva::WinPerformExpectation perform{"1.4.1.0", "1.4.2.0", "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t",
                                       "msix-sideload"};
  // Has no value in its second field, which puts an absent optional into the serialized text.
  morva::HistoricalWinExpectation historical{"C:\\Programs\\Morva", std::nullopt, "manager-installed-msix"};
  morva::MacPerformResumeExpectation mac{3575, 3602, "/Applications/Morva.app", "26.5", "build 3602"};
  morva::AncillaryRetryRequest ancillary{
      {std::string(morva::ancillary_action::kRecordProvenance), std::string(morva::ancillary_action::kPurgeUserData)},
      "C:\\Programs\\Morva",
      true};
  // Each seed is the argument object of a command. confirm is true in one and null in another, and
  // the last seed gives an expectation as an array by position, starting with null, next to the
  // object forms before it.
  seeds("command_args",
        {morva::json::compact(Json{{"payload",
                                    {{"kind", "render"},
                                     {"message", "Cannot read properties of undefined"},
                                     {"stack", "at App (index.js:1:2)"},
                                     {"componentStack", nullptr}}}}),
         R"({"mode":"compact","width":420.5,"height":null})",
         morva::json::compact(Json{{"settings", morva::json::to_json(sample_settings())}}),
         R"({"kind":"install","token":"t"})", R"({"resumeKind":"perform","kind":"update"})",
         morva::json::compact(Json{{"expected", morva::json::to_json(perform)}, {"confirm", true}}),
         morva::json::compact(Json{{"expected", morva::json::to_json(historical)}}),
         morva::json::compact(Json{{"expected", morva::json::to_json(mac)}}),
         morva::json::compact(Json{{"request", morva::json::to_json(ancillary)}, {"confirm", nullptr}}),
         R"({"expected":[null,"1.4.2.0","Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t","portable-fallback"]})"});

  // Percent escapes are the point of the later paths: %61 decodes to a, so /%61ssets is /assets;
  // %ff is not valid UTF-8 by itself; %2 is cut off after one digit; and %2F is a slash that only
  // appears after decoding.
  seeds("asset_path", {"/", "/index.html", "/docs/", "/about", "/assets/app-1.js", "/%61ssets/style.css",
                       "/missing/page/", "/%ff%fe%2", "assets%2Flogo.png"});

  // Each seed is a list of addresses split at line ends. They cover an empty host, localhost and a
  // remote host, an extension in capitals, escaped UTF-8, an escape that is cut off, an escaped
  // NUL and an empty list.
  seeds("dropped_files", {"file:///home/someone/Skins/Aurora.morvaskin",
                          "file:///tmp/a%20b/%E7%9A%AE%E8%82%A4.MORVASKIN\nfile://localhost/srv/skins/dusk.morvaskin",
                          "file://nas.local/share/x.morvaskin\nhttps://example.org/y.morvaskin\nfile:///ok.morvaskin",
                          "file:///bad%2", "file:///with%00nul\nfile:///a/../b\r\n", ""});

  // The first byte is the KiB of earlier lines before the rest.
  const std::string log_lines =
      "[INFO] [morva_app_manager_lib::app::logging] [logging.cpp:10] file logging started\n"
      "[WARN] [morva_win_engine::download] [download.cpp:171] Windows curl does not support --no-progress-meter\n"
      "[ERROR] [morva_app_manager_lib::app::win_update] [perform.cpp:88] install failed\r\n"
      "[DEBUG] [x] [y.cpp:1] no line feed at the end";
  // The lead values 15, 16 and 17 put the text at different distances from the start. The seed led
  // by 15 begins with two bytes of a three-byte UTF-8 character, as if a cut had gone through it,
  // and the one led by 17 has nothing after the earlier lines.
  seeds("log_tail", {led(0, log_lines), led(16, log_lines), led(15, "\xe2\x82" + log_lines), led(17, "")});

  using morva::platform::ShellRegistrationRoot;
  seeds("platform_files",
        {written([](const fs::path& folder) {
           // Uses plain_write as the store's writer, so the seed is exactly the text the store
           // produces.
           const morva::platform::UserEnvironmentStore store{folder / "user-environment.json", plain_write};
           // Both variables go into the same file, one call after the other, so the second call
           // works on a file that already exists.
           MUST(morva::platform::set_user_environment_variable(store, "MORVA_SPARKLE_ENABLED", "false"));
           MUST(morva::platform::set_user_environment_variable(store, "PATH_EXTRA", "C:\\Tools;D:\\空"));
           return store.file;
         }),
         written([](const fs::path& folder) {
           const morva::platform::UninstallEntry entry{"Morva",
                                                       "1.4.2",
                                                       "Tavren",
                                                       "C:\\Programs\\Morva",
                                                       "C:\\Programs\\Morva\\Morva.exe,0",
                                                       "\"C:\\Programs\\Morva App Manager.exe\" --uninstall",
                                                       "\"C:\\Programs\\Morva App Manager.exe\" --uninstall --quiet",
                                                       1,
                                                       1,
                                                       409600};
           // The writer gets only the root folder and the key. The path returned below repeats the
           // layout Uninstall/<key>.json and has to change with it.
           MUST(morva::platform::write_uninstall_entry(ShellRegistrationRoot{folder}, "Morva", entry));
           return folder / "Uninstall" / "Morva.json";
         }),
         written([](const fs::path& folder) {
           const fs::path file = folder / "Morva.lnk";
           MUST(morva::platform::write_shortcut(
               file, {"C:\\Programs\\Morva\\Morva.exe", "C:\\Programs\\Morva", "C:\\Programs\\Morva\\Morva.exe,0"}));
           return file;
         }),
         R"({"MORVA_SPARKLE_ENABLED":1,"targetPath":"a","workingDirectory":"b","iconLocation":"c"})"});

  // The DevTools endpoint: HTTP answers (the first byte is the KiB of header
  // filler), its target list and the session's messages.
  const std::string target_list =
      R"([{"description":"","devtoolsFrontendUrl":"/devtools/inspector.html?ws=127.0.0.1:9345/devtools/page/A1",)"
      R"("id":"A1","title":"Morva","type":"page","url":"app://-/index.html",)"
      R"("webSocketDebuggerUrl":"ws://127.0.0.1:9345/devtools/page/A1"},)"
      R"({"id":"B2","title":"","type":"page","url":"app://-/index.html?initialRoute=%2Favatar-overlay%2Fmain",)"
      R"("webSocketDebuggerUrl":"ws://localhost:9345/devtools/page/B2"},)"
      R"({"id":"C3","type":"iframe","url":"app://-/frame.html","webSocketDebuggerUrl":"ws://[::1]:9345/x"},)"
      R"({"id":"D4","type":"page","url":"devtools://devtools/bundled/inspector.html"}])";
  // The length of the target list is computed, so that answer stays complete when the list is
  // edited. The others try the limits: 63 and 64 KiB of filler, two Content-Length headers that
  // disagree, a length of 8388609, which is 8 MiB plus one byte, and a promise of 10 bytes with
  // only 3 sent.
  seeds("cdp_http", {led(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"),
                     led(0, "HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                                std::to_string(target_list.size()) + "\r\n\r\n" + target_list),
                     led(63, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"),
                     led(64, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"),
                     led(0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"),
                     led(0, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: ten\r\n\r\n"),
                     led(0, "HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n"),
                     led(0, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"),
                     led(0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc")});
  // Mixes lists of targets with bare socket addresses. The addresses vary one part at a time: a
  // host in capitals, the short form 127.1, the wss scheme and a host that is not the local
  // machine. The last list has an object with its id given twice.
  seeds("cdp_targets", {target_list, "ws://LOCALHOST:9345/devtools/page/X", "ws://127.1:9345/x",
                        "wss://127.0.0.1:9345/x", "ws://192.168.1.5:9345/x", R"([{"id":"a","id":"b"}])"});
  // Covers the replies a session can get: an empty result, a string, an object, a script exception
  // and a protocol error. An event without an id, a negative id and a repeated key deep inside a
  // value complete the set.
  seeds("cdp_messages",
        {R"({"id":1,"result":{}})", R"({"id":3,"result":{"result":{"type":"string","value":"stamp-1"}}})",
         R"({"id":4,"result":{"result":{"type":"object","value":{"title":"Morva","href":"app://-/index.html",)"
         R"("markers":{"shell":true,"sidebar":true,"composer":false,"main":true},"morva":true}}}})",
         R"({"id":5,"result":{"result":{"value":{"title":"a","title":"b"}}}})",
         R"({"id":6,"result":{"result":{"type":"object","subtype":"error"},"exceptionDetails":{"exceptionId":1,)"
         R"("text":"Uncaught","exception":{"description":"Error: boom"}}}})",
         R"({"id":7,"error":{"code":-32000,"message":"Cannot find context with specified id"}})",
         R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1}}})", R"({"id":-1})"});
  // One text uses the raw string delimiter j, because it contains a closing bracket followed by a
  // quote, which would end an ordinary raw string too early. The odd outcomes have ok missing,
  // given as text or given twice, values as an array, or null for the whole answer.
  seeds("js_outcome",
        {R"({"ok":true,"cached":false,"adapter":"26.715","url":"app://-/assets/setting-storage-a1.js","checked":4})",
         R"({"ok":true,"values":{"appearanceTheme":"dark","appearanceDarkChromeTheme":{"accent":"#112233"}}})",
         R"j({"ok":false,"error":"settings module not found (adapters 26.715, 26.707; 3 chunks scanned)"})j",
         R"({"ok":false,"error":null,"values":null})", R"({"values":{}})", R"({"ok":"true"})",
         R"({"ok":true,"ok":false})", R"({"ok":true,"values":[1]})", R"(null)"});
  // The managed app's config.toml as people write it.
  std::vector<std::string> configs;
  // Collected into a list of plain texts because they are used twice: alone for toml_edit and as
  // the first part of each config_view seed.
  for (const auto& fixture : morva::testing::config_corpus()) configs.push_back(fixture.text);
  seeds("toml_edit", configs);
  // config.toml, auth.json and imagegen-relay.json, split at NUL bytes.
  std::vector<std::string> homes;
  // Has to be a std::string of length one. Appending the literal "\0" would add nothing, as it
  // ends at its first byte.
  const std::string nul(1, '\0');
  // One usable file, one with a number as the key, one cut off inside a string and one that is not
  // an object.
  const std::string auths[] = {R"({"TAVREN_API_KEY":"sk-live-1","other":true})", R"({"TAVREN_API_KEY":5})",
                               R"({"TAVREN_API_KEY": "sk-cut)", "[1]"};
  // Goes round the four auth texts, so configs 0 and 4 both get the first one. The relay text at
  // the end is the same for each.
  for (size_t i = 0; i < configs.size(); ++i)
    homes.push_back(configs[i] + nul + auths[i % std::size(auths)] + nul +
                    R"({"api_key":"k","model":"vqz-image-x","base_url":"https://relay.example"})");
  // A damaged config with only two parts, so the relay file is absent.
  homes.push_back("model = \"m\" # c\r\n  continued\r\n[broken\r\napi_key = = 1\r\n" + nul + "{}");
  // Has no NUL byte at all, so the config stands alone. It holds a server's environment and a
  // header value, both inside inline tables.
  homes.push_back("[mcp_servers.s]\nenv = { K = \"v\" }\n[[routes]]\nheaders = { Authorization = \"b\" }\n");
  seeds("config_view", homes);
  // Two kinds of input, each as an object and as an array by position. The ten values of the first
  // array stand for the ten fields of the object before it, with empty strings for those left
  // blank. The server entries vary the transport, including one in capitals with blanks around it,
  // and the last has an address without a scheme.
  seeds("config_inputs",
        {R"({"model":" vqz-6 ","provider":"ilvo","baseUrl":"https://api.example/v1","reasoningEffort":"High",)"
         R"("personality":"friendly","approvalPolicy":"Never","sandboxMode":"read-only",)"
         R"("disableResponseStorage":true,"goalMode":true,"imageGenerationCompatibility":false})",
         R"(["m","Mine","","","","","",false,false,true])",
         R"({"originalName":"a","name":"b","enabled":true,"transport":"stdio","command":"npx","args":["-y"," a "]})",
         R"(["b","b",false," HTTP ",null,[],"https://mcp.example/x"])",
         R"({"originalName":null,"name":"n","enabled":true,"transport":"http","url":"localhost:8080/x"})"});
  // In the first list " vqz-5 " and "vqz-5" are the same id once the blanks are removed. The
  // others have ids given as arrays, an empty id, one with a tab, an empty list, and a list under
  // the key models instead of data.
  seeds("model_list",
        {R"({"object":"list","data":[{"id":" vqz-5 ","object":"model"},{"id":"vqz-mini"},{"id":"vqz-5"}]})",
         R"([[["a"],{"id":"b","owned_by":"x"}]])", R"({"data":[{"id":""},{"id":"tab\tid"},{"id":"\u00e9"}]})",
         R"({"data":[]})", R"({"models":[]})"});
  // Apart from the complete file, the seeds have blank values, a number as the key, an array in
  // place of the object, a key given twice and a byte order mark before the text.
  seeds("relay_file", {R"({"api_key":"sk-relay","base_url":"https://img.example/v1/","model":"vqz-image-2"})",
                       R"({"api_key":"  ","base_url":"https://a","model":" "})", R"({"api_key":5,"model":"m"})",
                       R"(["sk"])", R"({"api_key":"k","api_key":"j"})", "\xef\xbb\xbf{\"api_key\":\"k\"}"});
  return 0;
}
