/*
 * Exercises extract_package on archives built on the spot, checking both what it returns, the text
 * of the root manifest or an error, and what it leaves on disk. The free-standing tests cover
 * names that climb out of the target, stored executable bits and the wording of errors. The
 * ExtractRefusal tests go through one helper, verdict, which writes the archive, recreates the
 * target, injects a free-space answer and reduces the outcome to a string. Where escapes matter,
 * the target sits two levels deep in a scratch folder, so a write that climbed out would still
 * land where the test can see it.
 */
#include "engines/win/msix/package_extract.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engines/win/msix/msix.hpp"
#include "tests/support/package_fixtures.hpp"
#include "tests/support/raw_zip.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using testing::ZipItem;

// Every file below `root`, as generic relative paths.
std::set<std::string> files_below(const fs::path& root) {
  std::set<std::string> out;
  // Folders are left out, so a leftover empty folder does not show up here. The set makes
  // comparisons independent of the order in which the tree is walked.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) out.insert(fs::relative(e.path(), root).generic_string());
  return out;
}

TEST(ExtractPackage, WritesNothingOutsideTheFolder) {
  ScratchDir dir;
  const fs::path target = dir / "box" / "extracted";
  fs::create_directories(target);
  const std::string manifest = testing::appx_manifest(testing::morva_identity());
  // The odd names fall into two groups. Those with a ".." component are skipped, whichever slash
  // they use and wherever the dots stand. Rooted ones are made relative instead: the leading
  // slash, backslash or drive goes, so C:\drive.txt ends up as drive.txt in the target.
  testing::write_zip_items(dir / "evil.msix", {
                                                  {"../outside.txt", "x"},
                                                  {"..\\..\\outside2.txt", "x"},
                                                  {"dir/../../outside3.txt", "x"},
                                                  {"/abs.txt", "abs"},
                                                  {"\\lead.txt", "lead"},
                                                  {"C:\\drive.txt", "drive"},
                                                  {"folder/", ""},
                                                  {"folder\\sub\\file.txt", "file"},
                                                  {"sub/AppxManifest.xml", "<not-the-manifest/>"},
                                                  {"AppxManifest.xml", manifest},
                                              });
  const auto extracted = extract_package(dir / "evil.msix", target);
  ASSERT_TRUE(extracted) << extracted.error().to_string();
  // The manifest in sub/ is unpacked like an ordinary file; the returned text has to be that of
  // the one at the root, although the nested one comes first in the archive.
  EXPECT_EQ(*extracted, manifest);
  // Listing box instead of the target catches files one level up: ../outside.txt and
  // dir/../../outside3.txt would both resolve to box. Two levels up, as in ..\..\outside2.txt, is
  // the scratch folder itself, which needs the existence checks below.
  EXPECT_EQ(files_below(dir / "box"),
            (std::set<std::string>{"extracted/abs.txt", "extracted/lead.txt", "extracted/drive.txt",
                                   "extracted/folder/sub/file.txt", "extracted/sub/AppxManifest.xml",
                                   "extracted/AppxManifest.xml"}));
  EXPECT_FALSE(fs::exists(dir / "outside.txt"));
  EXPECT_FALSE(fs::exists(dir / "outside2.txt"));
  EXPECT_FALSE(fs::exists(dir / "outside3.txt"));
}

// A zip archive written byte by byte, for names no archiver would write.
std::string raw_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The standard zip CRC-32, one bit at a time. 0u - (crc & 1u) is all ones when the low bit is
  // set and zero otherwise, so the polynomial is mixed in without a branch. Empty data gives 0.
  const auto crc32 = [](std::string_view data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
      crc ^= byte;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // Only the low 16 bits survive, so names and the number of entries must stay below 65536.
  const auto le16 = [](uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  using testing::le32;
  std::string local, central;
  for (const auto& [name, data] : entries) {
    // Taken before the local header is appended, because the central record has to point at the
    // first byte of that header. For the first entry it is 0.
    const uint32_t offset = static_cast<uint32_t>(local.size());
    const uint32_t crc = crc32(data);
    const auto size = static_cast<uint32_t>(data.size());
    // The method field is 0, stored, which is why the data follows unchanged and the compressed
    // and unpacked sizes are the same number.
    local += le32(0x04034b50) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0) + le32(crc) + le32(size) + le32(size) +
             le16(static_cast<uint32_t>(name.size())) + le16(0) + name + data;
    central += le32(0x02014b50) + le16(20) + le16(20) + le16(0) + le16(0) + le16(0) + le16(0) + le32(crc) + le32(size) +
               le32(size) + le16(static_cast<uint32_t>(name.size())) + le16(0) + le16(0) + le16(0) + le16(0) + le32(0) +
               le32(offset) + name;
  }
  const auto count = static_cast<uint32_t>(entries.size());
  // The end record gives the size of the central directory and then its start. The start equals
  // local.size() because the directory directly follows the local part.
  return local + central + le32(0x06054b50) + le16(0) + le16(0) + le16(count) + le16(count) +
         le32(static_cast<uint32_t>(central.size())) + le32(static_cast<uint32_t>(local.size())) + le16(0);
}

TEST(ExtractPackage, NamesWithANulCharacterWriteNothingOutside) {
  ScratchDir dir;
  const fs::path target = dir / "box" / "extracted";
  fs::create_directories(target);
  const std::string manifest = testing::appx_manifest(testing::morva_identity());
  // The explicit length of 20 keeps the NUL and what follows it; without it the string would end
  // after "a". Read as a whole, the name climbs from a folder inside the target up three levels,
  // to evil.txt in the scratch folder.
  morva::testing::write_file(
      dir / "nul.msix", raw_zip({{"AppxManifest.xml", manifest}, {std::string("a\0/../../../evil.txt", 20), "evil"}}));
  const auto extracted = extract_package(dir / "nul.msix", target);
  ASSERT_TRUE(extracted) << extracted.error().to_string();
  // The entry is dropped altogether: it is not cut at the NUL and written as a file named "a"
  // either.
  EXPECT_EQ(files_below(dir / "box"), (std::set<std::string>{"extracted/AppxManifest.xml"}));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

TEST(ExtractPackage, KeepsTheExecutableBitAUnixArchiverStored) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  // The last entry gives no mode and has to come out without the executable bit, just like the one
  // with 0644.
  testing::write_zip_items(dir / "p.msix", {{"AppxManifest.xml", testing::appx_manifest(testing::morva_identity())},
                                            {"app/Morva.exe", "exe", 0755},
                                            {"app/data.bin", "data", 0644},
                                            {"app/plain.txt", "text"}});
  ASSERT_TRUE(extract_package(dir / "p.msix", dir / "out"));
  // Looks at the owner's bit only. A failed stat also yields false, so the final read of data.bin
  // is what shows that this file was really unpacked.
  const auto executable = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
  };
  EXPECT_TRUE(executable(dir / "out" / "app" / "Morva.exe"));
  EXPECT_FALSE(executable(dir / "out" / "app" / "data.bin"));
  EXPECT_FALSE(executable(dir / "out" / "app" / "plain.txt"));
  EXPECT_EQ(read_file(dir / "out" / "app" / "data.bin"), "data");
}

TEST(ExtractPackage, FailuresNameThePackageProblem) {
  ScratchDir dir;
  fs::create_directories(dir / "out");
  morva::testing::write_file(dir / "text.msix", "this is no zip archive");
  // Neither a manifest in a subfolder nor one whose name differs in letter case counts as the
  // package's manifest.
  testing::write_zip_items(dir / "nested.msix",
                           {{"sub/AppxManifest.xml", "<Package/>"}, {"appxmanifest.xml", "<Package/>"}});
  // One byte over the limit. The expected error speaks of the extracted file, so this limit
  // applies when the manifest is read back from the target folder.
  testing::write_zip_items(dir / "huge.msix", {{"AppxManifest.xml", std::string(kMaxAppxManifestBytes + 1, ' ')}});
  struct Case {
    fs::path package;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing.msix", "io error: open MSIX: No such file or directory (os error 2)"},
      {dir / "text.msix", "failed to parse MSIX manifest: open zip: Not a zip archive"},
      {dir / "nested.msix", "failed to parse MSIX manifest: MSIX missing AppxManifest.xml"},
      {dir / "huge.msix", "io error: read extracted AppxManifest.xml: file is larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    const auto out = extract_package(c.package, dir / "out");
    ASSERT_FALSE(out) << c.package;
    EXPECT_EQ(out.error().to_string(), c.error) << c.package;
  }
}

// The whole directory is proven before anything is written; a refusal on
// the way leaves the folder empty.
class ExtractRefusal : public ::testing::Test {
 protected:
  static constexpr uint64_t kEightGiB = 8'589'934'592;
  static constexpr uint64_t kOneGiB = 1'073'741'824;
  ScratchDir dir;
  // The default never runs short, so a test that leaves it alone is refused for some other reason
  // than space.
  uint64_t free_bytes = UINT64_MAX;
  // Collects one folder per free-space question and is not cleared between verdict calls, so its
  // length tells how often the check was reached.
  std::vector<fs::path> asked;

  fs::path target() const { return dir / "box" / "extracted"; }

  // The unpacking's verdict: "ok", or the refusal's text.
  std::string verdict(const std::vector<morva::testing::RawZipEntry>& entries) {
    morva::testing::write_raw_zip(dir / "p.msix", entries);
    // Starts each call with an empty target; otherwise files from an earlier "ok" would fail the
    // emptiness checks of a later refusal.
    fs::remove_all(dir / "box");
    fs::create_directories(target());
    const auto out = extract_package(dir / "p.msix", target(), [this](const fs::path& folder) {
      asked.push_back(folder);
      return Expected<uint64_t, std::string>(free_bytes);
    });
    if (out) return "ok";
    EXPECT_EQ(out.error().kind, EngineError::Kind::Install) << out.error().to_string();
    // The target itself must survive the refusal. This check also sees leftover empty folders,
    // which files_below ignores, while the next one looks for files beside the target.
    EXPECT_TRUE(fs::is_empty(target())) << out.error().to_string();
    EXPECT_EQ(files_below(dir / "box"), std::set<std::string>{}) << out.error().to_string();
    return out.error().message;
  }
};

// Without a declared size the entry is consistent; a given one may contradict the bytes. The mode
// is that of a regular file even for names such as "app/", so the trailing slash is what makes
// those folders.
morva::testing::RawZipEntry raw(std::string name, std::string bytes = "", std::optional<uint64_t> declared = {}) {
  return {std::move(name), std::move(bytes), declared, 0100644};
}

// Built once and shared, so size sums in the tests match the very bytes that go into the archives.
const std::string& manifest_text() {
  static const std::string text = testing::appx_manifest(testing::morva_identity());
  return text;
}

TEST_F(ExtractRefusal, WhatIsCheckedIsWhatIsInstalled) {
  const auto m = raw("AppxManifest.xml", manifest_text());
  const auto same = [](std::string_view a, std::string_view b) {
    return fmt::format("MSIX package entries {} and {} name the same file", a, b);
  };
  // If the folder is only implied by a longer path, the message names the file, whichever came
  // first. If folder and file are both entries, it names the later one.
  const auto both = [](std::string_view name) {
    return fmt::format("MSIX package entry {} is both a folder and a file", name);
  };
  // Names are compared after clean-up and without regard to case: ./app/x.dll and C:\app\x.dll
  // both come down to app/x.dll. The messages still quote the names as stored, the earlier entry
  // first.
  const struct {
    std::vector<morva::testing::RawZipEntry> entries;
    std::string verdict;
  } cases[] = {
      // The identity check reads the first manifest; the unpacking would
      // have kept the last.
      {{m, raw("AppxManifest.xml", "<Package/>")}, same("AppxManifest.xml", "AppxManifest.xml")},
      {{m, raw("appxmanifest.xml", "<Package/>")}, same("AppxManifest.xml", "appxmanifest.xml")},
      {{m, raw("app/Morva.exe", "a"), raw("APP/MORVA.EXE", "b")}, same("app/Morva.exe", "APP/MORVA.EXE")},
      {{m, raw("app/x.dll", "a"), raw("app\\X.dll", "b")}, same("app/x.dll", "app\\X.dll")},
      {{m, raw("./app/x.dll", "a"), raw("C:\\app\\x.dll", "b")}, same("./app/x.dll", "C:\\app\\x.dll")},
      {{m, raw("app/"), raw("App/")}, same("app/", "App/")},
      {{m, raw("app", "a"), raw("app/Morva.exe", "b")}, both("app")},
      {{m, raw("app/Morva.exe", "b"), raw("APP", "a")}, both("APP")},
      {{m, raw("app/"), raw("app", "a")}, both("app")},
      {{m, raw("app", "a"), raw("App/")}, both("App/")},
      {{m, raw("a/b/c", "a"), raw("A/B", "b")}, both("A/B")},
      // A folder named by an entry of its own and by the files in it is one
      // folder; a skipped name collides with nothing.
      {{m, raw("app/"), raw("app/Morva.exe", "a"), raw("app/data/")}, "ok"},
      {{m, raw("app/Morva.exe", "a"), raw("app/")}, "ok"},
      {{m, raw("../AppxManifest.xml", "x"), raw("app/../x", "y")}, "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.entries), c.verdict) << c.entries.back().name;
}

TEST_F(ExtractRefusal, SizesAreBoundedAndHonest) {
  const auto m = raw("AppxManifest.xml", manifest_text());
  // The first case adds up to 8 GiB + 1, one byte over an inclusive limit. In the second, app/a
  // and app/b alone would wrap to 8589934591, just under the limit, so a wrapping sum could let
  // such a pair through.
  const struct {
    std::vector<morva::testing::RawZipEntry> entries;
    std::string verdict;
  } cases[] = {
      {{m, raw("app/big", "", kEightGiB - manifest_text().size() + 1)},
       "MSIX package declares 8589934593 unpacked bytes (at most 8589934592)"},
      // The sum stops at the largest value rather than wrapping round.
      {{raw("app/a", "", kEightGiB), raw("app/b", "", UINT64_MAX), m},
       fmt::format("MSIX package declares {} unpacked bytes (at most 8589934592)", UINT64_MAX)},
      // Exactly 8 GiB passes the directory; the content then disagrees,
      // and what was already written goes again.
      {{m, raw("app/big", "tiny", kEightGiB - manifest_text().size())},
       fmt::format("MSIX package entry app/big unpacks to 4 bytes but declares {}",
                   kEightGiB - manifest_text().size())},
      {{m, raw("app/a", "0123456789A", 10)}, "MSIX package entry app/a unpacks past its declared size of 10 bytes"},
      {{m, raw("app/a", "0123456789", 11)}, "MSIX package entry app/a unpacks to 10 bytes but declares 11"},
      {{raw("app/a", "0123456789", 0), m}, "MSIX package entry app/a unpacks past its declared size of 0 bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.entries), c.verdict) << c.entries.back().name;
}

TEST_F(ExtractRefusal, TheDeclaredTotalAndOneGibibyteMustBeFree) {
  const std::vector<morva::testing::RawZipEntry> entries = {raw("AppxManifest.xml", manifest_text()),
                                                            raw("app/Morva.exe", "exe")};
  // The 3 is the length of "exe". The reserve of 1 GiB comes on top, and having exactly total + 1
  // GiB free is enough.
  const uint64_t total = manifest_text().size() + 3;
  free_bytes = total + kOneGiB - 1;
  EXPECT_EQ(verdict(entries), fmt::format("not enough free space to unpack the MSIX package: {} bytes needed, {} "
                                          "bytes free",
                                          total + kOneGiB, total + kOneGiB - 1));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), target());
  free_bytes = total + kOneGiB;
  EXPECT_EQ(verdict(entries), "ok");
  EXPECT_EQ(read_file(target() / "app" / "Morva.exe"), "exe");

  // A declared 8 GiB is not refused for its size, only for the room it needs.
  free_bytes = kEightGiB;
  // Needs 9 GiB with 8 GiB free. The entry holds no bytes at all, yet the mismatch is not what
  // gets reported, because space is checked before unpacking.
  EXPECT_EQ(verdict({raw("AppxManifest.xml", "", kEightGiB)}),
            fmt::format("not enough free space to unpack the MSIX package: {} bytes needed, {} bytes free",
                        kEightGiB + kOneGiB, kEightGiB));
}

TEST_F(ExtractRefusal, AtMostTwoHundredThousandEntries) {
  // No entry is a manifest and all are empty, so the space needed is the bare 1 GiB reserve. Both
  // refusals must come before a missing manifest would be noticed.
  std::vector<morva::testing::RawZipEntry> many(200'000, raw(""));
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "app/" + std::to_string(i);
  // 200000 pass the count and reach the space check (nothing free here),
  // so no file of them is ever written.
  free_bytes = 0;
  EXPECT_EQ(verdict(many), fmt::format("not enough free space to unpack the MSIX package: {} bytes needed, 0 bytes "
                                       "free",
                                       kOneGiB));
  many.push_back(raw("app/one-more"));
  EXPECT_EQ(verdict(many), "MSIX package has 200001 entries (at most 200000)");
  // Two verdicts but one question: the archive with 200001 entries is refused before free space is
  // looked at.
  EXPECT_EQ(asked.size(), 1u);
}

}  // namespace
}  // namespace morva_win_engine
