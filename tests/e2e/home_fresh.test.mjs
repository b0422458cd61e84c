// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (tests/e2e/support/home.mjs), from an MSIX
// copy the manager adopted: its removal through the registration and fresh
// installs through MSIX and into a picked folder.
//
//   node tests/e2e/home_fresh.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";

import { HELD_AFTER, describeHome } from "./support/home.mjs";
import { openSettings } from "./support/session.mjs";

describeHome(
  "the home view: removal and fresh installs",
  {
    prepare: async (home) => {
      // A managed copy updated through MSIX, updated again while its record
      // could not be saved, then adopted from the page.
      await home.must({ cmd: "place", version: "1.4.2", managed: true });
      await home.must({ cmd: "publish", version: "1.8.0" });
      await home.open("update");
      await home.confirmUpdate("→ 1.8.0.0");
      await home.must({ cmd: "publish", version: "1.9.0" });
      await home.must({ cmd: "provenance", writable: false });
      await home.open("update");
      await home.confirmUpdate("Morva installed");
      await home.shows("external");
      await home.must({ cmd: "provenance", writable: true });
      await home.page.click('[data-action="adopt"]');
      await home.shows("uptodate");
    },
  },
  (home) => {
    const { must, invoke, saveSettings, open, runs, eventually } = home;

    // The progress page of a running download.
    const running = '[data-progress="running"] [data-progress-percent]';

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
  },
);
