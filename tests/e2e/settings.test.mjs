// The settings view in a real headless Chromium over the real back end:
// every control saves at once into settings.json and shows again in a new
// session over the same folders; refusals and incomplete entries; the
// repair panel over a corrupt settings.json; launch at login as the desktop
// program's own autostart entry; the install location through the folder
// dialog; the language sheet. Screenshots in the dark and light appearance
// and in Arabic; nothing compares them.
//
//   node tests/e2e/settings.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { holdViewTransitions, openSettings, sessionArguments, settled, startSession, until } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];
const AUTOSTART_ENTRY = "autostart/qx.ilvo.morvaappmanager.desktop";

function storedSettings(session) {
  const file = join(session.banner.dataDir, "settings.json");
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
}

const checked = (locator) => locator.getAttribute("aria-checked");

// Whether the element lies wholly within the visible part of the page's
// scrolling column.
const inSight = (page, selector) =>
  page.evaluate((selector) => {
    const element = document.querySelector(selector);
    const column = document.querySelector(".settings-page");
    if (!element || !column) return false;
    const box = element.getBoundingClientRect();
    const shown = column.getBoundingClientRect();
    return box.height > 0 && box.top >= shown.top - 1 && box.bottom <= shown.bottom + 1;
  }, selector);

describe("the settings view", () => {
  const folders = mkdtempSync(join(tmpdir(), "morva-settings-e2e-"));
  let session;

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession({ ...sessionArguments(), args: ["--home", folders] });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
    rmSync(folders, { recursive: true, force: true });
  });

  it("saves every control at once and shows it again in a new session over the same folders", async () => {
    const page = await openSettings(session);
    await page.getByRole("radio", { name: /Mirror/ }).click();
    await until(() => storedSettings(session)?.source === "mirror", "the mirror source saved");
    await page.getByRole("switch", { name: "Ask before updating" }).click();
    await page.getByRole("switch", { name: "Confirm before closing" }).click();
    await page.getByRole("switch", { name: "Check for updates on startup" }).click();
    await page.getByRole("radio", { name: "1 hour" }).click();
    await page.getByRole("radio", { name: "Direct" }).click();
    await until(() => {
      const s = storedSettings(session);
      return s && !s.askBefore && !s.confirmClose && !s.checkOnStartup && s.periodicCheckIntervalSeconds === 3600 && s.proxyMode === "direct";
    }, "the switches, the interval and the proxy saved");

    // Custom interval fields: 0 h 0 m 0 s is a minute.
    await page.locator(".settings-schedule").getByRole("radio", { name: "Custom" }).click();
    for (const field of ["hours", "minutes", "seconds"]) await page.fill(`input[data-field="${field}"]`, "0");
    await until(() => storedSettings(session)?.periodicCheckIntervalSeconds === 60, "the shortest interval saved");
    assert.deepEqual(
      await Promise.all(["hours", "minutes", "seconds"].map((f) => page.inputValue(`input[data-field="${f}"]`))),
      ["0", "1", "0"],
    );
    await page.close();

    assert.equal(await session.close(), 0);
    session = await startSession({ ...sessionArguments(), args: ["--home", folders] });
    const again = await openSettings(session);
    assert.equal(await checked(again.getByRole("radio", { name: /Mirror/ })), "true");
    assert.equal(await checked(again.getByRole("switch", { name: "Ask before updating" })), "false");
    assert.equal(await checked(again.getByRole("switch", { name: "Confirm before closing" })), "false");
    assert.equal(await checked(again.getByRole("radio", { name: "Direct" })), "true");
    assert.equal(await again.locator(".settings-schedule .tag").innerText(), "Every 1m");
    await again.close();
  });

  it("shows the back end's refusal of a custom source with Retry, and saves nothing for a blank one", async () => {
    const page = await openSettings(session);
    const before = storedSettings(session);
    await page.getByRole("radio", { name: "Custom" }).first().click();
    await page.getByText("Enter a valid https URL to save this source").first().waitFor();
    assert.deepEqual(storedSettings(session), before);

    const field = page.getByRole("textbox", { name: "Custom" });
    await field.fill("https://127.0.0.1/");
    await field.blur();
    const banner = page.locator(".banner.err");
    await banner.waitFor();
    const text = await banner.locator(".banner-text").innerText();
    assert.match(text, /^Couldn't save settings: \S/);
    assert.equal(storedSettings(session).source, before.source);
    await banner.getByRole("button", { name: "Retry" }).click();
    await page.locator(".banner.err").waitFor();

    // Clearing the field and leaving it saves Automatic with no address.
    await field.fill("");
    await field.blur();
    await until(() => storedSettings(session)?.source === "auto" && storedSettings(session).customUrl === "", "Automatic");
    await page.locator(".banner.err").waitFor({ state: "detached" });

    // A custom proxy without an address is only shown.
    await page.getByRole("radio", { name: "Custom" }).last().click();
    await page.getByText("Enter a valid proxy URL to save this mode").first().waitFor();
    assert.notEqual(storedSettings(session).proxyMode, "custom");
    await page.close();
  });

  it("repairs a corrupt settings.json from its backup, and offers no restore without one", async () => {
    // Two saves leave a backup of the first.
    const saved = await session.must({ cmd: "invoke", command: "get_settings" });
    for (const askBefore of [false, true])
      await session.must({ cmd: "invoke", command: "set_settings", args: { settings: { ...saved, askBefore } } });
    writeFileSync(join(session.banner.dataDir, "settings.json"), "{ not json");
    const page = await openSettings(session);
    await page.getByText("Some settings need attention. Open Repair & recovery under More.").waitFor();
    await page.getByRole("button", { name: /Repair & recovery/ }).click();
    const settingsItem = page.locator('.settings-repair[data-which="settings"]');
    const provenanceItem = page.locator('.settings-repair[data-which="provenance"]');
    assert.equal(await provenanceItem.getByRole("button", { name: "Restore previous version" }).isDisabled(), true);
    await page.screenshot({ path: join(screenshotFolder, "settings-repair-dark.png") });

    const opener = settingsItem.getByRole("button", { name: "Restore previous version" });
    await opener.click();
    const sheet = page.getByRole("dialog");
    await sheet.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.matches(".sheet .btn.ghost")), true);
    assert.equal(await page.locator(".settings-page").getAttribute("inert"), "");
    await sheet.getByRole("button", { name: "Restore previous version" }).click();
    await page.getByText("Done and checked").waitFor();
    // The outcome at the top of the page comes into sight from the repair
    // far below.
    await until(() => inSight(page, ".banner.ok"), "the banner scrolled into sight");
    await until(() => settingsItem.evaluate((el) => el.contains(document.activeElement)), "focus back in the item");
    const health = await session.must({ cmd: "invoke", command: "get_config_health" });
    assert.equal(health.settingsStatus, "ok");

    // Reset ends the same way.
    await provenanceItem.getByRole("button", { name: "Clear management records" }).click();
    await page.getByText(/Start managing/).waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Clear management records" }).click();
    await page.getByText("Done and checked").waitFor();
    await page.close();
  });

  it("writes and removes the sign-in entry under the session's configuration folder", async () => {
    const entry = join(session.banner.configHome, AUTOSTART_ENTRY);
    const page = await openSettings(session);
    const toggle = page.getByRole("switch", { name: "Launch at login" });
    assert.equal(await checked(toggle), "false");
    await toggle.click();
    await until(() => existsSync(entry), "the autostart entry written");
    assert.match(readFileSync(entry, "utf8"), /^Exec=/m);
    await toggle.click();
    await until(() => !existsSync(entry), "the autostart entry removed");
    await page.close();
  });

  it("takes a picked folder as the install location, shows a refused one and resets to the default", async () => {
    const chosen = join(session.banner.home, "Apps");
    const page = await openSettings(session);
    await page.getByRole("radio", { name: /Portable install/ }).click();
    await until(() => storedSettings(session)?.windowsInstallMode === "portable", "portable saved");
    const reset = page.getByRole("button", { name: "Reset to default" });
    assert.equal(await reset.isDisabled(), true);

    await session.must({ cmd: "pick", answer: chosen });
    await page.locator(".install-root-copy").click();
    await until(() => storedSettings(session)?.installRoot === chosen, "the picked folder saved");
    await page.locator(".install-root-copy", { hasText: chosen }).waitFor();
    assert.equal(await reset.isDisabled(), false);

    await session.must({ cmd: "pick", answer: "relative/folder" });
    await page.locator(".install-root-copy").click();
    await page.locator(".banner.err").waitFor();
    assert.equal(storedSettings(session).installRoot, chosen);

    await session.must({ cmd: "pick", answer: null });
    await page.locator(".install-root-copy").click();
    await until(async () => (await session.must({ cmd: "window" })).dialogs.length >= 3, "the third dialog");

    await reset.click();
    await until(() => storedSettings(session)?.installRoot !== chosen, "the default back");
    await until(() => reset.isDisabled(), "reset disabled again");
    await page.screenshot({ path: join(screenshotFolder, "settings-portable-dark.png") });
    await page.close();
  });

  it("switches the language at once with the arrow keys, closes on a click, and keeps Arabic after a reload", async () => {
    const page = await openSettings(session);
    const opener = page.locator("button.row", { has: page.locator(".jxo-icon-globe") });
    await opener.click();
    const sheet = page.getByRole("dialog");
    await sheet.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("role")), "radio");
    await page.keyboard.press("ArrowDown");
    await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "zh-CN", "Chinese at once");
    assert.equal(await sheet.isVisible(), true);
    await sheet.locator('[lang="ar"]').click();
    await sheet.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    await until(async () => opener.evaluate((el) => el === document.activeElement), "focus back on the language row");
    await page.reload();
    await page.click(".topbar .iconbtn[aria-label]");
    await page.waitForSelector(".settings-page:not([inert])");
    assert.equal(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir].join()), "ar,rtl");
    // In right to left the horizontal arrows swap.
    await opener.click();
    await page.getByRole("dialog").waitFor();
    await page.locator('.sheet [role="radio"][aria-checked="true"]').focus();
    await page.keyboard.press("ArrowLeft");
    await until(async () => (await page.evaluate(() => document.documentElement.lang)) === "en", "English after Arabic");
    await page.keyboard.press("Escape");
    await page.close();
  });

  it("shows a chosen theme and language before their switch starts its work", async () => {
    const page = await openSettings(session);
    const transitions = await holdViewTransitions(page);
    const root = () => page.evaluate(() => [document.documentElement.dataset.theme, document.documentElement.lang].join());
    assert.equal(await root(), "dark,en");

    // The theme: the pressed option is checked while the restyling waits.
    const light = page.locator(".settings-page .seg").last().getByRole("radio", { name: "Light" });
    await light.click();
    await until(async () => (await transitions.held()) === 1, "the theme switch's work started");
    assert.equal(await checked(light), "true");
    assert.equal(await root(), "dark,en");
    await page.screenshot({ path: join(screenshotFolder, "settings-theme-chosen.png") });
    await transitions.release();
    await until(async () => (await root()) === "light,en", "the light theme applied");

    // The language: the arrow key checks the next language in the sheet and
    // the row names it, while the new texts wait.
    await page.locator("button.row", { has: page.locator(".jxo-icon-globe") }).click();
    await page.getByRole("dialog").waitFor();
    await settled(page);
    await page.keyboard.press("ArrowDown");
    await until(async () => (await transitions.held()) === 1, "the language switch's work started");
    assert.equal(await checked(page.locator('.sheet [role="radio"][lang="zh-CN"]')), "true");
    assert.equal(await page.locator('.sheet [role="radio"][aria-checked="true"]').count(), 1);
    assert.equal(await root(), "light,en");
    await page.screenshot({ path: join(screenshotFolder, "settings-language-chosen.png") });
    await transitions.release();
    await until(async () => (await root()) === "light,zh-CN", "Chinese applied");
    await page.keyboard.press("Escape");
    await page.evaluate(() => localStorage.setItem("jxo.lang", "en"));
    await page.close();
  });

  it("keeps screenshots of the page and the language sheet", async () => {
    for (const variant of VARIANTS) {
      const page = await openSettings(session, variant);
      await page.waitForTimeout(600);
      await page.screenshot({ path: join(screenshotFolder, `settings-top-${variant.name}.png`) });
      await page.getByRole("button", { name: variant.lang === "ar" ? /اللغة/ : /Language/ }).click();
      await page.getByRole("dialog").waitFor();
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(screenshotFolder, `settings-language-${variant.name}.png`) });
      await page.keyboard.press("Escape");
      await page.getByRole("button", { name: variant.lang === "ar" ? /الإصلاح والاستعادة/ : /Repair & recovery/ }).click();
      await page.locator(".settings-repair-panel").scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(screenshotFolder, `settings-repair-${variant.name}.png`) });
      await page.close();
    }
  });
});
