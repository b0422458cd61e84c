// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (the bridge's --install-standins): the states
// of the page, starting to manage a detected copy, the manual choice of an
// existing install, launch and restart, the install location sheet, the skip
// of an update, the MSIX risk switch, the recovery marker of an earlier
// page and of an install whose record could not be saved, slow downloads
// paused, resumed, cancelled and followed over a reload, a plan changed
// before the confirmation, the removal of an adopted MSIX copy, fresh
// installs and the version picker over a mirror of older releases.
// Screenshots of the page's states in dark, light and Arabic are kept in the
// folder named third; nothing compares them.
//
//   node tests/e2e/home.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe, it } from "node:test";

import { openSettings, sessionArguments, startSession } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
// A package rate at which a download lasts long enough to pause it.
const SLOW = 1048576;
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];

describe("the home view", () => {
  let session;
  let page;

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession({ ...sessionArguments(), installStandins: true });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });
  afterEach(async (t) => {
    if (process.env.HOME_DEBUG && page) await page.screenshot({ path: join(screenshotFolder, `debug-${t.name.slice(0, 20)}.png`) });
  });

  const must = (request) => session.must(request);
  const invoke = (command, args = {}) => must({ cmd: "invoke", command, args });
  async function saveSettings(changes) {
    const current = await invoke("get_settings");
    return invoke("set_settings", { settings: { ...current, ...changes } });
  }

  // A fresh page in a variant; returns once the home shows `state` (or
  // what the selector `at` names).
  async function open(state, { theme = "dark", lang = "en", marker, at } = {}) {
    if (page) await page.close();
    page = await session.context.newPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(session.banner.url);
    await page.evaluate(
      ({ theme, lang, marker }) => {
        localStorage.setItem("jxo.theme", theme);
        localStorage.setItem("jxo.lang", lang);
        if (marker !== undefined) sessionStorage.setItem("jxo.win.provenance-recovery", marker);
      },
      { theme, lang, marker },
    );
    await page.reload();
    if (at) await page.waitForSelector(at, { timeout: 30000 });
    else await shows(state);
    return page;
  }
  const shows = (state) => page.waitForSelector(`[data-home="${state}"]:not([data-checking]) .hero`, { timeout: 30000 });
  // How often the back end ran a PowerShell script: only a plan probes the
  // machine.
  const runs = async (script) => (await must({ cmd: "standins" })).scripts.filter((s) => s === script).length;
  const planReads = () => runs("capability-probe");
  async function eventually(check) {
    for (let i = 0; i < 200; i++) {
      if (await check()) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    throw new Error(`never held: ${check}`);
  }
  const headline = () => page.locator("[data-home] .headline").innerText();
  const keep = (name) => page.screenshot({ path: join(screenshotFolder, `${name}.png`) });
  async function keepVariants(name, state, options = {}) {
    for (const variant of VARIANTS) {
      await open(state, { ...options, theme: variant.theme, lang: variant.lang });
      if (options.then) await options.then(variant.name);
      await keep(`${name}-${variant.name}`);
    }
    // Back to the first variant for the steps that follow.
    await open(state, { ...options, ...VARIANTS[0] });
  }

  it("shows nothing installed, and keeps the location sheet over a cancelled picker and closes it on a refused root", async () => {
    await open("none");
    assert.equal(await headline(), "Morva not found");
    assert.equal(await page.locator("[data-home] .actions .btn").count(), 1);
    await keepVariants("home-none", "none");

    await saveSettings({ windowsInstallMode: "portable" });
    await open("none");
    const plans = await planReads();
    await page.click('[data-action="install"]');
    await page.waitForSelector(".install-location-sheet");
    assert.equal(await planReads(), plans, "the portable mode needs no plan before the sheet");
    assert.equal(await page.evaluate(() => document.activeElement.matches(".install-location-sheet .btn.primary")), true);
    assert.equal(await page.evaluate(() => document.querySelector(".home-scroll").inert), true);
    await keep("home-location-dark");

    await must({ cmd: "pick", answer: null });
    await page.click(".install-location-sheet .btn.primary");
    await page.waitForFunction(() => !document.querySelector(".install-location-sheet .btn.primary").disabled);
    assert.equal(await page.locator(".install-location-sheet").count(), 1);

    await must({ cmd: "pick", answer: "/" });
    await page.click(".install-location-sheet .btn.primary");
    await page.waitForSelector(".failure-banner");
    await page.waitForSelector(".install-location-sheet", { state: "detached" });
    assert.equal(await page.locator('[data-home="none"]').count(), 1);

    await page.click('[data-action="install"]');
    await page.waitForSelector(".install-location-sheet");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".install-location-sheet", { state: "detached" });
    await saveSettings({ windowsInstallMode: "auto" });
  });

  it("hands a copy in a folder of its own over through the manual sheet, refusing a wrong folder inside it", async () => {
    const { installRoot } = await must({ cmd: "standins" });
    const elsewhere = `${installRoot}-elsewhere`;
    await must({ cmd: "place", version: "1.4.2", path: elsewhere });
    await open("none");
    await page.click(".manual-existing-entry:not(.version-entry) .linkbtn");
    await page.waitForSelector(".manual-existing-sheet");
    await keep("home-manual-dark");

    await must({ cmd: "pick", answer: session.banner.home });
    await page.click(".manual-existing-picker .btn");
    await page.waitForSelector(".manual-existing-error");
    assert.equal(await page.locator(".manual-existing-sheet").count(), 1);

    await must({ cmd: "pick", answer: elsewhere });
    await page.click(".manual-existing-picker .btn");
    await page.waitForSelector(`.manual-existing-sheet .sheet-path:text-is("${elsewhere}")`);
    await page.click(".manual-existing-sheet .btn.primary");
    await page.waitForSelector(".manual-existing-sheet", { state: "detached" });
    await shows("uptodate");
    assert.equal((await invoke("win_status")).status, "managed");
  });

  it("starts managing a detected copy, then launches and restarts it", async () => {
    // A copy at the install root, and no records: the one adopted above is
    // no longer found.
    await invoke("reset_config", { which: "provenance" });
    await must({ cmd: "place", version: "1.4.2" });
    await open("external");
    assert.equal(await headline(), "Morva detected");
    await keepVariants("home-external", "external");
    await page.click('[data-action="adopt"]');
    await shows("uptodate");
    assert.equal(await page.locator(".prov, .microcue").first().isVisible(), true);
    await keepVariants("home-uptodate", "uptodate");

    await page.click('[data-action="launch"]');
    await page.waitForSelector('[data-action="launch"]:text("Restart Morva")');
    assert.equal((await must({ cmd: "standins" })).launches.length, 1);
    await page.click('[data-action="launch"]');
    await page.waitForFunction(() => !document.querySelector('[data-action="launch"]').disabled, null, { timeout: 60000 });
    const { launches } = await must({ cmd: "standins" });
    assert.equal(launches.length, 2);
    assert.equal(await page.locator(".failure-banner").count(), 0);
  });

  it("offers an update, hides it once skipped until a newer release, and asks before updating", async () => {
    await must({ cmd: "publish", version: "1.5.0" });
    await open("update");
    assert.equal(await headline(), "Update available");
    assert.match(await page.locator(".list.meta").innerText(), /1\.5\.0\.0/);
    await keepVariants("home-update", "update");
    await page.click('[data-action="update"]');
    await page.waitForSelector(".update-confirm-sheet");
    assert.equal(await page.evaluate(() => document.activeElement.matches(".update-confirm-sheet .btn.primary")), true);
    assert.match(await page.locator(".update-confirm-sheet").innerText(), /Update to 1\.5\.0\.0\?[\s\S]*Standard install \(MSIX\)/);
    await keep("home-confirm-dark");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".update-confirm-sheet", { state: "detached" });

    await page.click('[data-action="skip"]');
    await shows("idle");
    await page.waitForSelector(".banner:has-text('Skipped 1.5.0.0')");
    assert.equal((await invoke("get_settings")).skippedMorvaUpdate.target, "windows:Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t");
    await open("idle");
    await must({ cmd: "publish", version: "1.6.0" });
    await page.click('[data-action="recheck"]');
    await shows("update");
    assert.match(await page.locator(".list.meta").innerText(), /1\.6\.0\.0/);
  });

  it("switches to the portable build when App Installer cannot be found", async () => {
    await must({ cmd: "capability", set: { appInstallerInstalled: null } });
    await open("update");
    await page.waitForSelector(".banner:has-text('App Installer')");
    await keep("home-msix-risk-dark");
    const plans = await planReads();
    await page.click(".banner .linkbtn");
    await eventually(async () => (await planReads()) > plans);
    assert.equal((await invoke("get_settings")).windowsInstallMode, "portable");
    await page.waitForFunction(() => !document.querySelector(".banner .linkbtn"));
    await must({ cmd: "capability", set: { appInstallerInstalled: true } });
    await saveSettings({ windowsInstallMode: "auto" });
  });

  it("keeps a marker of an earlier page over a reload and a failed adoption, until the copy is managed", async () => {
    // The copy at the root loses its record; an earlier page left a marker without token.
    await invoke("reset_config", { which: "provenance" });
    await open("external", { marker: "present" });
    const note = ".banner:has-text('managed record could not be saved')";
    await page.waitForSelector(note);
    assert.match(await page.locator(note).innerText(), /Start managing/);
    await keepVariants("home-marker", "external", { marker: "present" });
    await page.reload();
    await shows("external");
    await page.waitForSelector(note);

    await must({ cmd: "provenance", writable: false });
    await page.click('[data-action="adopt"]');
    await page.waitForSelector(".failure-banner");
    assert.equal(await page.locator(note).count(), 1);
    await must({ cmd: "provenance", writable: true });
    await page.click('[data-action="adopt"]');
    await page.waitForSelector(note, { state: "detached" });
    assert.equal(await page.evaluate(() => sessionStorage.getItem("jxo.win.provenance-recovery")), null);
  });

  it("reconciles a marker whose operation is gone, and drops it once the copy is managed", async () => {
    await open("update", { marker: JSON.stringify({ state: "unknown", token: "gone-token" }) });
    await page.waitForFunction(() => sessionStorage.getItem("jxo.win.provenance-recovery") === null);
    assert.equal(await page.locator(".banner:has-text('could not yet be confirmed')").count(), 0);
  });

  it("updates after the confirmation, through the progress page, to a result that leaves by itself", async () => {
    await open("update");
    await page.click('[data-action="update"]');
    await page.click(".update-confirm-sheet .btn.primary");
    await page.waitForSelector(".resultbar.ok:has-text('Updated 1.4.2 → 1.6.0.0')", { timeout: 60000 });
    await keep("home-updated-dark");
    await page.waitForSelector(".resultbar", { state: "detached", timeout: 15000 });
    assert.equal((await invoke("win_status")).status, "managed");
  });

  // The steps of the slow downloads below: an update confirmed on a page
  // that shows it, followed until the progress page counts.
  const running = '[data-progress="running"] [data-progress-percent]';
  const paused = '[data-progress="paused"] .pctbig';
  const cancelled = ".banner:has-text('Download cancelled.')";
  const partials = async () => (await must({ cmd: "standins" })).partials;
  // Returns once the first bytes are kept, so that a pause has a part to keep.
  async function startUpdate() {
    await open("update");
    await page.click('[data-action="update"]');
    await page.click(".update-confirm-sheet .btn.primary");
    await page.waitForSelector(running);
    await eventually(async () => (await partials()).length === 1);
  }

  it("pauses a slow download, shows it paused over a reload and resumes it from the kept part", async () => {
    await must({ cmd: "throttle", bytesPerSecond: SLOW });
    await must({ cmd: "publish", version: "1.7.0" });
    await startUpdate();
    await page.click('[data-progress="running"] .btn.ghost');
    await page.waitForSelector(paused);
    assert.equal((await partials()).length, 1);
    await page.reload();
    await page.waitForSelector(paused);
    await keepVariants("home-paused", null, { at: paused });

    await must({ cmd: "throttle", bytesPerSecond: null });
    const sent = (await must({ cmd: "standins" })).packageRanges.length;
    await page.click('[data-progress="paused"] .btn.primary');
    await page.waitForSelector(".resultbar.ok:has-text('→ 1.7.0.0')", { timeout: 60000 });
    const { packageRanges } = await must({ cmd: "standins" });
    assert.match(packageRanges[sent], /^bytes=[1-9]\d*-$/, "the resumed request continues the kept part");
    assert.deepEqual(await partials(), []);
  });

  it("cancels a running download and a paused one, and keeps no part of either", async () => {
    await must({ cmd: "throttle", bytesPerSecond: SLOW });
    await must({ cmd: "publish", version: "1.8.0" });
    await startUpdate();
    await page.click('[data-progress="running"] .btn.danger');
    await page.waitForSelector(cancelled);
    assert.equal(await page.locator(".failure-banner").count(), 0);
    assert.deepEqual(await partials(), []);

    await startUpdate();
    await page.click('[data-progress="running"] .btn.ghost');
    await page.waitForSelector(paused);
    assert.equal((await partials()).length, 1);
    await page.click('[data-progress="paused"] .btn.danger');
    await page.waitForSelector(cancelled);
    assert.equal(await page.locator(".failure-banner").count(), 0);
    assert.deepEqual(await partials(), []);
    assert.equal(await page.locator('[data-home="update"]').count(), 1);
  });

  it("follows a download over a reload to its end, then checks again", async () => {
    await must({ cmd: "throttle", bytesPerSecond: SLOW });
    await startUpdate();
    await page.reload();
    await page.waitForSelector(running);
    await shows("uptodate");
    assert.equal((await invoke("win_status")).installed.version, "1.8.0");
    await must({ cmd: "throttle", bytesPerSecond: null });
  });

  it("checks again when the plan changed after the confirmation, without a failure", async () => {
    await must({ cmd: "publish", version: "1.9.0" });
    await open("update");
    await page.click('[data-action="update"]');
    await page.waitForSelector(".update-confirm-sheet");
    await must({ cmd: "publish", version: "2.0.0" });
    await page.click(".update-confirm-sheet .btn.primary");
    await page.waitForSelector(".banner:has-text('please confirm again')", { timeout: 60000 });
    await shows("update");
    assert.equal(await page.locator(".failure-banner").count(), 0);
    assert.match(await page.locator(".list.meta").innerText(), /2\.0\.0\.0/);
  });

  it("keeps the marker of an install whose record could not be saved, over a reload, until it is managed", async () => {
    const note = ".banner:has-text('managed record could not be saved')";
    await must({ cmd: "provenance", writable: false });
    await page.click('[data-action="update"]');
    await page.click(".update-confirm-sheet .btn.primary");
    await page.waitForSelector(".resultbar.ok:has-text('Morva installed')", { timeout: 60000 });
    await page.waitForSelector(note);
    // The copy is on disk without its record: the page offers to manage it.
    await shows("external");
    assert.match(await page.locator(note).innerText(), /Start managing/);
    await page.reload();
    await shows("external");
    await page.waitForSelector(note);

    await must({ cmd: "provenance", writable: true });
    await page.click('[data-action="adopt"]');
    await page.waitForSelector(note, { state: "detached" });
    await shows("uptodate");
    assert.equal(await page.evaluate(() => sessionStorage.getItem("jxo.win.provenance-recovery")), null);
  });


  it("removes the adopted MSIX copy through its registration, installs fresh through MSIX, then into a folder picked for the portable mode", async () => {
    assert.equal((await invoke("win_status")).installed.source, "msix");
    const removals = await runs("msix-remove");
    const settings = await openSettings(session);
    await settings.click("button.row.settings-danger");
    const uninstall = settings.locator(".uninstall-page .btn.big.danger");
    await eventually(() => uninstall.isEnabled());
    await uninstall.click();
    await settings.getByRole("dialog").getByRole("button", { name: "Continue" }).click();
    await settings.waitForSelector(".uninstall-result");
    await settings.close();
    assert.equal(await runs("msix-remove"), removals + 1);
    assert.notEqual((await invoke("win_status")).installed?.source, "msix");

    await must({ cmd: "clear" });
    await must({ cmd: "throttle", bytesPerSecond: SLOW });
    await open("none");
    await page.click('[data-action="install"]');
    await page.waitForSelector(running);
    assert.equal(await page.locator(".progress-hero .headline").innerText(), "Installing…");
    await page.waitForSelector(".resultbar.ok:has-text('Morva installed')", { timeout: 60000 });
    const msix = await invoke("win_status");
    assert.equal(msix.status, "managed");
    assert.equal(msix.installed.source, "msix");
    await must({ cmd: "throttle", bytesPerSecond: null });

    await must({ cmd: "clear" });
    await saveSettings({ windowsInstallMode: "portable" });
    await open("none");
    await page.click('[data-action="install"]');
    await page.waitForSelector(".install-location-sheet");
    const chosen = join(session.banner.home, "Chosen");
    mkdirSync(chosen, { recursive: true });
    await must({ cmd: "pick", answer: chosen });
    await page.click(".install-location-sheet .btn.primary");
    // A portable install's result is the back end's own account of it.
    await page.waitForSelector(".resultbar.ok:has-text('Portable Morva install completed')", { timeout: 60000 });
    const portable = await invoke("win_status");
    assert.equal(portable.status, "managed");
    assert.ok(portable.installed.path.startsWith(chosen), portable.installed.path);
    assert.ok((await invoke("get_settings")).installRoot.startsWith(chosen));
  });

  it("installs an older release of the mirror and a picked package through the version picker", async () => {
    await must({ cmd: "mirror", version: "1.3.0" });
    const local = await must({ cmd: "mirror", version: "1.2.0" });
    const entry = ".version-entry .linkbtn";
    const older = '[data-release="morva-app-1.3.0"]';
    await keepVariants("home-picker-confirm", "uptodate", {
      then: async (variant) => {
        await page.click(entry);
        await page.waitForSelector(older);
        await keep(`home-picker-${variant}`);
        await page.click(older);
        await page.waitForSelector('[data-step="confirm"]');
      },
    });
    await page.click(entry);
    await page.click(older);
    await page.click(".version-picker-actions .btn.primary");
    await page.waitForSelector(".resultbar.ok:has-text('morva-app-1.3.0')", { timeout: 60000 });
    assert.equal((await invoke("win_status")).installed.version, "1.3.0");
    assert.equal((await invoke("get_settings")).disableMorvaSelfUpdates, true);

    await page.click(".resultbar .rb-close");
    await page.waitForSelector(".resultbar", { state: "detached" });
    await shows("update");
    await page.click(entry);
    await page.waitForSelector(older);
    await must({ cmd: "pick", answer: local.path });
    await page.click(".version-offline");
    await page.waitForSelector('[data-step="confirm"]');
    await page.click(".version-picker-actions .btn.primary");
    await page.waitForSelector(".resultbar.ok:has-text('Portable Morva install completed')", { timeout: 60000 });
    assert.equal((await invoke("win_status")).installed.version, "1.2.0");
    await saveSettings({ windowsInstallMode: "auto" });
  });
});
