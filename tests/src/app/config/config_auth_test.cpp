// The API key in auth.json: what a set accepts, what the file looks like
// afterwards, what survives of the managed app's own entries, and what a
// delete leaves behind.
#include "src/app/config/config_auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "src/app/config/config_editor.hpp"
#include "tests/support/editor_home.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Adds the two paths to the shared home. The key file and its backup stand side by side in the
// editor's folder.
struct AuthHome : testing::EditorHome {
  fs::path auth() const { return folder / "auth.json"; }
  fs::path backup() const { return folder / "auth.json.bak"; }
};

using testing::outcome;

// Trimming comes before the checks: the longest key with a space on each side is two bytes over
// the limit as typed and is still stored, while one byte more of the key itself is refused.
TEST(ConfigApiKey, TheKeyIsTrimmedAndHeldToItsLimits) {
  // One text serves both a key that is too long and one with a control character inside.
  const std::string refused = "update engine error: API Key 格式无效或长度超限";
  // Control characters matter only inside the key, as a tab or line feed at its ends is trimmed
  // away. U+0085 and U+009F count as control characters too, while U+00A0 and letters beyond ASCII
  // are kept. The literal with \x7f is split because a hex escape would otherwise take in the
  // digits 123 after it.
  const struct {
    std::string key;
    std::optional<std::string> stored;  // nullopt: refused with `refused`
  } cases[] = {
      {"  sk-123 \t\n", "sk-123"},
      {std::string(kApiKeyMaxBytes, 'k'), std::string(kApiKeyMaxBytes, 'k')},
      {" " + std::string(kApiKeyMaxBytes, 'k') + " ", std::string(kApiKeyMaxBytes, 'k')},
      {std::string(kApiKeyMaxBytes + 1, 'k'), std::nullopt},
      {"sk\t123", std::nullopt},
      {"sk\n123", std::nullopt},
      {"sk\x7f"
       "123",
       std::nullopt},
      {"sk\u0085"
       "123",
       std::nullopt},
      {"sk\u009f"
       "123",
       std::nullopt},
      {"sk-密钥-ключ", "sk-密钥-ключ"},
      {"sk\u00a0mid", "sk\u00a0mid"},
  };
  for (const auto& c : cases) {
    AuthHome home;
    const auto view = home.editor.set_api_key(c.key, false);
    if (c.stored) {
      ASSERT_TRUE(view) << outcome(view);
      EXPECT_TRUE(view->api_key_configured);
      // The whole object is compared, so a set that wrote any further entry would fail here.
      EXPECT_EQ(*json::parse(read_file(home.auth())), json::Json({{"TAVREN_API_KEY", *c.stored}}));
    } else {
      // Prints the key's size and not the key, which may be very long.
      EXPECT_EQ(outcome(view), refused) << c.key.size();
      EXPECT_FALSE(fs::exists(home.auth()));
    }
  }
  // The ideographic space U+3000 is trimmed like any other, so with a tab it makes a blank key.
  // That has its own text, different from the one for the limits.
  for (const std::string blank : {"", "   ", "\u3000\t"}) {
    AuthHome home;
    EXPECT_EQ(outcome(home.editor.set_api_key(blank, false)), "update engine error: API Key 不能为空");
  }
}

TEST(ConfigApiKey, ANewFileIsPrettySortedEndsWithALineFeedAndIsTheUsersAlone) {
  AuthHome home;
  const auto view = home.editor.set_api_key("sk-1", true);
  ASSERT_TRUE(view) << outcome(view);
  // The flag passed to the set comes back unchanged in the view.
  EXPECT_TRUE(view->morva_running);
  EXPECT_EQ(read_file(home.auth()), "{\n  \"TAVREN_API_KEY\": \"sk-1\"\n}\n");
  struct stat facts {};
  ASSERT_EQ(stat(home.auth().c_str(), &facts), 0);
  // Only the owner may read or write the file, since it holds the key in plain text.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(home.backup()));
}

TEST(ConfigApiKey, TheManagedAppsEntriesSurviveASetAndADelete) {
  AuthHome home;
  // The entries are out of order at both levels, and the key is a number, so sorting, nested
  // values and the type error are all covered by one file.
  const std::string before =
      R"({"zeta":{"b":[1,{"y":2,"x":"é"}],"a":null},"TAVREN_API_KEY":5,"alpha":"line\nfeed","OPENAI":true})";
  write_file(home.auth(), before);
  // The number is a type error in the view until a set replaces it.
  EXPECT_EQ(home.editor.view(false)->auth_error, "auth.json 中的 TAVREN_API_KEY 必须是字符串");

  auto view = home.editor.set_api_key("sk-new", false);
  ASSERT_TRUE(view) << outcome(view);
  EXPECT_EQ(view->auth_error, std::nullopt);
  // A set writes the whole file anew. Keys are sorted by byte at each level, so capitals come
  // before small letters, while the array keeps its order. The é stays as it is and the line feed
  // stays escaped.
  EXPECT_EQ(read_file(home.auth()),
            "{\n"
            "  \"OPENAI\": true,\n"
            "  \"TAVREN_API_KEY\": \"sk-new\",\n"
            "  \"alpha\": \"line\\nfeed\",\n"
            "  \"zeta\": {\n"
            "    \"a\": null,\n"
            "    \"b\": [\n"
            "      1,\n"
            "      {\n"
            "        \"x\": \"é\",\n"
            "        \"y\": 2\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}\n");
  // The backup holds the earlier bytes as they were, not a reformatted copy.
  EXPECT_EQ(home.text(home.backup()), before);

  view = home.editor.delete_api_key(false);
  ASSERT_TRUE(view) << outcome(view);
  EXPECT_FALSE(view->api_key_configured);
  const std::string after = read_file(home.auth());
  // Searched in the raw text, so the name may not be left anywhere in the file, not just not as an
  // entry.
  EXPECT_EQ(after.find("TAVREN_API_KEY"), std::string::npos);
  EXPECT_EQ(*json::parse(after), *json::parse(R"({"OPENAI":true,"alpha":"line\nfeed",
                                                  "zeta":{"a":null,"b":[1,{"x":"é","y":2}]}})"));
  EXPECT_FALSE(fs::exists(home.backup())) << "the backup held the key";
}

// After the first two sets auth.json holds sk-b and the backup sk-a. The third key is sk-b once
// trimmed, so it equals the stored one and neither file may change.
TEST(ConfigApiKey, TheStoredKeyAgainWritesNothing) {
  AuthHome home;
  ASSERT_TRUE(home.editor.set_api_key("sk-a", false));
  ASSERT_TRUE(home.editor.set_api_key("sk-b", false));
  // A time one day back makes a rewrite visible however coarse the file system's clock is.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(home.auth(), old_time);
  ASSERT_TRUE(home.editor.set_api_key("  sk-b  ", false));
  EXPECT_EQ(fs::last_write_time(home.auth()), old_time);
  // A needless save would have put sk-b in the backup and lost sk-a.
  EXPECT_NE(home.text(home.backup())->find("sk-a"), std::string::npos);
}

TEST(ConfigApiKey, DeleteLeavesNoCopyOfTheKey) {
  // The only entry: "{}" remains.
  AuthHome home;
  ASSERT_TRUE(home.editor.set_api_key("sk-a", false));
  // The second set is what makes a backup, as the first one finds no file to copy.
  ASSERT_TRUE(home.editor.set_api_key("sk-b", false));
  ASSERT_TRUE(fs::exists(home.backup()));
  auto view = home.editor.delete_api_key(false);
  ASSERT_TRUE(view) << outcome(view);
  EXPECT_EQ(read_file(home.auth()), "{}\n");
  EXPECT_FALSE(fs::exists(home.backup()));

  // Without a key nothing is written, and a backup left over still goes.
  AuthHome other;
  write_file(other.auth(), R"({"x":1})");
  write_file(other.backup(), R"({"TAVREN_API_KEY":"sk-old"})");
  view = other.editor.delete_api_key(false);
  ASSERT_TRUE(view) << outcome(view);
  // The text is compact and has no final line feed. Any rewrite would have changed both, so equal
  // bytes mean it was not written.
  EXPECT_EQ(read_file(other.auth()), R"({"x":1})");
  EXPECT_FALSE(fs::exists(other.backup()));

  // No auth.json at all.
  AuthHome none;
  view = none.editor.delete_api_key(false);
  ASSERT_TRUE(view) << outcome(view);
  EXPECT_FALSE(fs::exists(none.auth()));
}

TEST(ConfigApiKey, ADamagedFileOrALinkIsRefusedAndLeftAsItIs) {
  // The last file is one byte over the limit and holds only spaces. It is no valid JSON either, so
  // the text about its size shows that the size is checked before parsing.
  const struct {
    std::string content;
    std::string refusal_start;
  } damaged[] = {
      {R"({"TAVREN_API_KEY": "sk-old",)", "update engine error: auth.json 格式错误："},
      {"[1,2]", "update engine error: auth.json 顶层必须是 JSON 对象"},
      {std::string(kConfigMaxBytes + 1, ' '), "update engine error: auth.json 超过 2 MiB，拒绝处理"},
  };
  for (const auto& c : damaged) {
    AuthHome home;
    write_file(home.auth(), c.content);
    // Both calls run in this order on the same home before the first result is checked. A set that
    // repaired the file would therefore also change what the delete finds.
    for (const auto& result : {home.editor.set_api_key("sk-new", false), home.editor.delete_api_key(false)}) {
      // Only the start is compared, because the parser's own words may follow the colon.
      EXPECT_TRUE(outcome(result).starts_with(c.refusal_start)) << outcome(result);
      // The refusal goes on to be shown, so it must not quote the key found in the damaged file.
      EXPECT_EQ(outcome(result).find("sk-old"), std::string::npos);
    }
    EXPECT_EQ(read_file(home.auth()), c.content);
    EXPECT_FALSE(fs::exists(home.backup()));
  }

  AuthHome home;
  const fs::path target = home.dir.path() / "elsewhere.json";
  write_file(target, R"({"TAVREN_API_KEY":"sk-old"})");
  // A symbolic link cannot be created in a folder that does not exist, and no set has made the
  // folder yet.
  fs::create_directories(home.folder);
  fs::create_symlink(target, home.auth());
  const std::string link = "update engine error: auth.json 是符号链接，为避免改写错误目标，管理器拒绝保存";
  EXPECT_EQ(outcome(home.editor.set_api_key("sk-new", false)), link);
  EXPECT_EQ(outcome(home.editor.delete_api_key(false)), link);
  EXPECT_EQ(read_file(target), R"({"TAVREN_API_KEY":"sk-old"})");
  // Writing through the link would have changed the target, and renaming a new file over it would
  // have replaced the link. This and the line above rule out both.
  EXPECT_TRUE(fs::is_symlink(home.auth()));
}

}  // namespace
}  // namespace morva
