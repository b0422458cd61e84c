/*
 * Tests how MSIX packages are read, checked and named, at three levels. The fixture tests write
 * real zip files to a scratch directory and read them back, covering file, archive and entry
 * handling. The parser tests pass XML strings straight in, and the last tests start from
 * ready-made identity values to check JSON, validation and the full package name. Many
 * expectations compare whole rendered errors or log lines, so a change of wording in the engine
 * fails here too.
 */
#include "engines/win/msix/msix.hpp"

#include <gtest/gtest.h>

#include "tests/support/package_fixtures.hpp"
#include "tests/support/scratch.hpp"

namespace morva_win_engine {
namespace {

using morva::testing::LogCapture;
using morva::testing::ScratchDir;
using testing::appx_manifest;
using testing::morva_identity;

// The defaults pass both validation and moniker building, so a case overrides just the field it is
// about. The publisher is fixed and differs from the one in the XML fixture.
MsixManifestInfo identity(std::string version = "1.4.2.0", std::string arch = "x64",
                          std::optional<std::string> resource = std::nullopt, std::string name = "Tavren.Morva") {
  return MsixManifestInfo{std::move(name), "CN=Tavren", std::move(version), std::move(arch), std::move(resource)};
}

// GoogleTest builds a new fixture object for each test, so tests do not share a scratch directory.
// Within one test, every write goes to the same package.msix, so a package has to be read before
// the next one is written.
class Package : public ::testing::Test {
 protected:
  std::string write(const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto path = dir / "package.msix";
    testing::write_zip(path, entries);
    return path.string();
  }
  // Folds success and failure into one string, so a single comparison covers both. An accepted
  // manifest gives "ok", whatever its contents.
  std::string error_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto read = read_msix_manifest(write(entries));
    return read ? "ok" : read.error().to_string();
  }
  ScratchDir dir;
};

TEST_F(Package, ReadsTheIdentityAndLogsIt) {
  LogCapture log;
  // The padded ResourceId is appended after the identity's own attributes. The expected value
  // below is "en-us", which shows that the surrounding spaces are trimmed.
  const std::string path =
      write({{"AppxManifest.xml", appx_manifest(morva_identity("1.4.2.0", "arm64") + R"( ResourceId=" en-us ")")},
             {"resources/app.asar", "x"}});
  const auto info = read_msix_manifest(path);
  ASSERT_TRUE(info) << info.error().to_string();
  MsixManifestInfo expected = identity("1.4.2.0", "arm64", "en-us");
  // The struct is compared as a whole, so the helper's publisher has to be replaced with the one
  // the XML fixture carries.
  expected.publisher = "CN=00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(*info, expected);
  EXPECT_TRUE(log.contains("MSIX identity name=Tavren.Morva version=1.4.2.0 arch=arm64"));
}

// A file that cannot be opened is reported as an io error, while one that opens but is not a zip
// is a manifest parse error. The first message is compared in full, including the system's text;
// for the zip failure only the prefix is fixed.
TEST_F(Package, OpeningFailures) {
  const auto missing = read_msix_manifest((dir / "nothing.msix").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "io error: open MSIX: No such file or directory (os error 2)");

  morva::testing::write_file(dir / "junk.msix", "definitely not a zip archive");
  const auto junk = read_msix_manifest((dir / "junk.msix").string());
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().to_string().starts_with("failed to parse MSIX manifest: open MSIX zip: "))
      << junk.error().to_string();

  // The entry must sit at the root under exactly its name.
  for (const std::string name : {"appxmanifest.xml", "sub/AppxManifest.xml", "AppxManifest.xml.bak"}) {
    EXPECT_TRUE(error_of({{name, appx_manifest(morva_identity())}})
                    .starts_with("failed to parse MSIX manifest: read AppxManifest.xml: "))
        << name;
  }
}

TEST_F(Package, ManifestEntryIsCappedAndMustBeUtf8) {
  // Compresses to almost nothing, so the archive itself stays small.
  std::string huge = appx_manifest(morva_identity());
  // The padding alone equals the cap, so the surrounding markup pushes the entry over it. Keeping
  // the padding in a comment before the closing tag leaves the XML well formed, so size is the
  // only ground for refusal.
  huge.insert(huge.find("</Package>"), "<!--" + std::string(kMaxAppxManifestBytes, ' ') + "-->");
  EXPECT_EQ(error_of({{"AppxManifest.xml", huge}}),
            "failed to parse MSIX manifest: decode AppxManifest.xml: entry is larger than 16777216 bytes");

  std::string at_cap = appx_manifest(morva_identity());
  // The padding is the cap minus the current size, which makes the entry exactly 16777216 bytes.
  // It must still be accepted: the limit is inclusive.
  at_cap.insert(at_cap.find("</Package>"), std::string(kMaxAppxManifestBytes - at_cap.size(), ' '));
  ASSERT_EQ(at_cap.size(), kMaxAppxManifestBytes);
  EXPECT_EQ(error_of({{"AppxManifest.xml", at_cap}}), "ok");

  // The byte 0xFF cannot occur in valid UTF-8, so decoding fails before the XML matters.
  EXPECT_EQ(error_of({{"AppxManifest.xml", appx_manifest(morva_identity() + " Extra=\"\xFF\"")}}),
            "failed to parse MSIX manifest: decode AppxManifest.xml: stream did not contain valid UTF-8");
}

TEST_F(Package, ReadsDependenciesInDocumentOrder) {
  // Five elements go in and three come out. Names are trimmed, and an element whose name is absent
  // or blank is dropped without an error. The prefixed element inside Nested is still found, so
  // neither depth nor prefix matters. Blank optional attributes, such as the architecture " " and
  // the empty publisher, become nullopt.
  const std::string deps = R"(
  <Dependencies>
    <PackageDependency Name=" Microsoft.VCLibs.140.00.UWPDesktop " MinVersion="14.0.30704.0" Publisher="CN=Microsoft Corporation" />
    <Nested><uap:PackageDependency Name="Microsoft.WindowsAppRuntime.1.5" ProcessorArchitecture=" " /></Nested>
    <PackageDependency Publisher="CN=nameless" />
    <PackageDependency Name="   " />
    <PackageDependency Name="other.Package" Publisher="" />
  </Dependencies>)";
  const auto read = read_msix_dependencies(write({{"AppxManifest.xml", appx_manifest(morva_identity(), deps)}}));
  ASSERT_TRUE(read) << read.error().to_string();
  const std::vector<MsixPackageDependency> expected = {
      {"Microsoft.VCLibs.140.00.UWPDesktop", "CN=Microsoft Corporation", "14.0.30704.0", std::nullopt},
      {"Microsoft.WindowsAppRuntime.1.5", std::nullopt, std::nullopt, std::nullopt},
      {"other.Package", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*read, expected);
  // Having no dependencies is a success with an empty list, and the bare Identity shows that this
  // parser does not require its attributes.
  EXPECT_EQ(parse_package_dependencies("<Package><Identity/></Package>").value().size(), 0u);
}

TEST(MsixIdentity, ReadsTheFirstIdentityByLocalName) {
  struct Case {
    std::string xml;
    std::string result;  // the identity as name|publisher|version|arch|resource, or the error
  };
  // A missing resource id prints as "-", which keeps it distinct from an empty field such as the
  // blank version below.
  const auto describe = [](std::string_view xml) -> std::string {
    const auto info = parse_msix_identity(xml);
    if (!info) return info.error().to_string();
    return info->name + "|" + info->publisher + "|" + info->version + "|" + info->processor_architecture + "|" +
           info->resource_id.value_or("-");
  };
  // Prefixes are ignored on elements and attributes alike. The first Identity in document order
  // wins even when nested deeper, so B beats C, and the first of two duplicate attributes wins.
  // Required attributes may be empty but not absent, and Name keeps its spaces, whereas a blank
  // ResourceId counts as absent. Identityx shows that the whole local name must match.
  const Case cases[] = {
      {appx_manifest(morva_identity()), "Tavren.Morva|CN=00000000-0000-0000-0000-000000000000|1.4.2.0|x64|-"},
      {R"(<f:Package xmlns:f="urn:x"><f:Identity f:Name=" A " Publisher="P" Version="" ProcessorArchitecture="neutral" ResourceId="  "/></f:Package>)",
       " A |P||neutral|-"},
      {R"(<Package><Deep><Deeper><Identity Name="B" Publisher="P" Version="1" ProcessorArchitecture="x86"/></Deeper></Deep><Identity Name="C" Publisher="P" Version="2" ProcessorArchitecture="x64"/></Package>)",
       "B|P|1|x86|-"},
      {R"(<Package><Identity Name="A" Name="B" Publisher="P" Version="1" ProcessorArchitecture="x64"/></Package>)",
       "A|P|1|x64|-"},
      {R"(<Package><Identity Name="A"/></Package>)", "failed to parse MSIX manifest: Identity missing Publisher"},
      {R"(<Package><Identity Name="A" Publisher="P" Version="1"/></Package>)",
       "failed to parse MSIX manifest: Identity missing ProcessorArchitecture"},
      {R"(<Package><Identityx Name="A"/></Package>)",
       "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.xml), c.result) << c.xml;
}

TEST(MsixIdentity, RefusesDocumentTypesAndMalformedXml) {
  // A document type is refused whether it is internal or external. The third string holds a
  // complete Identity but never closes Package, so a parser that stopped at the first match would
  // wrongly accept it.
  const std::string refused[] = {
      R"(<?xml version="1.0"?><!DOCTYPE Package [<!ENTITY x "y">]><Package><Identity Name="&x;" Publisher="P" Version="1" ProcessorArchitecture="x64"/></Package>)",
      R"(<!DOCTYPE Package SYSTEM "file:///etc/passwd"><Package/>)",
      R"(<Package><Identity Name="A" Publisher="P" Version="1" ProcessorArchitecture="x64"/>)",
      R"(<Package></Other>)",
      R"(<Package/><Package/>)",
      "",
  };
  for (const auto& xml : refused) {
    const auto info = parse_msix_identity(xml);
    ASSERT_FALSE(info) << xml;
    EXPECT_TRUE(info.error().to_string().starts_with("failed to parse MSIX manifest: AppxManifest.xml: "))
        << info.error().to_string();
    EXPECT_FALSE(parse_package_dependencies(xml)) << xml;
    // This function returns an optional with no error, so malformed XML looks the same to its
    // caller as a manifest without an executable.
    EXPECT_EQ(manifest_entry_executable(xml), std::nullopt) << xml;
  }
}

TEST(MsixIdentity, EntryExecutableOfTheFirstApplication) {
  const std::string apps = R"(
  <Applications>
    <Application Id="Morva" Executable="app\Morva.exe" EntryPoint="Windows.FullTrustApplication" />
    <Application Id="Other" Executable="other.exe" />
  </Applications>)";
  EXPECT_EQ(manifest_entry_executable(appx_manifest(morva_identity(), apps)), "app\\Morva.exe");
  // Only the first Application counts. It has no Executable, so the search ends there and b.exe is
  // not used as a fallback.
  EXPECT_EQ(manifest_entry_executable(R"(<Package><Application Id="A"/><Application Executable="b.exe"/></Package>)"),
            std::nullopt);
  EXPECT_EQ(manifest_entry_executable(appx_manifest(morva_identity())), std::nullopt);
  EXPECT_EQ(manifest_entry_executable("not xml at all"), std::nullopt);
}

TEST(MsixIdentity, JsonLeavesAnAbsentResourceIdOut) {
  // An absent resource id drops the key altogether instead of writing null. The text comparison
  // also fixes key order and spelling.
  EXPECT_EQ(morva::json::compact(morva::json::to_json(identity())),
            R"({"name":"Tavren.Morva","publisher":"CN=Tavren","version":"1.4.2.0","processorArchitecture":"x64"})");
  EXPECT_EQ(
      morva::json::compact(morva::json::to_json(identity("1", "x64", "en"))),
      R"({"name":"Tavren.Morva","publisher":"CN=Tavren","version":"1","processorArchitecture":"x64","resourceId":"en"})");
}

TEST(MsixIdentity, FrameworkPrefixes) {
  struct Case {
    std::string name;
    bool framework;
  };
  // Matching ignores case, and the trailing dot belongs to the prefix: "Microsoft.VCLibs." matches
  // but "Microsoft.VCLibs" does not. In the non-ASCII case, a two-byte character sits where "s."
  // would be.
  const Case cases[] = {
      {"Microsoft.VCLibs.140.00", true},
      {"microsoft.vclibs.140.00.UWPDesktop", true},
      {"Microsoft.VCLibs.", true},
      {"Microsoft.VCLibs", false},
      {"Microsoft.WindowsAppRuntime.1.5", true},
      {"MICROSOFT.UI.XAML.2.8", true},
      {"Microsoft.NET.Native.Framework.2.2", true},
      {"Microsoft.VCLib\xC3\xA9.x", false},
      {"Contoso.Framework", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_framework_dependency(c.name), c.framework) << c.name;
}

TEST(MsixValidation, ChecksNameVersionAndArchitectureInOrder) {
  struct Case {
    MsixManifestInfo info;
    std::string version;
    // With nullopt the architecture is not checked. An empty string is still compared, and fails.
    std::optional<std::string> arch;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {identity(), "1.4.2.0", "x64", ""},
      {identity("1.4.2.0", "neutral"), "1.4.2.0", "amd64", ""},
      {identity("1.4.2.0", "X64"), "1.4.2.0", "X86_64", ""},
      {identity("1.4.2.0", "arm64"), "1.4.2.0", "aarch64", ""},
      {identity("1.4.2.0", "x86"), "1.4.2.0", std::nullopt, ""},
      {identity("1.4.2.0", "x86"), "1.4.2.0", "X86", ""},
      {identity("1.4.2.0", "x64"), "1.4.2.0", "arm64", "unexpected architecture x64; expected arm64"},
      {identity("1.4.2.0", "x86"), "1.4.2.0", "x64", "unexpected architecture x86; expected x64"},
      {identity("1.4.2.0", "x64"), "1.4.2.0", "", "unexpected architecture x64; expected "},
      {identity("1.2.3.0"), "1.2.3.00", "x64", "unexpected package version 1.2.3.0; expected 1.2.3.00"},
      {identity("1.2.3.0"), "1.2.3", std::nullopt, "unexpected package version 1.2.3.0; expected 1.2.3"},
      {identity("1.0.0.0", "arm", std::nullopt, "Tavren.Morva.Beta"), "2", "arm64",
       "unexpected package identity Tavren.Morva.Beta; expected Tavren.Morva"},
  };
  for (const auto& c : cases) {
    // Created inside the loop so that each case is checked against its own log output.
    LogCapture log;
    const auto result = validate_msix_identity(c.info, c.version, c.arch);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error().to_string();
      EXPECT_TRUE(log.contains("MSIX identity validated name=Tavren.Morva version=" + c.info.version));
    } else {
      ASSERT_FALSE(result) << c.error;
      EXPECT_EQ(result.error().to_string(), "failed to parse MSIX manifest: " + c.error);
      EXPECT_TRUE(log.contains("MSIX identity mismatch error=failed to parse MSIX manifest: " + c.error));
    }
  }
}

TEST(MsixMoniker, BuildsTheFullName) {
  struct Case {
    MsixManifestInfo info;
    std::string result;
  };
  const std::string invalid = "failed to parse MSIX manifest: ";
  // An absent resource id leaves its segment empty, hence the double underscore. The version needs
  // four decimal parts of at most 65535 and is copied as written: 01 stays 01, and 000000000065535
  // passes because its value counts, not its length. Architecture is trimmed and lowercased before
  // it is checked, so " X64 " becomes x64. An underscore in the resource id is refused; that
  // character separates the segments. The name must match in case.
  const Case cases[] = {
      {identity(), "Tavren.Morva_1.4.2.0_x64__m7r2kq0vx9h3t"},
      {identity("01.2.3.0", " X64 "), "Tavren.Morva_01.2.3.0_x64__m7r2kq0vx9h3t"},
      {identity("1.2.3.65535", "neutral", "en-US.1"), "Tavren.Morva_1.2.3.65535_neutral_en-US.1_m7r2kq0vx9h3t"},
      {identity("1.2.3.4", "arm64", "split.scale-100"), "Tavren.Morva_1.2.3.4_arm64_split.scale-100_m7r2kq0vx9h3t"},
      {identity("1.2.3"), invalid + "invalid package version 1.2.3"},
      {identity("1.2.3.65536"), invalid + "invalid package version 1.2.3.65536"},
      {identity("1.2.3.4."), invalid + "invalid package version 1.2.3.4."},
      {identity("1.2.+3.4"), invalid + "invalid package version 1.2.+3.4"},
      {identity("1.2.3.000000000065535"), "Tavren.Morva_1.2.3.000000000065535_x64__m7r2kq0vx9h3t"},
      {identity("1.2.3.4", "ARM"), invalid + "invalid package architecture ARM"},
      {identity("1.2.3.4", "x64", "en_us"), invalid + "invalid package resource id"},
      {identity("1.2.3.4", "x64", std::nullopt, "tavren.morva"),
       invalid + "unexpected package identity tavren.morva; expected Tavren.Morva"},
  };
  for (const auto& c : cases) {
    const auto moniker = expected_package_moniker(c.info);
    EXPECT_EQ(moniker ? *moniker : moniker.error().to_string(), c.result) << c.info.version;
  }
}

}  // namespace
}  // namespace morva_win_engine
