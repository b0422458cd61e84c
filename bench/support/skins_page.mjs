// The skins view's Store tab drawn with a catalog of 200 skins, against the
// same switch with an empty catalog, in the same run: a click on the tab
// until the page holds the first page of the catalog and has drawn it
// (two animation frames), timed on the page's clock, each after a switch
// back and an idle page. Prints the benchmark's one line: both medians and
// their ratio (goal: ratio at most 3).
//
//   node bench/support/skins_page.mjs <morva_test_bridge> <test build folder>
import { startSession } from "../../tests/e2e/support/session.mjs";
import { showSkins } from "../../tests/e2e/support/skins.mjs";
import { median } from "./page_timing.mjs";

const [bridge, folder] = process.argv.slice(2);
const ROUNDS = 15;
const SKINS = 200;

async function openStoreOnce(session) {
  const page = await session.context.newPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.goto(session.banner.url);
  return showSkins(page);
}

// Rounds of Installed → Store, each timed until the store's first page is
// drawn; `expected` is the number of items that page holds.
async function time(page, expected) {
  const times = [];
  for (let round = 0; round < ROUNDS; round++) {
    await page.locator(".skins-toolbar [role=radio]").nth(0).click();
    await page.waitForFunction(() => !document.querySelector(".skins-toolbar .skins-refresh"));
    times.push(
      await page.evaluate(async (expected) => {
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve))));
        const store = document.querySelectorAll(".skins-toolbar [role=radio]")[1];
        return new Promise((resolve) => {
          const start = performance.now();
          const drawn = () =>
            requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
          const ready = () =>
            document.querySelector(".skins-refresh") !== null &&
            document.querySelectorAll(".skins-items .skin-tile").length === expected;
          const observer = new MutationObserver(() => {
            if (!ready()) return;
            observer.disconnect();
            drawn();
          });
          observer.observe(document.querySelector(".skins-page"), { childList: true, subtree: true });
          store.click();
          if (ready()) {
            observer.disconnect();
            drawn();
          }
        });
      }, expected),
    );
  }
  return median(times);
}

const session = await startSession({ bridge, interfaceFolder: folder, args: ["--theme-standins"] });
try {
  const empty = await openStoreOnce(session);
  await empty.locator(".skins-toolbar [role=radio]").nth(1).click();
  await empty.waitForSelector(".skins-empty");
  const emptyMs = await time(empty, 0);
  await empty.close();

  const categories = ["wallpaper", "anime", "stars", "tech", "guofeng", "games", "other"];
  for (let i = 0; i < SKINS; i++)
    await session.must({
      cmd: "publishSkin",
      id: `skin-${String(i).padStart(3, "0")}`,
      version: `1.${i % 7}.0`,
      category: categories[i % categories.length],
      tags: [`tag-${i % 11}`, `tag-${i % 5}`],
    });
  const full = await openStoreOnce(session);
  await full.locator(".skins-toolbar [role=radio]").nth(1).click();
  await full.waitForFunction(() => document.querySelectorAll(".skins-items .skin-tile").length === 12);
  const ms = await time(full, 12);
  console.log(
    `ui_skins_page: skins=${SKINS} ms_p50=${ms.toFixed(1)} empty_ms_p50=${emptyMs.toFixed(1)} ratio=${(ms / emptyMs).toFixed(2)}`,
  );
} finally {
  await session.close();
}
