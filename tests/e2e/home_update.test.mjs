// The home view in a real headless Chromium over the real back end on the
// install-and-update stand-ins (tests/e2e/support/home.mjs), from a managed
// copy with an update published: the update through the progress page, and
// downloads held half-way paused, resumed, cancelled and followed over a
// reload.
//
//   node tests/e2e/home_update.test.mjs <morva_test_bridge> <interface folder> <screenshot folder>
import assert from "node:assert/strict";
import { it } from "node:test";

import { HELD_AFTER, describeHome } from "./support/home.mjs";

describeHome(
  "the home view: updates and their downloads",
  {
    prepare: async (home) => {
      // A managed copy of 1.4.2 and a newer release.
      await home.must({ cmd: "place", version: "1.4.2", managed: true });
      await home.must({ cmd: "publish", version: "1.6.0" });
    },
  },
  (home) => {
    const { must, invoke, open, shows, eventually, keep, keepVariants } = home;

    it("updates after the confirmation, through the progress home.page, to a result that leaves by itself", async () => {
      await open("update");
      await home.page.click('[data-action="update"]');
      await home.page.click(".update-confirm-sheet .btn.primary");
      await home.page.waitForSelector(".resultbar.ok:has-text('Updated 1.4.2 → 1.6.0.0')", { timeout: 60000 });
      await keep("home-updated-dark");
      await home.page.waitForSelector(".resultbar", { state: "detached", timeout: 15000 });
      assert.equal((await invoke("win_status")).status, "managed");
    });

    // The steps of the held downloads below: an update confirmed on a page
    // that shows it, followed until the progress page counts.
    const running = '[data-progress="running"] [data-progress-percent]';
    const paused = '[data-progress="paused"] .pctbig';
    const cancelled = ".banner:has-text('Download cancelled.')";
    const partials = async () => (await must({ cmd: "standins" })).partials;
    // Returns once the first bytes are kept, so that a pause has a part to keep.
    async function startUpdate() {
      await open("update");
      await home.page.click('[data-action="update"]');
      await home.page.click(".update-confirm-sheet .btn.primary");
      await home.page.waitForSelector(running);
      await eventually(async () => (await partials()).length === 1);
    }

    it("pauses a download, shows it paused over a reload and resumes it from the kept part", async () => {
      await must({ cmd: "hold", afterBytes: HELD_AFTER });
      await must({ cmd: "publish", version: "1.7.0" });
      await startUpdate();
      await home.page.click('[data-progress="running"] .btn.ghost');
      await home.page.waitForSelector(paused);
      assert.equal((await partials()).length, 1);
      await home.page.reload();
      await home.page.waitForSelector(paused);
      await keepVariants("home-paused", null, { at: paused });

      await must({ cmd: "hold", afterBytes: null });
      const sent = (await must({ cmd: "standins" })).packageRanges.length;
      await home.page.click('[data-progress="paused"] .btn.primary');
      await home.page.waitForSelector(".resultbar.ok:has-text('→ 1.7.0.0')", { timeout: 60000 });
      const { packageRanges } = await must({ cmd: "standins" });
      assert.match(packageRanges[sent], /^bytes=[1-9]\d*-$/, "the resumed request continues the kept part");
      assert.deepEqual(await partials(), []);
    });

    it("cancels a running download and a paused one, and keeps no part of either", async () => {
      await must({ cmd: "hold", afterBytes: HELD_AFTER });
      await must({ cmd: "publish", version: "1.8.0" });
      await startUpdate();
      await home.page.click('[data-progress="running"] .btn.danger');
      await home.page.waitForSelector(cancelled);
      assert.equal(await home.page.locator(".failure-banner").count(), 0);
      assert.deepEqual(await partials(), []);

      await startUpdate();
      await home.page.click('[data-progress="running"] .btn.ghost');
      await home.page.waitForSelector(paused);
      assert.equal((await partials()).length, 1);
      await home.page.click('[data-progress="paused"] .btn.danger');
      await home.page.waitForSelector(cancelled);
      assert.equal(await home.page.locator(".failure-banner").count(), 0);
      assert.deepEqual(await partials(), []);
      assert.equal(await home.page.locator('[data-home="update"]').count(), 1);
    });

    it("follows a download over a reload to its end, then checks again", async () => {
      // The requests of the downloads stopped above still wait: they go first.
      await must({ cmd: "release" });
      await must({ cmd: "hold", afterBytes: HELD_AFTER });
      await startUpdate();
      await home.page.reload();
      await home.page.waitForSelector(running);
      await must({ cmd: "hold", afterBytes: null });
      assert.equal((await must({ cmd: "release" })).released, 1);
      await shows("uptodate");
      assert.equal((await invoke("win_status")).installed.version, "1.8.0");
    });
  },
);
