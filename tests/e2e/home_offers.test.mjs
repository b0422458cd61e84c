// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (tests/e2e/support/home.mjs), over a managed
// copy: the skip of an update, the MSIX risk switch and the recovery marker
// of an earlier page.
//
//   node tests/e2e/home_offers.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { it } from "node:test";

import { describeHome } from "./support/home.mjs";

describeHome(
  "the home view: offers and markers over a managed copy",
  {
    prepare: async (home) => {
      // A managed copy of 1.4.2 at the install root.
      await home.must({ cmd: "place", version: "1.4.2", managed: true });
    },
  },
  (home) => {
    const { must, invoke, saveSettings, open, shows, planReads, eventually, headline, keep, keepVariants } = home;

    it("offers an update, hides it once skipped until a newer release, and asks before updating", async () => {
      await must({ cmd: "publish", version: "1.5.0" });
      await open("update");
      assert.equal(await headline(), "Update available");
      assert.match(await home.page.locator(".list.meta").innerText(), /1\.5\.0\.0/);
      await keepVariants("home-update", "update");
      await home.page.click('[data-action="update"]');
      await home.page.waitForSelector(".update-confirm-sheet");
      assert.equal(await home.page.evaluate(() => document.activeElement.matches(".update-confirm-sheet .btn.primary")), true);
      assert.match(await home.page.locator(".update-confirm-sheet").innerText(), /Update to 1\.5\.0\.0\?[\s\S]*Standard install \(MSIX\)/);
      await keep("home-confirm-dark");
      await home.page.keyboard.press("Escape");
      await home.page.waitForSelector(".update-confirm-sheet", { state: "detached" });

      await home.page.click('[data-action="skip"]');
      await shows("idle");
      await home.page.waitForSelector(".banner:has-text('Skipped 1.5.0.0')");
      assert.equal((await invoke("get_settings")).skippedMorvaUpdate.target, "windows:Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t");
      await open("idle");
      await must({ cmd: "publish", version: "1.6.0" });
      await home.page.click('[data-action="recheck"]');
      await shows("update");
      assert.match(await home.page.locator(".list.meta").innerText(), /1\.6\.0\.0/);
    });

    it("switches to the portable build when App Installer cannot be found", async () => {
      await must({ cmd: "capability", set: { appInstallerInstalled: null } });
      await open("update");
      await home.page.waitForSelector(".banner:has-text('App Installer')");
      await keep("home-msix-risk-dark");
      const plans = await planReads();
      await home.page.click(".banner .linkbtn");
      await eventually(async () => (await planReads()) > plans);
      assert.equal((await invoke("get_settings")).windowsInstallMode, "portable");
      await home.page.waitForFunction(() => !document.querySelector(".banner .linkbtn"));
      await must({ cmd: "capability", set: { appInstallerInstalled: true } });
      await saveSettings({ windowsInstallMode: "auto" });
    });

    it("keeps a marker of an earlier page over a reload and a failed adoption, until the copy is managed", async () => {
      // The copy at the root loses its record; an earlier page left a marker without token.
      await invoke("reset_config", { which: "provenance" });
      await open("external", { marker: "present" });
      const note = ".banner:has-text('managed record could not be saved')";
      await home.page.waitForSelector(note);
      assert.match(await home.page.locator(note).innerText(), /Start managing/);
      await keepVariants("home-marker", "external", { marker: "present" });
      await home.page.reload();
      await shows("external");
      await home.page.waitForSelector(note);

      await must({ cmd: "provenance", writable: false });
      await home.page.click('[data-action="adopt"]');
      await home.page.waitForSelector(".failure-banner");
      assert.equal(await home.page.locator(note).count(), 1);
      await must({ cmd: "provenance", writable: true });
      await home.page.click('[data-action="adopt"]');
      await home.page.waitForSelector(note, { state: "detached" });
      assert.equal(await home.page.evaluate(() => sessionStorage.getItem("jxo.win.provenance-recovery")), null);
    });

    it("reconciles a marker whose operation is gone, and drops it once the copy is managed", async () => {
      await open("update", { marker: JSON.stringify({ state: "unknown", token: "gone-token" }) });
      await home.page.waitForFunction(() => sessionStorage.getItem("jxo.win.provenance-recovery") === null);
      assert.equal(await home.page.locator(".banner:has-text('could not yet be confirmed')").count(), 0);
    });
  },
);
