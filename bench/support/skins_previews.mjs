// The previews the skins view's Store tab asks the back end for with a
// catalog of 200 skins: the first page shown, then the next page, against
// the previews shown on those pages. Prints the benchmark's one line: the
// previews shown and those requested (goal: requested at most shown, only
// the shown page loads its previews).
//
//   node bench/support/skins_previews.mjs <morva_test_bridge> <test build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";
import { showSkins } from "../../tests/e2e/support/skins.mjs";

const [bridge, folder] = process.argv.slice(2);
const SKINS = 200;

const session = await startSession({ bridge, interfaceFolder: folder, args: ["--theme-standins"] });
try {
  for (let i = 0; i < SKINS; i++)
    await session.must({ cmd: "publishSkin", id: `skin-${String(i).padStart(3, "0")}`, version: "1.0.0" });
  const page = await session.context.newPage();
  let requested = 0;
  page.on("websocket", (socket) =>
    socket.on("framesent", ({ payload }) => {
      try {
        const message = JSON.parse(JSON.parse(String(payload)).message ?? "null");
        if (message?.name === "morva_theme_catalog_preview") requested += 1;
      } catch {
        // the page's own start and finish notes
      }
    }),
  );
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(session.banner.url);
  await showSkins(page);
  await page.locator(".skins-toolbar [role=radio]").nth(1).click();
  let shown = 0;
  for (const pageNumber of ["1", "2"]) {
    if (pageNumber !== "1") await page.locator(".skin-pager").getByRole("button", { name: pageNumber, exact: true }).click();
    await page.waitForFunction(
      () => {
        const tiles = document.querySelectorAll(".skins-items .skin-tile");
        return tiles.length === 12 && document.querySelectorAll(".skins-items .skin-preview img").length === 12;
      },
      null,
      { timeout: 60000 },
    );
    shown += await page.locator(".skins-items .skin-preview img").count();
  }
  // Let any late request in before counting.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
  console.log(`ui_skins_previews: shown=${shown} requested=${requested}`);
} finally {
  await session.close();
}
