// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (tests/e2e/support/home.mjs), from a copy
// updated through MSIX: a plan changed before the confirmation and an install
// whose record could not be saved. Removal and fresh installs are in
// home_fresh.test.mjs.
//
//   node tests/e2e/home_install.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { it } from "node:test";

import { describeHome } from "./support/home.mjs";

describeHome(
  "the home view: plans and records",
  {
    prepare: async (home) => {
      // A managed copy of 1.4.2 updated to 1.8.0 through MSIX, as the page does it.
      await home.must({ cmd: "place", version: "1.4.2", managed: true });
      await home.must({ cmd: "publish", version: "1.8.0" });
      await home.open("update");
      await home.confirmUpdate("→ 1.8.0.0");
      await home.page.waitForSelector(".resultbar", { state: "detached", timeout: 15000 });
    },
  },
  (home) => {
    const { must, open, shows } = home;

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

  },
);
