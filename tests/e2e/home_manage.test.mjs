// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (tests/e2e/support/home.mjs), from nothing
// installed to a managed copy: the states of the page, the install location
// sheet, the manual choice of an existing install, starting to manage a
// detected copy, launch and restart.
//
//   node tests/e2e/home_manage.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { it } from "node:test";

import { describeHome } from "./support/home.mjs";

describeHome("the home view: from nothing installed to a managed copy", {}, (home) => {
  const { must, invoke, saveSettings, open, shows, planReads, headline, keep, keepVariants } = home;

  it("shows nothing installed, and keeps the location sheet over a cancelled picker and closes it on a refused root", async () => {
    await open("none");
    assert.equal(await headline(), "Morva not found");
    assert.equal(await home.page.locator("[data-home] .actions .btn").count(), 1);
    await keepVariants("home-none", "none");

    await saveSettings({ windowsInstallMode: "portable" });
    await open("none");
    const plans = await planReads();
    await home.page.click('[data-action="install"]');
    await home.page.waitForSelector(".install-location-sheet");
    assert.equal(await planReads(), plans, "the portable mode needs no plan before the sheet");
    assert.equal(await home.page.evaluate(() => document.activeElement.matches(".install-location-sheet .btn.primary")), true);
    assert.equal(await home.page.evaluate(() => document.querySelector(".home-scroll").inert), true);
    await keep("home-location-dark");

    await must({ cmd: "pick", answer: null });
    await home.page.click(".install-location-sheet .btn.primary");
    await home.page.waitForFunction(() => !document.querySelector(".install-location-sheet .btn.primary").disabled);
    assert.equal(await home.page.locator(".install-location-sheet").count(), 1);

    await must({ cmd: "pick", answer: "/" });
    await home.page.click(".install-location-sheet .btn.primary");
    await home.page.waitForSelector(".failure-banner");
    await home.page.waitForSelector(".install-location-sheet", { state: "detached" });
    assert.equal(await home.page.locator('[data-home="none"]').count(), 1);

    await home.page.click('[data-action="install"]');
    await home.page.waitForSelector(".install-location-sheet");
    await home.page.keyboard.press("Escape");
    await home.page.waitForSelector(".install-location-sheet", { state: "detached" });
    await saveSettings({ windowsInstallMode: "auto" });
  });

  it("hands a copy in a folder of its own over through the manual sheet, refusing a wrong folder inside it", async () => {
    const { installRoot } = await must({ cmd: "standins" });
    const elsewhere = `${installRoot}-elsewhere`;
    await must({ cmd: "place", version: "1.4.2", path: elsewhere });
    await open("none");
    await home.page.click(".manual-existing-entry:not(.version-entry) .linkbtn");
    await home.page.waitForSelector(".manual-existing-sheet");
    await keep("home-manual-dark");

    await must({ cmd: "pick", answer: home.session.banner.home });
    await home.page.click(".manual-existing-picker .btn");
    await home.page.waitForSelector(".manual-existing-error");
    assert.equal(await home.page.locator(".manual-existing-sheet").count(), 1);

    await must({ cmd: "pick", answer: elsewhere });
    await home.page.click(".manual-existing-picker .btn");
    await home.page.waitForSelector(`.manual-existing-sheet .sheet-path:text-is("${elsewhere}")`);
    await home.page.click(".manual-existing-sheet .btn.primary");
    await home.page.waitForSelector(".manual-existing-sheet", { state: "detached" });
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
    await home.page.click('[data-action="adopt"]');
    await shows("uptodate");
    assert.equal(await home.page.locator(".prov, .microcue").first().isVisible(), true);
    await keepVariants("home-uptodate", "uptodate");

    await home.page.click('[data-action="launch"]');
    await home.page.waitForSelector('[data-action="launch"]:text("Restart Morva")');
    assert.equal((await must({ cmd: "standins" })).launches.length, 1);
    await home.page.click('[data-action="launch"]');
    await home.page.waitForFunction(() => !document.querySelector('[data-action="launch"]').disabled, null, { timeout: 60000 });
    const { launches } = await must({ cmd: "standins" });
    assert.equal(launches.length, 2);
    assert.equal(await home.page.locator(".failure-banner").count(), 0);
  });
});
