// The store's side of the online catalog against two loopback mirrors and
// the real curl: the catalog with its mirror fallback, installs verified by
// their digest, the package's private passage through the temporary folder,
// and the preview cache.
#include "src/app/theme/catalog.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "base/url.hpp"
#include "engines/common/process.hpp"
#include "engines/common/sha256.hpp"
#include "src/app/store/paths.hpp"
#include "src/app/theme/theme_store.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/skin_mirrors.hpp"
#include "tests/support/theme_packages.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testing::catalog_document;
using testing::catalog_entry;
using testing::IsolatedHome;
using testing::LogCapture;
using testing::LoopbackResource;
using testing::read_file;
using testing::webp_image;
using testing::write_file;

// The bytes of a valid package of theme `id`.
std::string package_bytes(const fs::path& folder, const std::string& id, const std::string& version = "1.0") {
  // The version is part of the file name, so two versions of one id can be built in the same
  // folder: "ocean-1.0.morvaskin" and "ocean-2.0.morvaskin" do not overwrite each other.
  const fs::path path = folder / (id + "-" + version + ".morvaskin");
  testing::write_theme_package(path, id, {{"version", version}});
  return read_file(path);
}

// The failure of a call, if it failed.
template <class T>
std::optional<AppError> failure_of(const Expected<T, AppError>& result) {
  // Drops the value type and keeps just the error, so that calls returning a catalog, a summary or
  // a preview fit the same table column. A success gives nullopt, which the table test reports as
  // a missing failure.
  return result ? std::nullopt : std::optional<AppError>(result.error());
}

// Log lines and download errors name a mirror by this shortened form, while the messages about a
// wrong digest or preview format carry the whole base.
std::string origin(const std::string& base) { return url_host_for_log(base); }
// The status is curl's exit code, not the HTTP status. The cases below meet 7 for a refused
// connection, 22 for an HTTP error such as 404, and 63 for a file over the size limit.
std::string download_failed(int status, const std::string& base) {
  return fmt::format("update engine error: 下载失败 (exit code: {}): {}", status, origin(base));
}

// Modes of a path, as the system keeps them.
unsigned mode_of(const fs::path& path) {
  // With lstat a link reports its own mode instead of its target's, so a link in the place of a
  // folder cannot pass for it. The mask drops the file type and keeps the permission bits; a
  // missing path gives 0, which equals none of the expected modes.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The order of the members matters: the mirrors keep their files under the isolated home, and the
// store is built from that home's theme folders and the mirrors' addresses. Each test gets fresh
// servers, so hit counts start again with it.
class OnlineCatalog : public ::testing::Test {
 protected:
  IsolatedHome home;
  testing::SkinMirrorServers mirrors{home.root() / "mirrors"};
  ThemeStoreService store{system_theme_folders(), {}, mirrors.mirrors()};

  const std::string& base(size_t i) const { return mirrors.base(i); }
  fs::path themes() const { return home.data_dir() / "local-data" / "themes"; }
  fs::path previews() const { return home.data_dir() / "cache" / "catalog-previews"; }
  fs::path user_temp() const { return paths::user_temp_dir(); }

  // Serves a catalog of `entries` on both mirrors and `package` as
  // "pack.morvaskin" on both.
  std::string publish(const std::string& id, std::string package) {
    // The digest must be taken before the package is moved into the second resource below;
    // afterwards the string no longer holds the bytes the mirrors serve.
    const std::string digest = morva_engine::sha256_hex(package);
    mirrors.serve_both("index.json", LoopbackResource::bytes(catalog_document({catalog_entry(id, digest)})));
    mirrors.serve_both("pack.morvaskin", LoopbackResource::bytes(std::move(package)));
    return digest;
  }

  // What the user's temporary folder holds besides nothing.
  std::vector<std::string> temp_entries() const {
    // A folder that does not exist gives an empty list too, because the error code overload yields
    // an end iterator instead of throwing. An empty result therefore means that nothing is left,
    // not that the folder was made.
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(user_temp(), ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  }
};

TEST_F(OnlineCatalog, TheCatalogComesFromTheFirstMirrorThatServesAReadableOne) {
  // Has the length of a SHA-256 in hex, which a listed entry needs. No package is fetched in this
  // test, so its value is not compared with anything.
  const std::string digest(64, 'f');
  // Listed as b, then a, so that finding "a" at index 0 below shows the skins are sorted by id and
  // not kept in document order.
  const std::string document = catalog_document({catalog_entry("b", digest), catalog_entry("a", digest)});
  // In the last case the mirror answers properly, but a field that must be a string holds a
  // boolean. A document that cannot be parsed has to lead to the next mirror just as a failed
  // download does.
  const struct {
    std::string name;
    LoopbackResource first;
    bool refusing = false;
  } cases[] = {
      {"the first serves it", LoopbackResource::bytes(document)},
      {"the first answers 404", LoopbackResource::not_found()},
      {"the first refuses connections", LoopbackResource::bytes(document), true},
      {"the first's document is unreadable",
       LoopbackResource::bytes(catalog_document({catalog_entry("a", digest, "p", {{"morvaVerified", true}})}))},
  };
  // The second mirror has a good document in every case, so each fetch must succeed and just the
  // source may differ.
  mirrors.serve(1, "index.json", LoopbackResource::bytes(document));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mirrors.serve(0, "index.json", c.first);
    // Built anew for each case because the list of mirrors is given at construction, and the
    // refusing case swaps the first address for one that takes no connection.
    const ThemeStoreService service(system_theme_folders(), {},
                                    c.refusing ? mirrors.with_refusing(0) : mirrors.mirrors());
    // The hits add up over the whole loop, so each case compares against the count from before its
    // own fetch.
    const size_t second_before = mirrors.hits(1, "index.json");
    LogCapture log;
    const auto catalog = service.fetch_skin_catalog();
    ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
    ASSERT_EQ(catalog->skins.size(), 2u);
    EXPECT_EQ(catalog->skins[0].id, "a");
    // The case's name doubles as the switch for the expectations below; renaming the first row
    // means changing this string as well.
    const bool served_first = c.name == "the first serves it";
    const std::string& source = served_first ? base(0) : base(1);
    // Every skin has to carry the base its catalog came from, since a later install asks that
    // mirror first.
    for (const CatalogSkin& skin : catalog->skins) EXPECT_EQ(skin.source_base, source);
    EXPECT_EQ(mirrors.hits(1, "index.json") - second_before, served_first ? 0u : 1u);
    EXPECT_EQ(log.contains("theme catalog source failed base="), !served_first);
  }
  // A mirror's failure is logged with its origin and the error's display text.
  mirrors.serve(0, "index.json", LoopbackResource::not_found());
  LogCapture log;
  ASSERT_TRUE(store.fetch_skin_catalog().has_value());
  EXPECT_TRUE(log.contains(
      fmt::format("theme catalog source failed base={} error={}", origin(base(0)), download_failed(22, base(0)))));
}

TEST_F(OnlineCatalog, WhenEveryMirrorFailsTheirTextsAreJoinedInOrder) {
  // Must outlive the table: the reference below points into it, and the cases use it again when
  // they build their service.
  const SkinMirrors refusing_first = mirrors.with_refusing(0);
  const std::string& refusing = refusing_first.bases[0];
  const std::string package = package_bytes(home.root(), "ocean");
  const std::string right = morva_engine::sha256_hex(package);
  const std::string unreadable = catalog_document({catalog_entry("a", right, "p", {{"morvaVerified", true}})});
  // The rows run in order on the same two servers, and what one row serves stays for the next.
  // Each expected message holds one text per mirror, joined by a full-width semicolon in the order
  // the mirrors were asked.
  const struct {
    std::string name;
    std::function<void()> serve;
    bool refusing_first = false;
    std::function<std::optional<AppError>(ThemeStoreService&)> call;
    std::string message;
    std::string_view code;
  } cases[] = {
      {"catalog", [&] { mirrors.serve(1, "index.json", LoopbackResource::bytes(unreadable)); }, true,
       [](ThemeStoreService& s) { return failure_of(s.fetch_skin_catalog()); },
       "所有皮肤目录源均不可用: " + download_failed(7, refusing) +
           "；update engine error: 皮肤目录解析失败: invalid type: boolean `true`, expected a string",
       error_code::kNetwork},
      {"package, both wrong",
       [&] {
         // The catalog promises the digest of the clean package, while both mirrors serve it with
         // extra bytes at the end. The downloads succeed and the digest check is what fails.
         mirrors.serve_both("index.json", LoopbackResource::bytes(catalog_document({catalog_entry("ocean", right)})));
         mirrors.serve_both("pack.morvaskin", LoopbackResource::bytes(package + "tampered"));
       },
       false, [](ThemeStoreService& s) { return failure_of(s.install_online_skin("ocean")); },
       fmt::format("所有皮肤包源均不可用: {} 返回的皮肤包校验失败；{} 返回的皮肤包校验失败", base(0), base(1)),
       error_code::kArtifact},
      {"package, missing then too large",
       [&] {
         // The catalog from the row before is still being served, and this row needs it to find
         // "ocean"; it cannot run first or alone.
         mirrors.serve(0, "pack.morvaskin", LoopbackResource::not_found());
         // One byte more than 50 MiB (50 * 1024 * 1024 = 52,428,800), which makes curl stop with
         // exit code 63 before any digest is compared.
         mirrors.serve(1, "pack.morvaskin", LoopbackResource::bytes(std::string(52'428'801, 'x')));
       },
       false, [](ThemeStoreService& s) { return failure_of(s.install_online_skin("ocean")); },
       "所有皮肤包源均不可用: " + download_failed(22, base(0)) + "；" + download_failed(63, base(1)),
       error_code::kArtifact},
      {"preview",
       [&] {
         // A web page answered with success gets past curl and is refused by the image check, so
         // the joined message mixes a format failure with a download failure.
         mirrors.serve(0, "p.webp", LoopbackResource::bytes("<!doctype html><title>rate limited</title>"));
         mirrors.serve(1, "p.webp", LoopbackResource::not_found());
       },
       false, [](ThemeStoreService& s) { return failure_of(s.fetch_skin_preview("p.webp", "1.0")); },
       fmt::format("所有皮肤预览源均不可用: {} 返回的预览格式无效；", base(0)) + download_failed(22, base(1)),
       error_code::kArtifact},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.serve();
    ThemeStoreService service(system_theme_folders(), {}, c.refusing_first ? refusing_first : mirrors.mirrors());
    const std::optional<AppError> failure = c.call(service);
    ASSERT_TRUE(failure.has_value());
    const CommandError error = to_frontend_error(*failure);
    // The prefix stands once before the joined text, and the download and parse failures inside it
    // keep their own, so it can occur several times in one message.
    EXPECT_EQ(error.message, "update engine error: " + c.message);
    // A catalog that no mirror could give counts as a network failure; packages and previews count
    // as artifact failures, even when the cause was a 404.
    EXPECT_EQ(error.code, c.code);
  }
  // None of the failed installs may have created the themes folder or left a downloaded package in
  // the temporary folder.
  EXPECT_FALSE(fs::exists(themes()));
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(OnlineCatalog, AWrongPackageFromTheServingMirrorFallsBackToTheOther) {
  const std::string package = package_bytes(home.root(), "ocean");
  publish("ocean", package);
  // Has to follow publish, which serves the right package on both mirrors. This one is a valid
  // package of the same id with another version, so the import would accept it and the digest
  // alone tells them apart.
  mirrors.serve(0, "pack.morvaskin", LoopbackResource::bytes(package_bytes(home.root(), "ocean", "evil")));
  // What a predictable name in the shared temporary folder would have hit.
  const fs::path victim = home.root() / "victim";
  write_file(victim, "keep");
  // Has the file name a download gets for this process and id, but lies directly in the shared
  // folder. Writing to it would follow the link and change the victim's content.
  const fs::path planted = home.temp() / fmt::format("morvaskin-online-{}-ocean.morvaskin", getpid());
  fs::create_symlink(victim, planted);
  LogCapture log;
  const auto summary = store.install_online_skin("ocean");
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  EXPECT_EQ(summary->id, "ocean");
  // Version 1.0 shows that the package from the second mirror was installed, not the "evil" one
  // served by the first.
  EXPECT_EQ(summary->meta.version, "1.0");
  EXPECT_EQ(summary->dir, themes() / "ocean");
  // One request to each mirror: a wrong digest is not retried at the mirror that gave it.
  EXPECT_EQ(mirrors.hits(0, "pack.morvaskin"), 1u);
  EXPECT_EQ(mirrors.hits(1, "pack.morvaskin"), 1u);
  EXPECT_TRUE(log.contains("online skin install id=ocean version=1.0 ok=true"));
  EXPECT_EQ(read_file(victim), "keep");
  // The link must survive too, since the install has no business removing files it did not make.
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  // It is listed as a store theme like any import.
  ASSERT_EQ(store.list().entries.size(), 1u);
  EXPECT_EQ(store.list().entries[0].origin, ThemeOrigin::Store);
}

TEST_F(OnlineCatalog, TheEntryAndItsMirrorsAreChosenByTheCatalogJustRead) {
  const std::string ocean = package_bytes(home.root(), "ocean");
  const std::string other = package_bytes(home.root(), "ocean", "2.0");
  std::string upper = morva_engine::sha256_hex(ocean);
  // Turns the letters a to f into capitals and leaves digits alone: '7' equals its own lower case
  // but lies below 'a', so it stays, while 'b' becomes 'B'. The digest comparison thus has to
  // ignore case.
  for (char& c : upper) c = text::to_ascii_lower(c) == c && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
  // Served by the second mirror only, listed twice (the first wins), in
  // upper case and with a wrong size.
  mirrors.serve(0, "index.json", LoopbackResource::not_found());
  mirrors.serve(1, "index.json",
                LoopbackResource::bytes(
                    catalog_document({catalog_entry("ocean", upper, "first.morvaskin", {{"bytes", 1}}),
                                      catalog_entry("ocean", morva_engine::sha256_hex(other), "second.morvaskin")})));
  mirrors.serve_both("first.morvaskin", LoopbackResource::bytes(ocean));
  mirrors.serve_both("second.morvaskin", LoopbackResource::bytes(other));
  const auto summary = store.install_online_skin("ocean");
  ASSERT_TRUE(summary.has_value()) << summary.error().to_string();
  // The second entry's package is version 2.0, so 1.0 proves that the first of the two entries was
  // taken.
  EXPECT_EQ(summary->meta.version, "1.0");
  EXPECT_EQ(mirrors.hits(1, "first.morvaskin"), 1u);
  // The first mirror has the package as well, yet is not asked for it: the mirror that gave the
  // catalog comes first, and its package was right.
  EXPECT_EQ(mirrors.hits(0, "first.morvaskin"), 0u);
  EXPECT_EQ(mirrors.hits(1, "second.morvaskin") + mirrors.hits(0, "second.morvaskin"), 0u);

  // An install replaces the theme of the same id.
  mirrors.serve(1, "index.json",
                LoopbackResource::bytes(
                    catalog_document({catalog_entry("ocean", morva_engine::sha256_hex(other), "second.morvaskin")})));
  // The same service sees the new document, because each install reads the catalog again instead
  // of keeping the earlier one.
  EXPECT_EQ(store.install_online_skin("ocean").value().meta.version, "2.0");
  EXPECT_EQ(store.list().entries.size(), 1u);
}

TEST_F(OnlineCatalog, RefusalsBeforeAnyPackageIsFetched) {
  const std::string package = package_bytes(home.root(), "ocean");
  const std::string digest = morva_engine::sha256_hex(package);
  // One path leads out of the mirror's folder, and one digest has 63 digits instead of 64. The
  // short entry is dropped as if it were not listed, without making the rest of the document
  // unreadable, so "ocean" is still found and refused for its path.
  mirrors.serve_both("index.json", LoopbackResource::bytes(catalog_document(
                                       {catalog_entry("ocean", digest, "../pack.morvaskin"),
                                        catalog_entry("short", digest.substr(1)), catalog_entry("broken", digest)})));
  mirrors.serve_both("broken.morvaskin", LoopbackResource::bytes(package));
  // "OCEAN" fails although "ocean" is listed, because ids are compared with their case.
  const struct {
    std::string id;
    std::string message;
  } cases[] = {
      {"ocean", "update engine error: 目录条目路径非法: ../pack.morvaskin"},
      {"short", "update engine error: 目录中没有该皮肤: short"},
      {"missing", "update engine error: 目录中没有该皮肤: missing"},
      {"OCEAN", "update engine error: 目录中没有该皮肤: OCEAN"},
  };
  LogCapture log;
  for (const auto& c : cases) {
    const auto got = store.install_online_skin(c.id);
    ASSERT_FALSE(got.has_value()) << c.id;
    EXPECT_EQ(got.error().to_string(), c.message);
  }
  // Both servers' request logs are searched, so a package request to either mirror would show up
  // here.
  for (size_t i = 0; i < 2; ++i)
    for (const auto& request : mirrors.server(i).requests()) EXPECT_TRUE(request.path.ends_with("/index.json"));
  EXPECT_FALSE(log.contains("online skin install"));
}

TEST_F(OnlineCatalog, APackageTheImportRefusesLeavesNothingBehind) {
  const fs::path bare = home.root() / "bare.morvaskin";
  // The zip holds a style sheet but no theme.json. Its digest is right, because publish computes
  // it from these very bytes, so the refusal comes from the import and not from the download.
  morva_win_engine::testing::write_zip_items(bare, {{"css/theme.css", ""}});
  publish("bare", read_file(bare));
  LogCapture log;
  const auto got = store.install_online_skin("bare");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().to_string(),
            "update engine error: theme package: "
            "主题包缺少根级 theme.json（.morvaskin 的内容必须位于压缩包根目录）");
  // The package has no theme.json to name a version, so the one in the log line is the catalog
  // entry's.
  EXPECT_TRUE(log.contains("online skin install id=bare version=1.0 ok=false"));
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST(DownloadedPackage, WrittenPrivatelyInAFolderOfItsOwnAndGoneWhenDropped) {
  testing::ScratchDir scratch;
  // Does not exist yet; the first write has to create it with the owner's rights alone.
  const fs::path root = scratch / "user-temp";
  // Kept outside the block so that the paths can still be checked after the packages are gone.
  fs::path folder, file;
  {
    auto first = DownloadedPackage::write(root, "a\\b:c/d", "PK bytes");
    ASSERT_TRUE(first.has_value()) << first.error();
    // The same id in the same process gives the same file name, so the two packages stay apart
    // just by their folders.
    auto second = DownloadedPackage::write(root, "a\\b:c/d", "other");
    ASSERT_TRUE(second.has_value()) << second.error();
    folder = first->folder();
    file = first->path();
    EXPECT_EQ(folder.parent_path(), root);
    EXPECT_NE(second->folder(), folder);
    EXPECT_EQ(file.parent_path(), folder);
    // Backslash, colon and slash each become an underscore, so an id cannot add a folder level to
    // the path.
    EXPECT_EQ(file.filename().string(), fmt::format("morvaskin-online-{}-a_b_c_d.morvaskin", getpid()));
    EXPECT_EQ(read_file(file), "PK bytes");
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    // The folder now belongs to the new object. It must still exist under its old path after the
    // move and be removed once, when the block ends.
    const DownloadedPackage moved(std::move(*first));
    EXPECT_EQ(moved.path(), file);
  }
  EXPECT_FALSE(fs::exists(folder));
  // The packages take their own folders with them, while the user's folder stays for later
  // downloads.
  EXPECT_TRUE(fs::is_empty(root));

  // A link in the place of the user's folder is refused, and nothing is
  // written where it leads.
  const fs::path elsewhere = scratch / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, scratch / "linked-temp");
  const auto linked = DownloadedPackage::write(scratch / "linked-temp", "a", "PK");
  ASSERT_FALSE(linked.has_value());
  EXPECT_TRUE(linked.error().find("it is a link") != std::string::npos) << linked.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(OnlineCatalog, PreviewsComeFromAValidCacheElseTheMirrorsAndAreCached) {
  const std::string image = webp_image();
  const std::string url = "data:image/webp;base64," + text::base64_encode(image);
  // Written out in full to pin the naming: copies cached earlier are found just as long as it
  // stays the same. The space in the version becomes an underscore.
  const fs::path cached = previews() / "e71fa2190541574b-1.0_beta.webp";
  EXPECT_EQ(store.catalog_preview_path("abc", "1.0 beta"), cached);
  mirrors.serve_both("abc", LoopbackResource::bytes(image));

  // The lengths are given explicitly because the strings contain zero bytes. Eleven bytes are one
  // too few for a marker that fills bytes 8 to 11, so the check has to test the length before it
  // reads there.
  const struct {
    std::string name;
    std::optional<std::string> in_cache;
    bool downloads;
  } cases[] = {
      {"nothing cached", std::nullopt, true},
      {"a valid copy", webp_image(true), false},
      {"eleven bytes", std::string("RIFF\0\0\0\0WEB", 11), true},
      {"no WEBP at byte 8", std::string("RIFF\0\0\0\0WAVEfmt ", 16), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(previews());
    if (c.in_cache) write_file(cached, *c.in_cache);
    const size_t hits = mirrors.hits(0, "abc");
    // Downloads run curl as a child process, so an unchanged count shows that a cached preview was
    // answered without starting one.
    const uint64_t children = morva_engine::children_started();
    const auto got = store.fetch_skin_preview("abc", "1.0 beta");
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(mirrors.hits(0, "abc") - hits, c.downloads ? 1u : 0u);
    if (c.downloads) {
      EXPECT_EQ(*got, url);
      // A broken copy has to be replaced by the downloaded image, otherwise each later request
      // would download it again.
      EXPECT_EQ(read_file(cached), image);
    } else {
      EXPECT_EQ(*got, "data:image/webp;base64," + text::base64_encode(*c.in_cache));
      EXPECT_EQ(morva_engine::children_started(), children);
    }
    // No temporary copy stays beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(previews()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists(cached));
  }

  // An answer that is no WebP image is passed over for the next mirror.
  fs::remove_all(previews());
  mirrors.serve(0, "abc", LoopbackResource::bytes("<html>not an image</html>"));
  EXPECT_EQ(store.fetch_skin_preview("abc", "1.0 beta").value(), url);
  EXPECT_EQ(read_file(cached), image);

  // A cache that cannot be written still answers; a path the rule refuses
  // is refused before the cache or a mirror is asked.
  fs::remove_all(previews());
  // A plain file in the folder's place makes every attempt to store the preview fail, while the
  // second mirror can still deliver it.
  write_file(previews(), "a file where the folder goes");
  EXPECT_EQ(store.fetch_skin_preview("abc", "1.0 beta").value(), url);
  const auto refused = store.fetch_skin_preview("../abc", "1.0");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "update engine error: 目录条目路径非法: ../abc");
}

TEST_F(OnlineCatalog, WithoutACacheFolderEveryPreviewIsFetched) {
  ThemeFolders folders = system_theme_folders();
  // Stands for a system that names no cache folder: there is then no path to look up or to store
  // to.
  folders.local_cache_dir = [] { return std::optional<fs::path>(); };
  const ThemeStoreService uncached(std::move(folders), {}, mirrors.mirrors());
  EXPECT_EQ(uncached.catalog_preview_path("abc", ""), std::nullopt);
  mirrors.serve_both("abc", LoopbackResource::bytes(webp_image()));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(uncached.fetch_skin_preview("abc", "").has_value());
  // The second request reaches the mirror again, so nothing was remembered inside the service
  // either.
  EXPECT_EQ(mirrors.hits(0, "abc"), 2u);
}

}  // namespace
}  // namespace morva
