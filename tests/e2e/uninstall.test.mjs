// The uninstall view in a real headless Chromium over the real back end on
// the install-and-update stand-ins, with a portable copy of the managed app
// placed by them: an external copy, removal with the data kept and with the
// data erased, and a removal whose managed records cannot be cleared, with
// the retry of exactly that step. Screenshots of the form, the second
// confirmation and the partial result in the dark and light appearance and
// in Arabic.
//
//   node tests/e2e/uninstall.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { openSettings, sessionArguments, startSession, until } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];

describe("the uninstall view", () => {
  let session;
  let installRoot;
  const morvaHome = () => join(session.banner.home, ".morva");

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession({ ...sessionArguments(), installStandins: true });
    ({ installRoot } = await session.must({ cmd: "standins" }));
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  // A portable copy in the install root, managed or not, and the user's data.
  async function placeCopy(managed = true) {
    await session.must({ cmd: "place", version: "1.4.2", managed });
    mkdirSync(morvaHome(), { recursive: true });
    writeFileSync(join(morvaHome(), "config.toml"), 'model = "m"\n');
  }

  async function openUninstall(look = {}) {
    const page = await openSettings(session, look);
    await page.locator("button.row.settings-danger").click();
    await page.waitForSelector(".uninstall-page");
    return page;
  }
  const uninstallButton = (page) => page.locator(".uninstall-page .btn.big.danger");
  const keepSwitch = (page) => page.getByRole("switch", { name: "Keep my data" });

  it("asks to start managing an external copy first and disables its controls", async () => {
    await placeCopy(false);
    const page = await openUninstall();
    await page.getByText(/This is an external Morva/).waitFor();
    assert.equal(await uninstallButton(page).isDisabled(), true);
    assert.equal(await keepSwitch(page).isDisabled(), true);
    await page.close();
  });

  it("removes a managed copy after one confirmation and keeps the data", async () => {
    await placeCopy();
    const page = await openUninstall();
    await page.locator(".data-path-row").waitFor();
    await until(() => uninstallButton(page).isEnabled());
    await uninstallButton(page).click();
    const dialog = page.getByRole("dialog", { name: "Uninstall Morva?" });
    await dialog.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.matches(".sheet .btn.ghost")), true);
    assert.match(await dialog.innerText(), /%USERPROFILE%\\\.morva/);
    await dialog.getByRole("button", { name: "Continue" }).click();
    await page.locator(".uninstall-result").waitFor();
    assert.equal(existsSync(join(installRoot, "Morva.exe")), false);
    assert.equal(existsSync(join(morvaHome(), "config.toml")), true);
    assert.equal((await session.must({ cmd: "invoke", command: "win_status" })).status, "none");
    await page.close();
  });

  it("erases the data only after a second confirmation", async () => {
    await placeCopy();
    const page = await openUninstall();
    await until(() => uninstallButton(page).isEnabled());
    await keepSwitch(page).click();
    await uninstallButton(page).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("dialog", { name: "Erase all data?" }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.matches(".sheet .btn.ghost")), true);
    assert.equal(existsSync(join(installRoot, "Morva.exe")), true);
    await dialog.getByRole("button", { name: "Erase & uninstall" }).click();
    await page.locator(".uninstall-result").waitFor();
    assert.equal(existsSync(morvaHome()), false);
    assert.equal(existsSync(join(installRoot, "Morva.exe")), false);
    await page.close();
  });

  it("shows the unfinished step of a removal and retries only that step", async () => {
    await placeCopy();
    await session.must({ cmd: "provenance", writable: false });
    const page = await openUninstall();
    await until(() => uninstallButton(page).isEnabled());
    await uninstallButton(page).click();
    await page.getByRole("dialog").getByRole("button", { name: "Continue" }).click();
    await page.getByText("App removed, but some cleanup did not finish").waitFor();
    const retries = page.locator(".uninstall-page .btn.big[data-action]");
    assert.deepEqual(await retries.evaluateAll((all) => all.map((b) => b.dataset.action)), ["clear_provenance"]);
    await page.screenshot({ path: join(screenshotFolder, "uninstall-partial-dark.png") });

    await session.must({ cmd: "provenance", writable: true });
    await retries.first().click();
    await page.getByText("The selected recovery step completed.").waitFor();
    assert.equal(await retries.count(), 0);
    assert.equal((await session.must({ cmd: "invoke", command: "win_status" })).status, "none");
    await page.close();
  });

  it("keeps screenshots of the form, the second confirmation and a partial result", async () => {
    for (const variant of VARIANTS) {
      await placeCopy();
      const page = await openUninstall(variant);
      await until(() => uninstallButton(page).isEnabled());
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(screenshotFolder, `uninstall-form-${variant.name}.png`) });
      await page.getByRole("switch").first().click();
      await uninstallButton(page).click();
      await page.locator(".sheet .btn.danger").click();
      await page.locator(".sheet .btn.danger").waitFor();
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(screenshotFolder, `uninstall-confirm2-${variant.name}.png`) });
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await session.must({ cmd: "provenance", writable: false });
      await page.getByRole("switch").first().click();
      await uninstallButton(page).click();
      await page.locator(".sheet .btn.danger").click();
      await page.locator(".uninstall-page .btn.big[data-action]").first().waitFor();
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(screenshotFolder, `uninstall-partial-${variant.name}.png`) });
      await session.must({ cmd: "provenance", writable: true });
      await page.locator(".uninstall-page .btn.big[data-action]").first().click();
      await page.locator(".uninstall-page .btn.big[data-action]").waitFor({ state: "detached" });
      await page.close();
    }
  });
});
