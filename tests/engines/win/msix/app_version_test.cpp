/*
 * Checks how the app's version is found, from the text of a version up to whole packages. The
 * tests climb in layers: packing version numbers, parsing package.json, reading that file out of
 * an app.asar archive, then finding such archives in an install folder or inside an MSIX zip.
 * Archives are built by the Asar fixture, whose header or declared size a test can falsify before
 * writing it to a scratch folder. Input that cannot be read gives an empty optional, or 0 when
 * packed, and not an exception.
 */
#include "engines/win/msix/app_version.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"

#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

namespace fs = std::filesystem;
using morva::testing::ScratchDir;
using morva::testing::write_file;
using testing::Asar;
using testing::le32;
using testing::package_json;

// The name an archive inside an MSIX must carry to be accepted; other names are passed over there.
constexpr const char* kName = "tavren-morva-electron";

TEST(PackVersion, PacksFourPartsOfSixteenBits) {
  struct Case {
    std::string text;
    uint64_t packed;
  };
  // The first part takes the highest 16 bits, so comparing packed values compares versions: 1.2 is
  // 1 in bits 48 to 63 and 2 in bits 32 to 47.
  const uint64_t v1_2 = uint64_t{1} << 48 | uint64_t{2} << 32;
  // Blanks are trimmed around the whole text but not inside it, and each part may have one plus
  // sign. A part above 65535 is held at 65535; 70000 needs 17 bits and would otherwise spill into
  // the part before it. A number that does not even fit 64 bits makes the whole text no version.
  const Case cases[] = {
      {"1.2", v1_2},
      {"1.2.0", v1_2},
      {"1.2.0.0", v1_2},
      {"1.2.0.1", v1_2 | 1},
      {"  26.5.1\t", uint64_t{26} << 48 | uint64_t{5} << 32 | uint64_t{1} << 16},
      {"+1.+2", v1_2},
      {"1.70000", uint64_t{1} << 48 | uint64_t{65535} << 32},
      {"65535.65535.65535.65535", UINT64_MAX},
      // No versions: all pack to 0.
      {"1.2.3.4.5", 0},
      {"", 0},
      {"v1.2", 0},
      {"1.2.3-beta", 0},
      {"-1.2", 0},
      {"1. 2", 0},
      {"1..2", 0},
      {"1.2.", 0},
      {"++1", 0},
      {"18446744073709551616", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pack_version(c.text), c.packed) << c.text;
  EXPECT_LT(pack_version("1.2"), pack_version("1.2.0.1"));
  // The parts keep their full 64 bits here; the cut to 65535 happens only in packing.
  EXPECT_EQ(parse_version_parts("18446744073709551615"), (VersionParts{UINT64_MAX, 0, 0, 0}));
  EXPECT_EQ(parse_version_parts("26.5.1"), (VersionParts{26, 5, 1, 0}));
}

TEST(PackageJson, ReadsVersionAndOptionalName) {
  struct Case {
    std::string text;
    std::optional<PackageJson> read;
  };
  // Only version and name are strict: repeating either one, or giving it a wrong type, spoils the
  // file, while repeated or odd values under other names do no harm. A null name counts as no
  // name, but a version is required.
  const Case cases[] = {
      {R"({"name":"a","version":"1.2.3"})", PackageJson{"1.2.3", "a"}},
      {" \n{\"version\":\"1\",\"name\":null}\n ", PackageJson{"1", std::nullopt}},
      {R"({"version":"1","scripts":{"x":1,"x":2},"deps":1,"deps":2})", PackageJson{"1", std::nullopt}},
      {R"({"name":"a"})", std::nullopt},                   // no version
      {R"({"version":"1","version":"2"})", std::nullopt},  // repeated version
      {R"({"version":"1","name":"a","name":"b"})", std::nullopt},
      {R"({"version":1})", std::nullopt},
      {R"({"version":"1","name":7})", std::nullopt},
      {R"({"version":"1"} {})", std::nullopt},  // more than one value
      {R"(["version"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_package_json(c.text), c.read) << c.text;
}

class AsarFile : public ::testing::Test {
 protected:
  // Overwrites the same file on each call, so a test can try many archives in turn.
  std::optional<PackageJson> read(const std::string& bytes) {
    write_file(dir / "app.asar", bytes);
    return read_asar_file(dir / "app.asar");
  }
  ScratchDir dir;
};

TEST_F(AsarFile, ReadsBothHeaderLayouts) {
  Asar pickled = Asar::with_package_json(package_json(kName, "1.4.2"));
  EXPECT_EQ(read(pickled.bytes()), (PackageJson{"1.4.2", kName}));

  // First word 300: a 300-byte header at 4, contents from 304.
  Asar plain = Asar::with_package_json(package_json(kName, "2.0.0"));
  plain.pickled = false;
  // The JSON is under 100 characters, so this pads it with spaces and cuts nothing off. As 300 is
  // a multiple of four, bytes() adds no zeros and the declared size stays 300.
  plain.header_json.resize(292, ' ');  // 4 + 4 length words + 292 = 300
  const std::string bytes = plain.bytes();
  ASSERT_EQ(bytes.substr(0, 4), le32(300));
  EXPECT_EQ(read(bytes), (PackageJson{"2.0.0", kName}));
}

TEST_F(AsarFile, HeaderIsTheFirstValueThatParses) {
  Asar asar = Asar::with_package_json(package_json(kName, "3.1.0"));
  // The first brace opens something that does not parse, so reading goes on to the next one; once
  // a value parses, the text after it is ignored. The offset may have a plus sign. One is taken
  // off the size because the contents end with an extra "x" that belongs to main.js.
  asar.header_json =
      "{not json {\"files\":{\"package.json\":{\"offset\":\"+0\",\"size\":" + std::to_string(asar.contents.size() - 1) +
      "}}} trailing {\"files\":{}}";
  EXPECT_EQ(read(asar.bytes()), (PackageJson{"3.1.0", kName}));
}

TEST_F(AsarFile, SizesFromTheFileAreCheckedAgainstIt) {
  const std::string json = package_json(kName, "1.0.0");
  Asar header_too_big = Asar::with_package_json(json);
  // One MiB is an acceptable header size in itself; it fails because the file is much shorter.
  header_too_big.declared_size = 1 << 20;  // beyond the end of the file
  EXPECT_EQ(read(header_too_big.bytes()), std::nullopt);

  // Zero leaves no header to parse, and one byte over 16 MiB is refused as well.
  for (uint32_t size : {0u, 16u * 1024 * 1024 + 1}) {
    Asar asar = Asar::with_package_json(json);
    asar.declared_size = size;
    EXPECT_EQ(read(asar.bytes()), std::nullopt) << size;
  }

  // Swaps only the package.json entry and keeps the contents, so each result depends on the entry
  // alone.
  const auto with_entry = [&](const std::string& entry) {
    Asar asar = Asar::with_package_json(json);
    asar.header_json = R"({"files":{"package.json":)" + entry + "}}";
    return read(asar.bytes());
  };
  // A size far beyond the file is refused without trying to allocate it.
  EXPECT_EQ(with_entry(R"({"offset":"0","size":1152921504606846976})"), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"18446744073709551615","size":1})"), std::nullopt);  // overflows
  // A well-formed offset, but the contents are only 68 bytes long.
  EXPECT_EQ(with_entry(R"({"offset":"1000","size":1})"), std::nullopt);
  // The size is right here; the entry fails because its offset is a number and not a string.
  EXPECT_EQ(with_entry(R"({"offset":0,"size":)" + std::to_string(json.size()) + "}"), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"","size":1})"), std::nullopt);
  // A minus sign is refused even for zero, although "+0" is accepted.
  EXPECT_EQ(with_entry(R"({"offset":"-0","size":1})"), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"0","size":-1})"), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"0","size":1.5})"), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"0"})"), std::nullopt);
  // The same helper with a correct entry does read, which shows that the refusals above come from
  // the entries.
  EXPECT_EQ(with_entry(R"({"offset":"0","size":)" + std::to_string(json.size()) + "}"), (PackageJson{"1.0.0", kName}));

  // The length is given because a string made from the bare literal would end at its first zero
  // byte, after one byte.
  EXPECT_EQ(read(std::string("\x04\x00\x00", 3)), std::nullopt);  // shorter than its first words
  EXPECT_EQ(read_asar_file(dir / "missing.asar"), std::nullopt);
}

std::string repeated(std::string_view text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The header is read as the reader reads it: the last of repeated names
// wins, names are compared after their escapes, and only the top level's
// files."package.json" counts.
TEST(AsarHeader, PackageJsonEntryIsReadAsTheReaderReadsIt) {
  const ScratchDir dir;
  const std::string json = package_json(kName, "1.0.0");
  const std::string entry = R"({"offset":"0","size":)" + std::to_string(json.size()) + "}";
  struct Case {
    std::string header;
    bool found;
  };
  // Later names replace earlier ones at every level, even when the later value is useless: a
  // second empty "files" hides the good one, and a final "size":[] spoils the entry. For the depth
  // limit, the outer object and "files" are two levels, so 125 brackets make 127 and still read,
  // while 126 make 128.
  const Case cases[] = {
      {R"({"files":{"package.json":)" + entry + "}}", true},
      {R"({"files":{"package.json":)" + entry + R"(},"files":{}})", false},
      {R"({"files":{},"files":{"package.json":)" + entry + "}}", true},
      {R"({"files":{"package.json":)" + entry + R"(,"package.json":"x"}})", false},
      {R"({"files":{"package.json":{"offset":"1000","offset":"0","size":7,"size":)" + std::to_string(json.size()) +
           "}}}",
       true},
      {R"({"files":{"package.json":{"offset":"0","size":)" + std::to_string(json.size()) + R"(,"size":[]}}})", false},
      {R"({"fil\u0065s":{"package\u002ejson":)" + entry + "}}", true},
      {R"({"x":{"files":{"package.json":)" + entry + "}}}", false},
      {R"({"files":[{"package.json":)" + entry + "}]}", false},
      {R"({"files":{"a":{"package.json":)" + entry + "}}}", false},
      {R"({"files":{"package.json":)" + entry + R"(,"deep":)" + repeated("[", 125) + repeated("]", 125) + "}}",
       true},  // 127 levels
      {R"({"files":{"package.json":)" + entry + R"(,"deep":)" + repeated("[", 126) + repeated("]", 126) + "}}",
       false},  // 128 levels: the header does not read
  };
  for (const auto& c : cases) {
    Asar asar = Asar::with_package_json(json);
    // The contents keep a good package.json at offset 0, so a miss can only come from the header.
    asar.header_json = c.header;
    write_file(dir / "app.asar", asar.bytes());
    EXPECT_EQ(read_asar_file(dir / "app.asar").has_value(), c.found) << c.header;
  }
}

// An install folder with app.asar files at the given places.
class InstallFolder : public ::testing::Test {
 protected:
  void place(const fs::path& relative, const std::string& version, const std::string& name = kName) {
    write_file(dir / relative, Asar::with_package_json(package_json(name, version)).bytes());
  }
  ScratchDir dir;
};

TEST_F(InstallFolder, CandidatesAreTheThreeKnownPlaces) {
  place("VFS/ProgramFilesArm64/Morva/resources/app.asar", "1.2.3");
  const auto candidates = find_app_asar(dir.path());
  // All three places are listed although only the last one exists; the readers skip those that are
  // missing.
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0], dir / "resources" / "app.asar");
  EXPECT_EQ(candidates[2], dir / "VFS" / "ProgramFilesArm64" / "Morva" / "resources" / "app.asar");
  EXPECT_EQ(read_installed_version(dir.path()), "1.2.3");
  EXPECT_EQ(read_installed_package_name(dir.path()), kName);
}

TEST_F(InstallFolder, BlankVersionsAndUnreadableFilesArePassedOver) {
  place("resources/app.asar", "   ");
  write_file(dir / "VFS/ProgramFilesX64/Morva/resources/app.asar", "not an archive");
  place("VFS/ProgramFilesArm64/Morva/resources/app.asar", " 26.5.1 ", " other ");
  // The version comes from the third archive, although its name is a different one: unlike the
  // MSIX reader, this one does not filter by name. Blanks around the version are trimmed.
  EXPECT_EQ(read_installed_version(dir.path()), "26.5.1");
  EXPECT_EQ(read_installed_package_name(dir.path()), kName);  // the first non-blank name
}

TEST_F(InstallFolder, SearchReachesSixLevelsDown) {
  place("a/b/c/d/e/f/app.asar", "6.0.0");
  auto candidates = find_app_asar(dir.path());
  // A file found by the search is added after the three fixed places, so those are tried first.
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[3], dir / "a/b/c/d/e/f/app.asar");
  EXPECT_EQ(read_installed_version(dir.path()), "6.0.0");

  // Without this the file six levels down would still be there and would be found again.
  fs::remove_all(dir / "a");
  place("a/b/c/d/e/f/g/app.asar", "7.0.0");
  EXPECT_EQ(find_app_asar(dir.path()).size(), 3u);
  EXPECT_EQ(read_installed_version(dir.path()), std::nullopt);
}

TEST_F(InstallFolder, SearchStopsAtTheFirstNameMatchAndCaseCounts) {
  // The test needs a file system that tells case apart, since a folder app.asar is later made
  // beside this file.
  place("x/APP.ASAR", "9.9.9");
  EXPECT_EQ(find_app_asar(dir.path()).size(), 3u);
  // A folder named app.asar ends the search too; it just reads as nothing.
  fs::create_directories(dir / "x" / "app.asar");
  const auto candidates = find_app_asar(dir.path());
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[3], dir / "x" / "app.asar");
  EXPECT_EQ(read_installed_version(dir.path()), std::nullopt);
  EXPECT_EQ(read_installed_version(dir / "missing"), std::nullopt);
}

// An install folder that is not known (an empty path) holds nothing; the
// working folder is never taken in its place.
TEST_F(InstallFolder, EmptyFolderPathReadsNothing) {
  place("resources/app.asar", "1.2.3");
  place("VFS/ProgramFilesX64/Morva/resources/app.asar", "1.2.4");
  // With the working folder set here, joining "resources/app.asar" to an empty path would find a
  // real archive, so the empty results below mean something.
  const testing::WorkingFolder working(dir.path());
  EXPECT_EQ(find_app_asar(fs::path()), std::vector<fs::path>{});
  EXPECT_EQ(read_installed_version(fs::path()), std::nullopt);
  EXPECT_EQ(read_installed_package_name(fs::path()), std::nullopt);
  // The same folder given by its path does read, and the first place wins over the 1.2.4 in the
  // second.
  EXPECT_EQ(read_installed_version(dir.path()), "1.2.3");
}

class MsixVersion : public ::testing::Test {
 protected:
  // Rewrites the package from scratch each time, so entries from an earlier call do not linger.
  std::optional<std::string> read(const std::vector<std::pair<std::string, std::string>>& entries) {
    testing::write_zip(dir / "p.msix", entries);
    return read_app_version((dir / "p.msix").string());
  }
  static std::string asar(const std::string& name, const std::string& version) {
    return Asar::with_package_json(package_json(name, version)).bytes();
  }
  ScratchDir dir;
};

TEST_F(MsixVersion, ReadsTheManagedAppsArchive) {
  // Entries are matched by the end of their path, whatever folders come before. Case is ignored
  // and backslashes count as separators, unlike the case-sensitive search in an install folder.
  EXPECT_EQ(read({{"AppxManifest.xml", "<Package/>"},
                  {"VFS/ProgramFilesX64/Morva/Resources/APP.ASAR", asar(kName, " 1.4.2 ")}}),
            "1.4.2");
  EXPECT_EQ(read({{"resources\\app.asar", asar(kName, "1.0.0")}}), "1.0.0");
  Asar plain = Asar::with_package_json(package_json(kName, "2.0.0"));
  plain.pickled = false;
  EXPECT_EQ(read({{"resources/app.asar", plain.bytes()}}), "2.0.0");
}

TEST_F(MsixVersion, PassesOverArchivesOfOtherPackages) {
  EXPECT_EQ(
      read({{"a/resources/app.asar", asar("some-other-app", "5.0.0")}, {"b/resources/app.asar", asar(kName, "1.4.2")}}),
      "1.4.2");
  // With no archive of the right name there is no answer; the other app's version is not used
  // instead.
  EXPECT_EQ(read({{"resources/app.asar", asar("some-other-app", "5.0.0")}}), std::nullopt);
  EXPECT_EQ(read({{"resources/app.asar", asar(kName, "  ")}}), std::nullopt);
  // The match covers whole path parts: neither a longer file name nor a folder that merely ends in
  // "resources" counts.
  EXPECT_EQ(read({{"resources/app.asar.bak", asar(kName, "1.0.0")}, {"xresources/app.asar", asar(kName, "1.0.0")}}),
            std::nullopt);
}

TEST_F(MsixVersion, LimitsWhatIsRead) {
  const auto with_entry = [&](const std::string& entry, const std::string& contents) {
    Asar asar;
    asar.header_json = R"({"files":{"package.json":)" + entry + "}}";
    asar.contents = contents;
    return read({{"resources/app.asar", asar.bytes()}});
  };
  const std::string json = package_json(kName, "1.0.0");
  EXPECT_EQ(with_entry(R"({"offset":"0","size":)" + std::to_string(json.size()) + "}", json), "1.0.0");
  // Larger than 1 MiB, even though it is all there.
  std::string big = json;
  // The padding goes in before the closing brace, so the JSON stays valid and keeps its name and
  // version. Only its size can be the reason for the refusal.
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(1024 * 1024, 'p') + "\"");
  EXPECT_EQ(with_entry(R"({"offset":"0","size":)" + std::to_string(big.size()) + "}", big), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"0","size":0})", json), std::nullopt);
  // The offset is 256 MiB plus one byte, while the contents hold just 67 bytes.
  EXPECT_EQ(with_entry(R"({"offset":"268435457","size":10})", json), std::nullopt);
  EXPECT_EQ(with_entry(R"({"offset":"100","size":10})", json), std::nullopt);  // the entry ends first

  Asar lying = Asar::with_package_json(json);
  lying.declared_size = 16 * 1024 * 1024 + 1;
  EXPECT_EQ(read({{"resources/app.asar", lying.bytes()}}), std::nullopt);
  lying.pickled = false;
  // In the plain layout the first word is the header size itself. Three bytes do not even cover
  // the first length word, so no JSON can be found.
  lying.declared_size = 3;
  EXPECT_EQ(read({{"resources/app.asar", lying.bytes()}}), std::nullopt);
}

TEST_F(MsixVersion, NoArchiveNoAnswer) {
  write_file(dir / "junk.msix", "not a zip");
  // A file that is no zip and a file that does not exist give the same empty answer, so a caller
  // cannot tell them apart.
  EXPECT_EQ(read_app_version((dir / "junk.msix").string()), std::nullopt);
  EXPECT_EQ(read_app_version((dir / "missing.msix").string()), std::nullopt);
}

}  // namespace
}  // namespace morva_win_engine
