// The skins view's try-on and apply road in a real headless Chromium over
// the real back end and the app stand-in with its DevTools port (its window
// another Chromium showing the fixture site): a skin tried on live, kept,
// its injection paused and enabled again; another tried on and reverted,
// which leaves the kept one paused;
// and with the endpoint down, "Try on (restarts Morva)", the back button
// locked while the manager restarts the app with its port. Screenshots of
// the trying, live and paused banners in the dark and light appearance and
// in Arabic. The app's DevTools port is fixed: CTest runs this suite alone
// among those that use it.
//
//   node tests/e2e/skins_tryon.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, afterEach, before, describe, it } from "node:test";

import { until } from "./support/session.mjs";
import { card, errorBanner, keepVariants, openSkins, startSkins } from "./support/skins.mjs";

const screenshotFolder = process.argv[4];
// Waits until a banner of that tone reads `text` (a text or a pattern); a
// failure names the banners shown.
async function bannerText(page, tone, text) {
  const matches = (shown) => (typeof text === "string" ? shown === text : text.test(shown));
  try {
    await until(
      async () => (await page.locator(`.skins-banners .banner.${tone} .banner-text`).allTextContents()).some(matches),
      `the banner ${text}`,
    );
  } catch (error) {
    throw new Error(`${error.message}; shown: ${JSON.stringify(await page.locator(".skins-banners").innerText())}`);
  }
}

describe("trying a skin on", () => {
  let session;
  const status = () => session.must({ cmd: "invoke", command: "morva_theme_status" });
  // Each case's page goes with it, also when the case fails.
  let opened = [];
  const open = async () => {
    const page = await openSkins(session);
    opened.push(page);
    return page;
  };
  afterEach(async () => {
    for (const page of opened.splice(0)) await page.close().catch(() => {});
  });

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSkins();
    for (const [id, name] of [
      ["nova", "Nova"],
      ["dune", "Dune"],
    ]) {
      const { path } = await session.must({
        cmd: "themePackage",
        id,
        name,
        morvaTheme: true,
        colors: { bg: "#101820", accent: "#ff6a3d" },
      });
      await session.must({ cmd: "invoke", command: "morva_theme_import_path", args: { path } });
    }
  });
  after(async () => {
    if (session) {
      await session.control({ cmd: "app", state: "stopped" });
      assert.equal(await session.close(), 0);
    }
  });

  it("tries a skin on live, keeps it, pauses its injection and enables it again", async () => {
    await session.must({ cmd: "app", state: "debug" });
    const page = await open();
    const nova = card(page, "nova");
    await nova.getByRole("button", { name: "Try on", exact: true }).click();
    await bannerText(page, "info", "Trying on Nova");
    assert.equal(await nova.getByText("Trying on", { exact: true }).count(), 1);
    assert.equal(await nova.getByRole("button", { name: "Try on", exact: true }).count(), 0);

    await page.locator(".skins-banners").getByRole("button", { name: "Keep" }).click();
    await bannerText(page, "ok", "Current theme: Nova");
    assert.equal((await status()).activeTheme, "nova");
    // The try-on kept a backup of the app's own appearance.
    assert.equal(await page.locator(".skins-banners").getByRole("button", { name: "Restore native appearance" }).count(), 1);
    assert.equal(await nova.getByText("In use").count(), 1);
    assert.equal(await page.locator(".skin-tile.is-active").getAttribute("data-skin"), "nova");

    await page.locator(".skins-banners").getByRole("button", { name: "Pause injection" }).click();
    await bannerText(page, "info", /^Nova is kept; injection is paused/);
    assert.equal((await status()).daemon?.themeId ?? null, null);
    await page.locator(".skins-banners").getByRole("button", { name: "Enable" }).click();
    await bannerText(page, "ok", "Current theme: Nova");
    assert.equal(await errorBanner(page).count(), 0);
  });

  it("tries another skin on over the kept one, and a revert leaves the kept one paused", async () => {
    const page = await open();
    await bannerText(page, "ok", "Current theme: Nova");
    await card(page, "dune").getByRole("button", { name: "Try on", exact: true }).click();
    await bannerText(page, "info", "Trying on Dune");
    // While another is tried on, only the trying banner stands, and neither
    // skin offers a try-on.
    assert.equal(await page.locator(".skins-banners .banner.ok").count(), 0);
    assert.equal(await page.getByRole("button", { name: "Try on", exact: true }).count(), 0);
    await page.locator(".skins-banners").getByRole("button", { name: "Revert" }).click();
    // The revert stops the keeper: the kept theme waits to be enabled.
    await bannerText(page, "info", /^Nova is kept; injection is paused/);
    assert.equal((await status()).daemon?.themeId ?? null, null);
  });

  it("keeps screenshots of the live, trying and paused banners", async () => {
    await session.must({ cmd: "invoke", command: "morva_theme_apply", args: { themeRef: "nova" } });
    await keepVariants(session, screenshotFolder, "live", async (page) => {
      await page.locator(".skins-banners .banner.ok").waitFor();
    });
    await session.must({ cmd: "invoke", command: "morva_theme_try_on", args: { themeRef: "dune" } });
    await keepVariants(session, screenshotFolder, "trying", async (page) => {
      await page.locator(".skins-banners .banner.info:has(.jxo-icon-sliders)").waitFor();
    });
    await session.must({ cmd: "invoke", command: "morva_theme_cancel" });
    await keepVariants(session, screenshotFolder, "paused", async (page) => {
      await page.locator(".skins-banners .banner.info:not(:has(.jxo-icon-sliders))").waitFor();
    });
  });

  it("with the endpoint down, tries on with a restart, the back button locked meanwhile", async () => {
    await session.must({ cmd: "app", state: "stopped" });
    const page = await open();
    await until(async () => (await status()).cdpReady === false, "the endpoint down");
    const dune = card(page, "dune");
    const restart = dune.getByRole("button", { name: "Try on (restarts Morva)" });
    await restart.click();
    await until(() => page.locator(".navback").isDisabled(), "the back button locked");
    await dune.getByRole("button", { name: "Trying on…" }).waitFor();
    await until(async () => !(await page.locator(".navback").isDisabled()), "the back button free again");
    assert.equal(await errorBanner(page).count(), 0, await errorBanner(page).textContent().catch(() => ""));
    await bannerText(page, "info", "Trying on Dune");
    assert.equal((await status()).cdpReady, true);
    await page.locator(".skins-banners").getByRole("button", { name: "Revert" }).click();
    await until(async () => (await status()).daemon?.themeId !== "dune", "the try-on reverted");
  });
});
