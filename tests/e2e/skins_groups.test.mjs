// The skins view's groups and selection in a real headless Chromium over
// the real back end: groups created, renamed, filled, emptied and deleted
// through the group dialog and the selection bar, kept in settings.json
// across a reload; Select all acting on the current page only; focus back
// on Manage when the dialog closes. Screenshots of the group dialog and the
// selection bar in the dark and light appearance and in Arabic.
//
//   node tests/e2e/skins_groups.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { until } from "./support/session.mjs";
import { card, keepVariants, openSkins, showSkins, shows, startSkins } from "./support/skins.mjs";

const screenshotFolder = process.argv[4];
const IDS = Array.from({ length: 14 }, (_, i) => `s${String(i).padStart(2, "0")}`);

describe("skin groups and selection", () => {
  let session;
  const savedGroups = () =>
    JSON.parse(readFileSync(join(session.banner.dataDir, "settings.json"), "utf8")).skinGroups.map((group) => [
      group.name,
      group.skinIds,
    ]);
  const chip = (page, name) => page.locator(".skins-chips").getByRole("button", { name, exact: true });
  const dialog = (page) => page.locator(".skin-group-dialog");
  const focused = (page) => page.evaluate(() => document.activeElement?.textContent ?? "");

  before(async () => {
    session = await startSkins();
    for (const id of IDS) {
      const { path } = await session.must({ cmd: "themePackage", id, name: `Skin ${id}` });
      await session.must({ cmd: "invoke", command: "morva_theme_import_path", args: { path } });
    }
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  it("creates, fills, renames, empties and deletes a group, kept across a reload", async () => {
    const page = await openSkins(session);
    await shows(page, IDS.slice(0, 12));

    // A blank name creates nothing; Escape closes and the focus goes back to Manage.
    await chip(page, "+ New group").click();
    await dialog(page).getByRole("heading", { name: "New group" }).waitFor();
    const name = page.getByLabel("Group name");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Enter a group name");
    await name.fill("   ");
    assert.equal(await dialog(page).getByRole("button", { name: "Create" }).isDisabled(), true);
    await name.press("Enter");
    await page.keyboard.press("Escape");
    await dialog(page).waitFor({ state: "detached" });
    await until(async () => (await focused(page)) === "Manage", "the focus on Manage");
    assert.deepEqual(savedGroups(), []);

    await chip(page, "+ New group").click();
    await page.getByLabel("Group name").fill("  Warm  ");
    await page.getByLabel("Group name").press("Enter");
    await until(async () => (await page.locator(".chip[aria-pressed=true]").textContent()) === "Warm 0", "the new group chosen");
    assert.deepEqual(savedGroups(), [["Warm", []]]);
    await page.getByText("No skins match.").waitFor();

    // Fill it from the whole list, twice over: no duplicates.
    await chip(page, "All").click();
    await page.getByRole("button", { name: "Manage" }).click();
    for (const id of ["s01", "s03"]) await card(page, id).getByRole("checkbox").check();
    await page.getByLabel("Add to group").selectOption({ label: "Warm" });
    await until(async () => JSON.stringify(savedGroups()) === JSON.stringify([["Warm", ["s01", "s03"]]]), "the group filled");
    // Adding leaves selection mode.
    await page.getByRole("button", { name: "Manage" }).waitFor();
    await page.getByRole("button", { name: "Manage" }).click();
    for (const id of ["s03", "s05"]) await card(page, id).getByRole("checkbox").check();
    await page.getByLabel("Add to group").selectOption({ label: "Warm" });
    await until(async () => JSON.stringify(savedGroups()) === JSON.stringify([["Warm", ["s01", "s03", "s05"]]]), "no duplicates");

    // Kept across a reload.
    await page.reload();
    await showSkins(page);
    await chip(page, "Warm 3").click();
    await shows(page, ["s01", "s03", "s05"]);

    // Rename: blanks change nothing, a name does.
    await page.getByRole("button", { name: "Manage" }).click();
    await page.locator(".skins-chips").getByRole("button", { name: "Rename", exact: true }).click();
    assert.equal(await page.getByLabel("Group name").inputValue(), "Warm");
    await page.getByLabel("Group name").fill(" \t ");
    assert.equal(await dialog(page).getByRole("button", { name: "Save" }).isDisabled(), true);
    await page.getByLabel("Group name").fill("Sunset");
    await dialog(page).getByRole("button", { name: "Save" }).click();
    await until(async () => JSON.stringify(savedGroups()) === JSON.stringify([["Sunset", ["s01", "s03", "s05"]]]), "the rename");
    await until(async () => (await focused(page)) === "Done", "the focus on Manage");

    // Remove one from the group.
    await card(page, "s03").getByRole("checkbox").check();
    await page.getByRole("button", { name: "Remove from group" }).click();
    await until(async () => JSON.stringify(savedGroups()) === JSON.stringify([["Sunset", ["s01", "s05"]]]), "the group emptied of one");
    await shows(page, ["s01", "s05"]);

    // Deleting the group keeps its skins and returns the filter to All.
    await page.getByRole("button", { name: "Manage" }).click();
    await page.locator(".skins-chips").getByRole("button", { name: "Delete", exact: true }).click();
    await dialog(page).getByText("Delete the group 'Sunset'? The skins are kept.").waitFor();
    assert.equal(await focused(page), "Delete");
    await dialog(page).getByRole("button", { name: "Delete" }).click();
    await until(async () => JSON.stringify(savedGroups()) === "[]", "the group deleted");
    await until(async () => (await page.locator(".chip[aria-pressed=true]").textContent()) === "All", "the filter back on All");
    await shows(page, IDS.slice(0, 12));
    await page.close();
  });

  it("selects all of the current page only", async () => {
    const page = await openSkins(session);
    await page.getByRole("button", { name: "Manage" }).click();
    await page.getByRole("navigation", { name: "Pagination" }).getByRole("button", { name: "2", exact: true }).click();
    await shows(page, IDS.slice(12));
    await card(page, "s12").getByRole("checkbox").check();
    await page.getByRole("navigation", { name: "Pagination" }).getByRole("button", { name: "1", exact: true }).click();
    await shows(page, IDS.slice(0, 12));
    await page.getByLabel("Select all").check();
    await page.getByText("13 selected").waitFor();
    assert.equal(await page.getByRole("button", { name: "Delete (13)" }).count(), 1);
    await page.getByLabel("Select all").uncheck();
    await page.getByText("1 selected").waitFor();
    // Leaving selection mode clears the selection.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Manage" }).click();
    await page.getByText("0 selected").waitFor();
    await page.close();
  });

  it("keeps screenshots of the group dialog and the selection bar", async () => {
    const settings = await session.must({ cmd: "invoke", command: "get_settings" });
    await session.must({
      cmd: "invoke",
      command: "set_settings",
      args: { settings: { ...settings, skinGroups: [{ id: "g-calm", name: "Calm", skinIds: ["s00", "s02"] }] } },
    });
    await keepVariants(session, screenshotFolder, "group-dialog", async (page) => {
      await page.locator(".skins-chips .chip").last().click();
      await dialog(page).waitFor();
    });
    await keepVariants(session, screenshotFolder, "selection", async (page) => {
      await page.locator(".skins-manage").click();
      await card(page, "s00").getByRole("checkbox").check();
      await card(page, "s02").getByRole("checkbox").check();
    });
  });
});
