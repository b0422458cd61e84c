// The home view's parts on the gallery page of the interface's test build
// (gallery.html?page=home), in a real headless Chromium: the live progress
// page under progress events, a pause refused in the committing phase, the
// first focus and Escape rule of each sheet, and the version picker's two
// steps. Screenshots of every scene in dark, light and Arabic are kept in the
// folder named third; nothing compares them.
//
//   node tests/e2e/home_parts.test.mjs <morva_test_bridge> <gallery build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { sessionArguments, startSession } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const MB = 1048576;

describe("the home view's parts", () => {
  let session;
  let context;

  before(async () => {
    session = await startSession(sessionArguments());
    // The page brings its own bridge, answering as each scene needs.
    context = await session.newContext({ bridge: false });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  async function scene(name, query = "") {
    const page = await context.newPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(new URL(`/gallery.html?page=home&scene=${name}${query}`, session.banner.url).href);
    await page.waitForSelector(`[data-gallery="home"][data-scene="${name}"]`);
    return page;
  }
  const emit = (page, payload) => page.evaluate((p) => window.__homeGallery.emit(p), payload);
  const calls = (page) => page.evaluate(() => window.__homeGallery.calls);

  it("follows the operation's progress events and ignores another operation's", async () => {
    const page = await scene("progress");
    await page.waitForSelector("[data-progress-percent]");
    assert.equal(await page.textContent("[data-progress-percent]"), "35%");
    await emit(page, { downloaded: 90 * MB, total: 180 * MB, source: "cdn.example", operationId: "op-gallery" });
    await page.waitForFunction(() => document.querySelector("[data-progress-percent]")?.textContent === "50%");
    await emit(page, { downloaded: 170 * MB, total: 180 * MB, source: "cdn.example", operationId: "op-other" });
    // The speed is measured over windows of 400 ms: the next event must come
    // after one has passed, however fast this machine sends them.
    await new Promise((resolve) => setTimeout(resolve, 450));
    await emit(page, { downloaded: 120 * MB, total: 180 * MB, source: "cdn.example", operationId: "op-gallery" });
    await page.waitForFunction(() => document.querySelector("[data-progress-percent]")?.textContent === "67%");
    await page.waitForFunction(() =>
      /^120\.0 MB \/ 180\.0 MB · \d+\.\d MB\/s$/.test(document.querySelector("[data-progress-bytes]")?.textContent ?? ""),
    );
    assert.equal(await page.textContent(".progress-status"), "Downloading from cdn.example");
    await page.click("text=Pause");
    await page.waitForSelector("text=Pausing…");
    assert.ok((await calls(page)).includes("win_pause_download"));
    await page.close();
  });

  it("refuses a pause once the install is committing, without sending it", async () => {
    const page = await scene("committing");
    await page.waitForSelector("[data-progress-percent]");
    await page.click("text=Pause");
    await page.waitForSelector(".failure-banner");
    assert.match(await page.textContent(".failure-banner"), /uninterruptible install phase/);
    assert.equal(await page.isDisabled("button:has-text('Pause')"), true);
    assert.equal(await page.isDisabled("button:has-text('Cancel')"), true);
    assert.equal((await calls(page)).includes("win_pause_download"), false);
    await page.close();
  });

  it("gives each sheet its first focus and its Escape rule", async () => {
    for (const [name, first] of [
      ["location", ".install-location-sheet .btn.primary"],
      ["manual", ".manual-existing-picker .btn"],
      ["picker", '[data-release="v26.3.1"]'],
      ["picker-unknown", '[data-architecture="arm64"]'],
    ]) {
      const page = await scene(name);
      await page.waitForSelector(".sheet");
      await page.waitForFunction((selector) => document.activeElement?.matches(selector), first);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".scrim", { state: "detached" });
      await page.close();
    }
  });

  it("takes the picker from the list to the confirmation and back", async () => {
    const page = await scene("picker");
    await page.waitForSelector('[data-release="v26.3.1"]');
    const order = await page.$$eval(".version-option", (rows) => rows.map((row) => row.dataset.release));
    assert.deepEqual(order, ["v26.2.0", "v26.3.1", "v26.1.0", "v25.12.4"]);
    assert.equal(await page.isDisabled('[data-release="v26.2.0"]'), true);
    await page.click('[data-release="v26.1.0"]');
    await page.waitForSelector('[data-step="confirm"]');
    await page.waitForFunction(() => document.activeElement?.classList.contains("version-picker-back"));
    await page.click("text=Download and install");
    await page.waitForSelector(".version-picker-error");
    await page.click(".version-picker-back");
    await page.waitForSelector('[data-step="browse"]');
    await page.close();
  });

  it("keeps screenshots of every scene in dark, light and Arabic", async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    // Each scene is shown in the same page; a step brings it to what the
    // screenshot shows.
    const steps = {
      progress: async (page) => {
        await page.waitForSelector("[data-progress-percent]");
        // Events keep coming until the speed of a 400 ms window shows.
        await page.waitForFunction(
          (mb) => {
            const bytes = 70 * mb + performance.now() * 4096;
            const source = "releases.morva.example";
            window.__homeGallery.emit({ downloaded: bytes, total: 180 * mb, source, operationId: "op-gallery" });
            return /MB\/s/.test(document.querySelector("[data-progress-bytes]")?.textContent ?? "");
          },
          MB,
          { polling: 100 },
        );
      },
      paused: (page) => page.waitForSelector(".pctbig"),
      location: (page) => page.waitForSelector(".install-location-sheet"),
      manual: (page) => page.waitForSelector(".manual-existing-sheet"),
      picker: (page) => page.waitForSelector('[data-release="v26.1.0"]'),
      "picker-confirm": async (page) => {
        await page.waitForSelector('[data-release="v26.1.0"]');
        await page.click('[data-release="v26.1.0"]');
        await page.waitForSelector('[data-step="confirm"]');
      },
    };
    for (const [variant, query] of [
      ["dark", ""],
      ["light", "&theme=light"],
      ["ar", "&lang=ar"],
    ]) {
      const page = await scene("progress", query);
      for (const [name, step] of Object.entries(steps)) {
        const shown = name === "picker-confirm" ? "picker" : name;
        await page.evaluate((next) => window.__homeGallery.show(next), shown);
        await page.waitForSelector(`[data-gallery="home"][data-scene="${shown}"]`);
        await step(page);
        await page.screenshot({ path: join(screenshotFolder, `${name}-${variant}.png`) });
      }
      await page.close();
    }
  });
});
