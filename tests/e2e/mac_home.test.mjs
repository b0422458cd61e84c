// The macOS home view in a real headless Chromium over the real back end of
// the macOS build (the bridge's macOS mode, tests/support/test_bridge/
// macos_mode.hpp), whose macOS programs are the stand-ins: a copy found in
// the home's Applications folder, started to be managed, launched, and a
// local DMG and ZIP package picked in the version picker, and the uninstall
// view of the managed copy. Screenshots of each state in dark, light and
// Arabic are kept in the folder named third on the command line.
//
//   node tests/e2e/mac_home.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { keepLook, openSettings, sessionArguments, startSession, until } from "./support/session.mjs";

const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];

describe("the macOS home view over the macOS build", () => {
  const screenshotFolder = process.argv[4];
  let session;
  let page;
  const must = (request) => session.must(request);
  const invoke = (command, args = {}) => must({ cmd: "invoke", command, args });
  const settled = () => page.waitForSelector('[data-home]:not([data-home="loading"]):not([data-checking]) .hero', { timeout: 30000 });
  const homeState = () => page.locator("[data-home]").getAttribute("data-home");
  const keep = (name) => page.screenshot({ path: join(screenshotFolder, `${name}.png`) });

  async function open({ theme = "dark", lang = "en" } = {}) {
    if (page) await page.close();
    page = await session.context.newPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(session.banner.url);
    await keepLook(page, { theme, lang });
    const { updateChecks } = await must({ cmd: "macRuns" });
    await page.reload();
    // The page checks for updates once its settings are read; its state
    // before that check is not the one to look at.
    await until(async () => (await must({ cmd: "macRuns" })).updateChecks > updateChecks, "the startup update check");
    await settled();
  }
  // Opens the version picker and picks the package at `path` as the local
  // one, for the x64 architecture where the picker asks.
  async function pickLocalPackage(path) {
    await page.click(".version-entry .linkbtn");
    await page.waitForSelector('[data-sheet="version-picker"]');
    const architecture = page.locator('[data-architecture="x64"]');
    if (await architecture.count()) await architecture.click();
    await must({ cmd: "pick", answer: path });
    await page.click('[data-release="local"]');
  }
  async function keepVariants(name) {
    for (const variant of VARIANTS) {
      await open(variant);
      await keep(`${name}-${variant.name}`);
    }
    await open(VARIANTS[0]);
  }

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession({ ...sessionArguments(), args: ["--macos"] });
  });
  after(async () => {
    if (page) await page.close();
    if (session) assert.equal(await session.close(), 0);
  });

  it("presents itself as a Mac and shows nothing installed", async () => {
    await open();
    assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), "macos");
    assert.equal(await homeState(), "none");
    assert.equal((await invoke("mac_status")).status, "none");
    await keepVariants("mac-none");
  });

  it("finds a copy, starts to manage it and launches it", async () => {
    const { path } = await must({ cmd: "macBundle", name: "Morva.app", facts: { shortVersion: "26.5" } });
    await open();
    assert.equal(await homeState(), "external");
    await keepVariants("mac-external");

    await page.click('[data-action="adopt"]');
    await until(async () => (await invoke("mac_status")).status === "managed", "the copy is managed");
    await page.waitForSelector('[data-home]:not([data-home="external"]):not([data-checking]) .hero', { timeout: 30000 });
    const managed = await invoke("mac_status");
    assert.equal(managed.installed.path, path);
    await keepVariants("mac-managed");

    await page.click('[data-action="launch"]');
    const opened = await until(async () => {
      const { runs } = await must({ cmd: "macRuns" });
      return runs.find((run) => run.program === "open");
    }, "open was started");
    assert.deepEqual(opened.args, ["-n", "-a", path, "--args", "--lang=zh-CN", "--proxy-pac-url="]);
    await until(async () => (await invoke("mac_status")).running, "the app runs");
    await open();
    await keep("mac-running-dark");
  });

  it("describes a local DMG and a local ZIP package in the version picker", async () => {
    for (const format of ["dmg", "zip"]) {
      const { path } = await must({ cmd: "macPackage", format, facts: { shortVersion: "26.4", archs: "arm64 x86_64" } });
      await open();
      await pickLocalPackage(path);
      await page.waitForSelector('[data-sheet="version-picker"][data-step="confirm"]', { timeout: 30000 });
      assert.match(await page.locator('[data-sheet="version-picker"]').innerText(), /26\.4/);
      await keep(`mac-local-${format}-dark`);
      const { runs } = await must({ cmd: "macRuns" });
      assert.ok(runs.some((run) => run.program === "spctl"), "the package passed the Gatekeeper assessment");
    }
    for (const variant of VARIANTS.slice(1)) {
      const { path } = await must({ cmd: "macPackage", format: "zip", facts: { shortVersion: "26.4" } });
      await open(variant);
      await pickLocalPackage(path);
      await page.waitForSelector('[data-sheet="version-picker"][data-step="confirm"]', { timeout: 30000 });
      await keep(`mac-local-zip-${variant.name}`);
    }
  });

  it("shows a package signed by another team as the picker's failure", async () => {
    const { path } = await must({ cmd: "macPackage", format: "dmg", facts: { shortVersion: "26.4", team: "ABCDE12345" } });
    await open();
    await pickLocalPackage(path);
    await page.waitForSelector('[data-sheet="version-picker"] .failure-banner, [data-sheet="version-picker"] [role="alert"]', {
      timeout: 30000,
    });
    const sheet = page.locator('[data-sheet="version-picker"]');
    assert.match(await sheet.innerText(), /signature check failed/);
    await sheet.locator(".errdetails-toggle").click();
    assert.match(await sheet.locator(".errdetails").innerText(), /TeamIdentifier mismatch: got ABCDE12345/);
    await keep("mac-local-refused-dark");
  });

  it("offers to uninstall the managed copy with the data folder of a Mac", async () => {
    assert.equal((await invoke("mac_status")).status, "managed");
    for (const variant of VARIANTS) {
      const settings = await openSettings(session, variant);
      await settings.locator("button.row.settings-danger").click();
      await settings.waitForSelector(".uninstall-page .data-path-row");
      assert.equal(await settings.locator(".data-path-row .mono").innerText(), "~/.morva");
      await until(() => settings.locator(".uninstall-page .btn.big.danger").isEnabled(), "the uninstall button enabled");
      await settings.screenshot({ path: join(screenshotFolder, `mac-uninstall-${variant.name}.png`) });
      await settings.close();
    }
  });
});
