// The skins view's Installed tab in a real headless Chromium over the real
// back end and the theme stand-ins: the store and developer folders listed
// (a developer copy hides the store copy and cannot be deleted), packages
// imported by the picker and by a drop (only ".morvaskin" files, a broken
// one refused with the back end's text), deletes of one or many after their
// confirmation (never the active theme), and the store folder moved.
// Screenshots of the cards, the list, the detail sheet and a delete
// confirmation in the dark and light appearance and in Arabic.
//
//   node tests/e2e/skins_local.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { until } from "./support/session.mjs";
import { card, errorBanner, keepVariants, openSkins, shows, startSkins } from "./support/skins.mjs";

const screenshotFolder = process.argv[4];

describe("the installed skins", () => {
  let session;
  const install = async (id, extra = {}) => {
    const { path } = await session.must({ cmd: "themePackage", id, ...extra });
    await session.must({ cmd: "invoke", command: "morva_theme_import_path", args: { path } });
  };
  const settings = () => session.must({ cmd: "invoke", command: "get_settings" });
  const saveSettings = async (change) =>
    session.must({ cmd: "invoke", command: "set_settings", args: { settings: { ...(await settings()), ...change } } });
  const remove = async (ids) => {
    for (const id of ids) await session.control({ cmd: "invoke", command: "morva_theme_delete", args: { themeRef: id } });
  };
  // Each case starts from an empty store, whatever the one before left.
  const clean = async () => {
    await saveSettings({ morvaTheme: null, morvaThemeDir: null });
    const listed = await session.must({ cmd: "invoke", command: "morva_theme_list" });
    await remove(listed.filter((theme) => theme.origin === "store").map((theme) => theme.id));
  };

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSkins();
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  it("lists the store and the developer folder, where a copy hides the store's and is not deletable", async () => {
    await install("aurora", { name: "Aurora", version: "1.0.0" });
    await install("ember", { name: "Ember", version: "1.2.0", colors: { bg: "#221111", accent: "#ee4422" } });
    const { folder } = await session.must({ cmd: "devTheme", id: "aurora", name: "Aurora (dev)", version: "2.0.0" });
    const page = await openSkins(session);
    await shows(page, ["aurora", "ember"]);
    assert.equal(await card(page, "aurora").locator(".skin-name").textContent(), "Aurora");

    const field = page.getByLabel("Local theme directory");
    const save = page.locator(".skins-devdir").getByRole("button", { name: "Save" });
    assert.equal(await save.isDisabled(), true);
    await field.fill(`  ${folder}  `);
    await save.click();
    await until(async () => (await card(page, "aurora").locator(".skin-name").textContent()) === "Aurora (dev)", "the developer copy");
    await shows(page, ["aurora", "ember"]);
    assert.equal((await settings()).morvaThemeDir, folder);
    assert.equal(await save.isDisabled(), true);
    const dev = card(page, "aurora");
    assert.equal(await dev.getByText("Dev", { exact: true }).count(), 1);
    assert.equal(await dev.getByRole("button", { name: "Delete" }).count(), 0);
    assert.equal(await card(page, "ember").getByRole("button", { name: "Delete" }).count(), 1);
    // The developer folder's chip filters by origin.
    await page.locator(".skins-chips").getByRole("button", { name: "Development folder" }).click();
    await shows(page, ["aurora"]);
    await page.close();
  });

  it("imports a package by the picker and by a drop, and shows a broken one's refusal", async () => {
    await clean();
    const page = await openSkins(session);
    await shows(page, []);
    await page.getByText("No themes yet").waitFor();

    // A cancelled picker imports nothing and says nothing.
    await session.must({ cmd: "pick", answer: null });
    await page.getByRole("button", { name: "Import theme package (.morvaskin)" }).click();
    await until(async () => !(await page.getByRole("button", { name: "Import theme package (.morvaskin)" }).isDisabled()), "the import's end");
    assert.equal(await errorBanner(page).count(), 0);

    const picked = await session.must({ cmd: "themePackage", id: "picked", name: "Picked" });
    await session.must({ cmd: "pick", answer: picked.path });
    await page.getByRole("button", { name: "Import theme package (.morvaskin)" }).click();
    await shows(page, ["picked"]);

    // Only the packages of a drop are imported, whatever the case of their
    // extension; a drop of images alone does nothing.
    const image = join(session.banner.home, "..", "packages", "photo.png");
    await session.must({ cmd: "drop", paths: [image] });
    const upper = await session.must({ cmd: "themePackage", id: "nova", file: "NOVA.MORVASKIN" });
    const lower = await session.must({ cmd: "themePackage", id: "dusk" });
    await session.must({ cmd: "drop", paths: [image, upper.path, lower.path], x: 10, y: 20 });
    await shows(page, ["dusk", "nova", "picked"]);
    assert.equal(await errorBanner(page).count(), 0);

    const broken = await session.must({ cmd: "themePackage", id: "broken", broken: true });
    await session.must({ cmd: "drop", paths: [broken.path] });
    await until(async () => /theme\.json/.test((await errorBanner(page).textContent().catch(() => "")) ?? ""), "the refusal");
    assert.match(await errorBanner(page).textContent(), /主题包缺少根级 theme\.json（\.morvaskin 的内容必须位于压缩包根目录）$/);
    await shows(page, ["dusk", "nova", "picked"]);
    await page.locator(".skins-banners .banner.err .banner-close").click();
    assert.equal(await errorBanner(page).count(), 0);
    await page.close();
  });

  it("deletes one or many skins after their confirmation, and never the active one", async () => {
    await clean();
    const ids = Array.from({ length: 11 }, (_, i) => `t${String(i).padStart(2, "0")}`);
    for (const id of ids) await install(id, { name: `Skin ${id}` });
    await saveSettings({ morvaTheme: "t00" });
    const page = await openSkins(session);
    await shows(page, ids);
    assert.equal(await card(page, "t00").getByText("In use").count(), 1);
    assert.equal(await card(page, "t00").getByRole("button", { name: "Delete" }).count(), 0);

    // One skin, cancelled first.
    await card(page, "t10").getByRole("button", { name: "Delete" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.getByRole("heading", { name: "Delete this skin?" }).waitFor();
    assert.equal(await sheet.locator(".sheet-body").textContent(), "“Skin t10” will be removed from your local store. This can't be undone.");
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await sheet.getByRole("button", { name: "Cancel" }).click();
    await sheet.waitFor({ state: "detached" });
    await card(page, "t10").getByRole("button", { name: "Delete" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    await shows(page, ids.slice(0, 10));

    // Many: the active theme is selected but not counted.
    await page.getByRole("button", { name: "Manage" }).click();
    await page.getByLabel("Select all").check();
    await page.getByRole("button", { name: "Delete (9)" }).click();
    const many = page.getByRole("dialog");
    await many.getByRole("heading", { name: "Delete 9 skins?" }).waitFor();
    assert.deepEqual(await many.locator(".skin-delete-names li").allTextContents(), [
      ...ids.slice(1, 9).map((id) => `Skin ${id}`),
      "… 1 more",
    ]);
    await many.getByRole("button", { name: "Delete" }).click();
    await shows(page, ["t00"]);
    await until(() => page.evaluate(() => document.activeElement?.textContent === "Manage"), "the focus on Manage");
    for (const id of ids.slice(1, 10)) assert.equal(existsSync(join((await session.must({ cmd: "invoke", command: "morva_theme_status" })).storeDir, id)), false, id);
    await page.close();
  });

  it("moves the store to a picked folder and says how many skins moved", async () => {
    await clean();
    await install("moss", { name: "Moss" });
    await install("sand", { name: "Sand" });
    const page = await openSkins(session);
    await shows(page, ["moss", "sand"]);
    const before = await page.locator(".skins-storage-path").textContent();
    const target = join(session.banner.home, "Skins");
    await session.must({ cmd: "pick", answer: target });
    await page.getByRole("button", { name: "Change…" }).click();
    await page.getByText("Migrated 2 skin(s)", { exact: true }).waitFor();
    await until(async () => (await page.locator(".skins-storage-path").textContent()) === target, "the new store folder");
    assert.notEqual(before, target);
    assert.equal((await settings()).morvaThemeStoreDir, target);
    await shows(page, ["moss", "sand"]);
    await page.close();
  });

  it("keeps screenshots of the cards, the list, the detail sheet and a delete confirmation", async () => {
    const { folder } = await session.must({ cmd: "devTheme", id: "lagoon", name: "Lagoon", colors: { bg: "#0b2530", panel: "#12343f", ink: "#e8f7f7", accent: "#2ec4b6" } });
    await install("ember", { name: "Ember", version: "1.2.0", author: "kai", tags: ["warm"], colors: { bg: "#221111", ink: "#f7e9e4", accent: "#ee4422" } });
    await install("snap", { name: "Snapshot", version: "0.9.1", preview: true, description: "A skin with its own preview image." });
    await saveSettings({ morvaThemeDir: folder, morvaTheme: "ember" });
    await keepVariants(session, screenshotFolder, "cards", async (page) => {
      await shows(page, ["aurora", "lagoon", "ember", "moss", "sand", "snap"]);
      await page.locator('.skin-tile[data-skin="snap"] .skin-preview img').waitFor();
    });
    await keepVariants(session, screenshotFolder, "list", async (page) => {
      await page.locator(".skins-layout button").nth(1).click();
      await page.locator(".skins-items.list").waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("jxo.skins.view")), "list");
    });
    const reset = await openSkins(session);
    await reset.locator(".skins-layout button").nth(0).click();
    await reset.close();
    await keepVariants(session, screenshotFolder, "detail", async (page) => {
      await card(page, "ember").locator(".skin-details").click();
      await page.locator(".skin-detail .skin-facts").waitFor();
    });
    await keepVariants(session, screenshotFolder, "delete", async (page) => {
      await card(page, "moss").locator(".skin-actions .danger-text").click();
      await page.locator(".skin-delete").waitFor();
    });
    const last = await openSkins(session);
    await shows(last, ["aurora", "lagoon", "ember", "moss", "sand", "snap"]);
    assert.equal(await last.locator(".skins-items.card").count(), 1);
  });
});
