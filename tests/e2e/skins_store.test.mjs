// The skins view's Store tab in a real headless Chromium over the real back
// end and the catalog's two mirrors on loopback HTTPS: a published skin
// installed and then marked installed, a newer version offered as an update,
// a tampered package refused with the back end's text, the mirrors down
// shown as the offline banner and back after Refresh, categories and tags
// narrowing the list, and only the shown page's previews loaded. Screenshots
// of the store in the dark and light appearance and in Arabic.
//
//   node tests/e2e/skins_store.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";

import { until } from "./support/session.mjs";
import { card, errorBanner, keepVariants, openSkins, showSkins, shows, startSkins } from "./support/skins.mjs";

const screenshotFolder = process.argv[4];

async function openStore(session, look) {
  const page = await openSkins(session, look);
  await page.locator(".skins-toolbar").getByRole("radio").nth(1).click();
  return page;
}

describe("the skin store", () => {
  let session;
  const installed = async () =>
    (await session.must({ cmd: "invoke", command: "morva_theme_list" })).map((theme) => [theme.id, theme.meta.version]);

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSkins();
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  it("installs a skin, marks it installed, and offers a newer version as an update", async () => {
    await session.must({ cmd: "publishSkin", id: "ocean", version: "1.0.0", name: "Ocean", category: "anime", tags: ["blue"] });
    const page = await openStore(session);
    await shows(page, ["ocean"]);
    const ocean = card(page, "ocean");
    await ocean.getByRole("button", { name: "Install" }).click();
    await ocean.getByText("Installed", { exact: true }).waitFor();
    assert.equal(await ocean.getByRole("button", { name: "Install" }).count(), 0);
    assert.deepEqual(await installed(), [["ocean", "1.0.0"]]);

    await session.must({ cmd: "publishSkin", id: "ocean", version: "1.1.0", name: "Ocean", category: "anime", tags: ["blue"] });
    await page.getByRole("button", { name: "Refresh" }).click();
    await ocean.getByRole("button", { name: "Update to v1.1.0" }).click();
    await ocean.getByText("Installed", { exact: true }).waitFor();
    assert.deepEqual(await installed(), [["ocean", "1.1.0"]]);
    await page.close();
  });

  it("refuses a tampered package with the back end's text and installs nothing", async () => {
    await session.must({ cmd: "publishSkin", id: "reef", version: "2.0.0", name: "Reef", category: "games" });
    await session.must({ cmd: "tamperSkin", id: "reef" });
    const page = await openStore(session);
    await shows(page, ["ocean", "reef"]);
    const install = card(page, "reef").getByRole("button", { name: "Install" });
    await install.click();
    await until(async () => (await errorBanner(page).count()) > 0, "the refusal");
    assert.match(await errorBanner(page).textContent(), /返回的皮肤包校验失败/);
    await until(async () => !(await install.isDisabled()), "the install offered again");
    assert.deepEqual(await installed(), [["ocean", "1.1.0"]]);
    await page.close();
    await session.must({ cmd: "publishSkin", id: "reef", version: "2.0.0", name: "Reef", category: "games" });
  });

  it("shows the offline banner while the mirrors are down, and the catalog again after Refresh", async () => {
    await session.must({ cmd: "mirrors", up: false });
    const page = await openStore(session);
    await page.getByText("Skin library unavailable (offline or restricted network).").waitFor();
    await shows(page, []);
    await session.must({ cmd: "mirrors", up: true });
    await page.getByRole("button", { name: "Refresh" }).click();
    await shows(page, ["ocean", "reef"]);
    assert.equal(await page.getByText("Skin library unavailable (offline or restricted network).").count(), 0);
    await page.close();
  });

  it("narrows by category and tag, counting an unknown category as Other", async () => {
    await session.must({ cmd: "publishSkin", id: "comet", version: "1.0.0", name: "Comet", category: "cars", tags: ["red", "fast"] });
    await session.must({ cmd: "publishSkin", id: "ridge", version: "1.0.0", name: "Ridge", tags: ["red"] });
    const page = await openStore(session);
    // The catalog's skins come in the order of their ids.
    await shows(page, ["comet", "ocean", "reef", "ridge"]);
    const chips = page.locator(".skins-chips").first();
    assert.deepEqual(await chips.locator(".chip").allTextContents(), ["All", "Anime", "Games", "Other"]);
    await chips.getByRole("button", { name: "Other" }).click();
    await shows(page, ["comet", "ridge"]);
    assert.deepEqual(await page.locator(".skins-chips.tags .chip").allTextContents(), ["#fast", "#red"]);
    await page.locator(".skins-chips.tags").getByRole("button", { name: "#fast" }).click();
    await shows(page, ["comet"]);
    // Choosing the chosen category again clears it, and the tags with it.
    await chips.getByRole("button", { name: "Other" }).click();
    await shows(page, ["comet", "ocean", "reef", "ridge"]);
    await page.getByLabel("Search name, description, author, tags…").fill("RID");
    await shows(page, ["ridge"]);
    await page.close();
  });

  it("loads the previews of the shown page only", async () => {
    for (let i = 0; i < 14; i++)
      await session.must({ cmd: "publishSkin", id: `p${String(i).padStart(2, "0")}`, version: "1.0.0", category: "stars" });
    const page = await openStore(session);
    const asked = [];
    page.on("websocket", (socket) =>
      socket.on("framesent", ({ payload }) => {
        const message = JSON.parse(JSON.parse(String(payload)).message ?? "null");
        if (message?.name === "morva_theme_catalog_preview") asked.push(message);
      }),
    );
    await page.reload();
    await showSkins(page);
    await page.locator(".skins-toolbar").getByRole("radio").nth(1).click();
    await until(async () => (await page.locator(".skin-tile .skin-preview img").count()) === 12, "the first page's previews");
    assert.equal(asked.length, 12);
    await page.getByRole("navigation", { name: "Pagination" }).getByRole("button", { name: "2", exact: true }).click();
    await until(async () => (await page.locator(".skin-tile .skin-preview img").count()) === 6, "the second page's previews");
    assert.equal(asked.length, 18);
    await page.close();
  });

  it("keeps screenshots of the store", async () => {
    await keepVariants(session, screenshotFolder, "store", async (page) => {
      await page.locator(".skins-toolbar").getByRole("radio").nth(1).click();
      await card(page, "ocean").locator(".skin-preview img").waitFor();
      await card(page, "comet").locator(".skin-preview img").waitFor();
    });
  });
});
