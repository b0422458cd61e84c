// What the skins view's browser suites share: a session over the theme
// stand-ins (the bridge's --theme-standins), a page of the skins view in a
// given look, its cards by skin id, and the screenshots of a view in the
// dark and light appearance and in Arabic.
//
//   const session = await startSkins();
//   const page = await openSkins(session, { theme, lang });
//   card(page, "ocean")           // the card or row of that skin
//   await keepVariants(session, folder, "cards", async (page) => { ... });
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import { openPage, sessionArguments, settled, startSession, until } from "./session.mjs";

export const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];

export async function startSkins() {
  return startSession({ ...sessionArguments(), args: ["--theme-standins"] });
}

// A fresh page in the given look at the skins view, once it has listed the
// installed themes and read the status.
export async function openSkins(session, { theme = "dark", lang = "en", width = 400, height = 900 } = {}) {
  const page = await openPage(session, { theme, lang });
  await page.setViewportSize({ width, height });
  await page.emulateMedia({ reducedMotion: "reduce" });
  return showSkins(page);
}

// The skins view of a page at its home view.
export async function showSkins(page) {
  await page.click(".topbar .iconbtn[aria-label]");
  await page.waitForSelector(".settings-page:not([inert])");
  await page.click(".settings-page button.row:has(.jxo-icon-palette)");
  await page.waitForSelector(".skins-page .skins-toolbar");
  await page.waitForSelector(".skins-page .skins-storage-path:not(:text('…'))");
  return page;
}

export const card = (page, id) => page.locator(`.skin-tile[data-skin="${id}"]`);
export const errorBanner = (page) => page.locator(".skins-banners .banner.err .banner-text");
export const tiles = (page) => page.locator(".skin-tile").evaluateAll((items) => items.map((item) => item.dataset.skin));

// The ids of the cards shown, once they are `ids`.
export async function shows(page, ids) {
  return until(async () => JSON.stringify(await tiles(page)) === JSON.stringify(ids), `the cards ${ids.join(", ")}`);
}

// One screenshot per look of what `show` leaves on a fresh page.
export async function keepVariants(session, folder, name, show) {
  mkdirSync(folder, { recursive: true });
  for (const variant of VARIANTS) {
    const page = await openSkins(session, variant);
    await show(page, variant);
    await settled(page);
    await page.mouse.move(0, 0);
    await page.screenshot({ path: join(folder, `skins-${name}-${variant.name}.png`) });
    await page.close();
  }
}
