// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (tests/e2e/support/home.mjs), from a copy
// updated through MSIX: a plan changed before the confirmation, an install
// whose record could not be saved, the removal of an adopted MSIX copy, fresh
// installs and the version picker over a mirror of older releases.
//
//   node tests/e2e/home_install.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";

import { HELD_AFTER, describeHome } from "./support/home.mjs";
import { openSettings } from "./support/session.mjs";

describeHome(
  "the home view: plans, records, removal and fresh installs",
  {
    prepare: async (home) => {
      // A managed copy of 1.4.2 updated to 1.8.0 through MSIX, as the page does it.
      await home.must({ cmd: "place", version: "1.4.2", managed: true });
      await home.must({ cmd: "publish", version: "1.8.0" });
      await home.open("update");
      await home.page.click('[data-action="update"]');
      await home.page.click(".update-confirm-sheet .btn.primary");
      await home.page.waitForSelector(".resultbar.ok:has-text('→ 1.8.0.0')", { timeout: 60000 });
      await home.page.waitForSelector(".resultbar", { state: "detached", timeout: 15000 });
    },
  },
  (home) => {
    const { must, invoke, saveSettings, open, shows, runs, eventually, keep, keepVariants } = home;

    // The progress page of a running download.
    const running = '[data-progress="running"] [data-progress-percent]';

    it("checks again when the plan changed after the confirmation, without a failure", async () => {
      await must({ cmd: "publish", version: "1.9.0" });
      await open("update");
      await home.page.click('[data-action="update"]');
      await home.page.waitForSelector(".update-confirm-sheet");
      await must({ cmd: "publish", version: "2.0.0" });
      await home.page.click(".update-confirm-sheet .btn.primary");
      await home.page.waitForSelector(".banner:has-text('please confirm again')", { timeout: 60000 });
      await shows("update");
      assert.equal(await home.page.locator(".failure-banner").count(), 0);
      assert.match(await home.page.locator(".list.meta").innerText(), /2\.0\.0\.0/);
    });

    it("keeps the marker of an install whose record could not be saved, over a reload, until it is managed", async () => {
      const note = ".banner:has-text('managed record could not be saved')";
      await must({ cmd: "provenance", writable: false });
      await home.page.click('[data-action="update"]');
      await home.page.click(".update-confirm-sheet .btn.primary");
      await home.page.waitForSelector(".resultbar.ok:has-text('Morva installed')", { timeout: 60000 });
      await home.page.waitForSelector(note);
      // The copy is on disk without its record: the page offers to manage it.
      await shows("external");
      assert.match(await home.page.locator(note).innerText(), /Start managing/);
      await home.page.reload();
      await shows("external");
      await home.page.waitForSelector(note);

      await must({ cmd: "provenance", writable: true });
      await home.page.click('[data-action="adopt"]');
      await home.page.waitForSelector(note, { state: "detached" });
      await shows("uptodate");
      assert.equal(await home.page.evaluate(() => sessionStorage.getItem("jxo.win.provenance-recovery")), null);
    });

    it("removes the adopted MSIX copy through its registration, installs fresh through MSIX, then into a folder picked for the portable mode", async () => {
      assert.equal((await invoke("win_status")).installed.source, "msix");
      const removals = await runs("msix-remove");
      const settings = await openSettings(home.session);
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
      await must({ cmd: "hold", afterBytes: HELD_AFTER });
      await open("none");
      await home.page.click('[data-action="install"]');
      await home.page.waitForSelector(running);
      assert.equal(await home.page.locator(".progress-hero .headline").innerText(), "Installing…");
      await must({ cmd: "hold", afterBytes: null });
      assert.equal((await must({ cmd: "release" })).released, 1);
      await home.page.waitForSelector(".resultbar.ok:has-text('Morva installed')", { timeout: 60000 });
      const msix = await invoke("win_status");
      assert.equal(msix.status, "managed");
      assert.equal(msix.installed.source, "msix");

      await must({ cmd: "clear" });
      await saveSettings({ windowsInstallMode: "portable" });
      await open("none");
      await home.page.click('[data-action="install"]');
      await home.page.waitForSelector(".install-location-sheet");
      const chosen = join(home.session.banner.home, "Chosen");
      mkdirSync(chosen, { recursive: true });
      await must({ cmd: "pick", answer: chosen });
      await home.page.click(".install-location-sheet .btn.primary");
      // A portable install's result is the back end's own account of it.
      await home.page.waitForSelector(".resultbar.ok:has-text('Portable Morva install completed')", { timeout: 60000 });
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
          await home.page.click(entry);
          await home.page.waitForSelector(older);
          await keep(`home-picker-${variant}`);
          await home.page.click(older);
          await home.page.waitForSelector('[data-step="confirm"]');
        },
      });
      await home.page.click(entry);
      await home.page.click(older);
      await home.page.click(".version-picker-actions .btn.primary");
      await home.page.waitForSelector(".resultbar.ok:has-text('morva-app-1.3.0')", { timeout: 60000 });
      assert.equal((await invoke("win_status")).installed.version, "1.3.0");
      assert.equal((await invoke("get_settings")).disableMorvaSelfUpdates, true);

      await home.page.click(".resultbar .rb-close");
      await home.page.waitForSelector(".resultbar", { state: "detached" });
      await shows("update");
      await home.page.click(entry);
      await home.page.waitForSelector(older);
      await must({ cmd: "pick", answer: local.path });
      await home.page.click(".version-offline");
      await home.page.waitForSelector('[data-step="confirm"]');
      await home.page.click(".version-picker-actions .btn.primary");
      await home.page.waitForSelector(".resultbar.ok:has-text('Portable Morva install completed')", { timeout: 60000 });
      assert.equal((await invoke("win_status")).installed.version, "1.2.0");
      await saveSettings({ windowsInstallMode: "auto" });
    });
  },
);
