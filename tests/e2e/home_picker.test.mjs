// The home view's version picker in a real headless Chromium over the real
// back end on the install-and-update stand-ins (tests/e2e/support/home.mjs):
// an older release of a mirror and a picked package, installed over a
// portable copy.
//
//   node tests/e2e/home_picker.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { it } from "node:test";

import { describeHome } from "./support/home.mjs";

describeHome(
  "the home view: the version picker",
  {
    prepare: async (home) => {
      // A managed portable copy of the latest release.
      await home.must({ cmd: "place", version: "1.4.2", managed: true });
      await home.must({ cmd: "publish", version: "1.4.2" });
      await home.saveSettings({ windowsInstallMode: "portable" });
    },
  },
  (home) => {
    const { must, invoke, saveSettings, shows, keep, keepVariants } = home;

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
