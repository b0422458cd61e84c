// The image relay's file and its skill files: what a save writes, what a
// get keeps fresh without losing a user's edit, what a delete removes, and
// the skill files' own bytes.
#include "src/app/config/config_relay.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "base/json.hpp"
#include "base/text.hpp"
#include "src/app/config/config_editor.hpp"
#include "tests/support/editor_home.hpp"
#include "tests/support/scratch.hpp"

namespace morva {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// The paths are worked out from `folder` on each call and nothing is created, so a test can ask
// for a file before it exists or after it is gone.
struct RelayHome : testing::EditorHome {
  fs::path relay() const { return folder / "imagegen-relay.json"; }
  fs::path relay_backup() const { return folder / "imagegen-relay.json.bak"; }
  fs::path skill(std::string_view path) const { return folder / "skills" / std::string(path); }
  // The skill files below the folder that differ from the program's.
  std::vector<std::string> differing() const {
    // A missing file counts as differing too. Existence is tested first, so only files that are
    // there get read.
    std::vector<std::string> out;
    for (const SkillFile& f : skill_files())
      if (!fs::exists(skill(f.path)) || read_file(skill(f.path)) != f.bytes) out.emplace_back(f.path);
    return out;
  }
  // Every file below skills/ that ends in ".bak".
  std::set<std::string> backups() const {
    std::set<std::string> out;
    // Iterating over a folder that does not exist would throw, so a home without skills gives an
    // empty set.
    if (!fs::exists(folder / "skills")) return out;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "skills"))
      if (entry.path().extension() == ".bak") out.insert(fs::relative(entry.path(), folder / "skills").string());
    return out;
  }
};

using testing::outcome;

TEST(ConfigRelay, ASaveWritesTheOneLineFileAndEverySkill) {
  RelayHome home;
  // Key and base are trimmed, and the empty model becomes `vqz-image-2`. The last argument comes
  // back in the view as `morva_running`.
  const auto view = home.editor.set_image_generation("  sk-relay-1 ", "", " https://img.example/v1/ ", true);
  ASSERT_TRUE(view) << outcome(view);
  // The comparison is of the whole file: keys in this order, no spaces between them and no line
  // feed at the end. The base keeps its trailing slash, unlike the address built for a model list.
  EXPECT_EQ(read_file(home.relay()),
            R"({"api_key":"sk-relay-1","base_url":"https://img.example/v1/","model":"vqz-image-2"})");
  struct stat facts {};
  ASSERT_EQ(stat(home.relay().c_str(), &facts), 0);
  // The file holds the key, so only its owner may read or write it. The mask drops the file type
  // bits that `st_mode` also carries.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  EXPECT_TRUE(view->image_generation_api_key_configured);
  EXPECT_EQ(view->image_generation_model, "vqz-image-2");
  EXPECT_EQ(view->image_generation_base_url, "https://img.example/v1/");
  EXPECT_TRUE(view->morva_running);
  EXPECT_EQ(home.differing(), std::vector<std::string>{});
  // A first install replaces nothing, so there is nothing to back up.
  EXPECT_EQ(home.backups(), std::set<std::string>{});

  // Text outside ASCII as UTF-8; a base URL is stored as typed.
  ASSERT_TRUE(home.editor.set_image_generation("密钥", " 模型 ", "just words", false));
  EXPECT_EQ(read_file(home.relay()), R"({"api_key":"密钥","base_url":"just words","model":"模型"})");
  // The second save keeps the first one's bytes beside the new file.
  EXPECT_EQ(read_file(home.relay_backup()),
            R"({"api_key":"sk-relay-1","base_url":"https://img.example/v1/","model":"vqz-image-2"})");
  // The skills were the program's already: nothing of them was rewritten.
  EXPECT_EQ(home.backups(), std::set<std::string>{});
}

TEST(ConfigRelay, RefusedInputsWriteNothing) {
  // A control character inside the key is refused with the same words as an empty key, and U+0085
  // counts as one. 8193 is one past the limit, which holds for all three texts. The base may not
  // be blank, while a blank model is allowed and gets the default.
  const struct {
    std::string key, model, base;
    std::string refusal;
  } cases[] = {
      {"", "m", "https://a", "update engine error: 生图 API Key 不能为空"},
      {" \t ", "m", "https://a", "update engine error: 生图 API Key 不能为空"},
      {"sk\t1", "m", "https://a", "update engine error: 生图 API Key 不能为空"},
      {"sk\n1", "m", "https://a", "update engine error: 生图 API Key 不能为空"},
      {"sk\u00851", "m", "https://a", "update engine error: 生图 API Key 不能为空"},
      {std::string(8193, 'k'), "m", "https://a", "update engine error: 生图 API Key 不能超过 8192 个字符"},
      {"sk", std::string(8193, 'm'), "https://a", "update engine error: 生图模型 不能超过 8192 个字符"},
      {"sk", "m", std::string(8193, 'u'), "update engine error: 生图 API Base URL 不能超过 8192 个字符"},
      {"sk", "m", "  ", "update engine error: 请填写生图 API Base URL"},
  };
  for (const auto& c : cases) {
    RelayHome home;
    EXPECT_EQ(outcome(home.editor.set_image_generation(c.key, c.model, c.base, false)), c.refusal);
    // Even the folder is absent, so the inputs are checked before anything is created on disk.
    EXPECT_FALSE(fs::exists(home.folder));
  }
}

TEST(ConfigRelay, AGetKeepsTheSkillsFreshAndAUsersEditSurvivesInTheBackup) {
  RelayHome home;
  ASSERT_TRUE(home.editor.set_image_generation("sk", "", "https://img.example", false));
  const std::string skill = "imagegen-relay/SKILL.md";
  const std::string script = "ecom-single-image/scripts/generate_image.py";
  // Two kinds of damage: an edited file, which has to be backed up before it is restored, and
  // below it a removed one, which has nothing to save.
  write_file(home.skill(skill), "my own notes\n");
  fs::remove(home.skill(script));

  // Repeating the get matters. If every get made a backup, the second would copy the program's own
  // text over the user's notes. A backup may be made only when the file differs.
  for (int get = 0; get < 3; ++get) {
    const auto view = home.editor.view(false);
    ASSERT_TRUE(view) << outcome(view);
    EXPECT_EQ(home.differing(), std::vector<std::string>{});
    EXPECT_EQ(read_file(home.skill(skill + ".bak")), "my own notes\n") << "get " << get;
    EXPECT_EQ(home.backups(), std::set<std::string>{skill + ".bak"});
  }
}

TEST(ConfigRelay, WithoutAKeyAGetInstallsNothing) {
  // Blank key, key of the wrong type, array in place of an object, broken JSON and empty file:
  // each is treated as having no key. The view still succeeds, so a damaged relay file does not
  // block the settings.
  for (const std::string relay :
       {R"({"api_key":"  ","base_url":"https://a"})", R"({"api_key":5})", R"(["sk"])", "{", ""}) {
    RelayHome home;
    write_file(home.relay(), relay);
    const auto view = home.editor.view(false);
    ASSERT_TRUE(view) << outcome(view);
    EXPECT_FALSE(view->image_generation_api_key_configured);
    EXPECT_FALSE(fs::exists(home.folder / "skills")) << relay;
  }
}

TEST(ConfigRelay, AGetThatCannotInstallFails) {
  RelayHome home;
  write_file(home.relay(), R"({"api_key":"sk"})");
  // A regular file at this path makes creating the folder fail without depending on permissions,
  // which would not stop a test run as root.
  write_file(home.folder / "skills", "a file in the folder's place");
  const std::string message = outcome(home.editor.view(false));
  // Only the start is compared, since the text after the colon gives the cause. The get reports
  // the failure and does not return a view with skills missing.
  EXPECT_TRUE(message.starts_with("创建生图技能目录失败：")) << message;
}

TEST(ConfigRelay, DeleteRemovesTheFileAndItsBackupAndLeavesTheSkills) {
  RelayHome home;
  ASSERT_TRUE(home.editor.set_image_generation("sk-1", "", "https://a", false));
  // The second save is what creates the backup, so that the delete has both files to remove. The
  // backup holds a key as well, and leaving it would keep `sk-1` on disk.
  ASSERT_TRUE(home.editor.set_image_generation("sk-2", "", "https://a", false));
  ASSERT_TRUE(fs::exists(home.relay_backup()));
  auto view = home.editor.delete_image_generation(false);
  ASSERT_TRUE(view) << outcome(view);
  EXPECT_FALSE(view->image_generation_api_key_configured);
  EXPECT_FALSE(fs::exists(home.relay()));
  EXPECT_FALSE(fs::exists(home.relay_backup()));
  EXPECT_EQ(home.differing(), std::vector<std::string>{});
  // Deleting again with nothing left succeeds, so a caller need not check first.
  view = home.editor.delete_image_generation(false);
  EXPECT_TRUE(view) << outcome(view);
}

TEST(ConfigRelay, TheSkillFilesAreTheProgramsTextsByteForByte) {
  const auto files = skill_files();
  // 32 is the seven files at 0 to 6 plus the 25 templates at 7 to 31. The positions are checked
  // too, so adding or moving a file means updating these lines.
  ASSERT_EQ(files.size(), 32u);
  EXPECT_EQ(files[0].path, "imagegen-relay/SKILL.md");
  EXPECT_EQ(files[1].path, "imagegen-relay/scripts/imagegen_relay.py");
  EXPECT_EQ(files[2].path, "imagegen-relay/scripts/imagegen_relay.ps1");
  EXPECT_EQ(files[3].path, "ecom-single-image/SKILL.md");
  EXPECT_EQ(files[4].path, "ecom-five-hero-images/SKILL.md");
  EXPECT_EQ(files[5].path, "ecom-detail-set/SKILL.md");
  EXPECT_EQ(files[6].path, "ecom-single-image/scripts/generate_image.py");
  EXPECT_EQ(files[7].path, "ecom-detail-set/references/templates/01-hero-image.json");
  EXPECT_EQ(files[31].path, "ecom-detail-set/references/templates/25-sports-campaign.json");

  // The expected lines between the two `---` marks. One description is quoted because it contains
  // a colon followed by a space, which plain YAML text may not hold.
  const std::pair<std::string_view, std::string_view> front_matter[] = {
      {"imagegen-relay",
       "name: imagegen-relay\ndescription: Generate or edit images through the user's separately configured "
       "third-party image API. Use only when the user has enabled relay image mode in Morva App Manager.\n"},
      {"ecom-single-image",
       "name: ecom-single-image\ndescription: Generate one focused e-commerce image from a product photo or "
       "description, including hero shots, lifestyle scenes, detail macros, posters, and social creatives.\n"},
      {"ecom-five-hero-images",
       "name: ecom-five-hero-images\ndescription: \"Create a five-image e-commerce hero set: H1 hero, H2 "
       "feature/detail, H3 lifestyle, H4 comparison, and H5 offer/trust CTA.\"\n"},
      {"ecom-detail-set",
       "name: ecom-detail-set\ndescription: Create a complete e-commerce detail-page image set with seven to "
       "nine images, using a shared Campaign Style Lock and conversion-oriented sequence.\n"},
  };
  for (const auto& [skill, matter] : front_matter) {
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&](const SkillFile& f) { return f.path == std::string(skill) + "/SKILL.md"; });
    ASSERT_NE(file, files.end());
    // The block has to start at the first byte, so even a blank line before it would fail.
    EXPECT_TRUE(file->bytes.starts_with("---\n" + std::string(matter) + "---\n")) << skill;
  }

  std::set<std::string> ids;
  for (const SkillFile& f : files) {
    SCOPED_TRACE(std::string(f.path));
    // A byte order mark would come before the `---` of a skill or the opening brace of a template.
    EXPECT_FALSE(f.bytes.starts_with("\xef\xbb\xbf"));
    EXPECT_TRUE(text::is_valid_utf8(f.bytes));
    // Windows PowerShell reads a script without a byte order mark in the system's old code page,
    // where bytes outside ASCII could turn into other characters. Plain ASCII reads the same
    // either way.
    if (f.path.ends_with(".ps1")) {
      for (size_t i = 0; i < f.bytes.size(); ++i) {
        // The cast is needed where char is signed: a byte such as 0xE9 would be negative there and
        // pass as less than 0x80.
        ASSERT_LT(static_cast<unsigned char>(f.bytes[i]), 0x80u) << "byte " << i;
        if (f.bytes[i] == '\n') {
          // `i > 0` guards the look back at the byte before when the file begins with a line feed.
          ASSERT_TRUE(i > 0 && f.bytes[i - 1] == '\r') << "bare line feed at " << i;
        }
      }
      EXPECT_TRUE(f.bytes.ends_with("\r\n"));
    } else {
      EXPECT_EQ(f.bytes.find('\r'), std::string_view::npos);
      EXPECT_TRUE(f.bytes.ends_with("\n"));
    }
    if (f.path.ends_with(".json")) {
      const auto doc = json::parse(f.bytes);
      ASSERT_TRUE(doc) << doc.error();
      for (const char* key : {"id", "name", "keywords", "trigger_phrases", "prompt_template", "defaults", "variants",
                              "category_tips", "examples", "anti_ai_tips", "supports_image_reference"})
        EXPECT_TRUE(doc->contains(key)) << key;
      EXPECT_EQ((*doc)["supports_image_reference"], true);
      EXPECT_TRUE((*doc)["prompt_template"].is_object());
      const std::string id = (*doc)["id"].get<std::string>();
      // Ties the id to the file name without its number: `01-hero-image.json` accepts the id
      // `hero-image`.
      EXPECT_TRUE(f.path.ends_with("-" + id + ".json"));
      ids.insert(id);
    }
  }
  // A set drops repeats, so two templates sharing an id would make the count fall short of 25.
  EXPECT_EQ(ids.size(), 25u);
}

}  // namespace
}  // namespace morva
