// Every view in every language, in one real headless Chromium over the real
// back end on the install-and-update stand-ins, with a managed copy placed,
// the portable mode and a skipped version set, so that the views show the
// paths, versions and figures they can. The language is switched in the
// page, through the settings view's language sheet, as a user would. In
// each language every view's title keeps to one line of its bar (cut with
// an ellipsis, its whole text still its heading's name), and no option of a
// segmented control nor name of a version row breaks inside a word or is
// cut; in Arabic every path, version and byte figure reads left to right.
// Screenshots of every view in English, Japanese, German and Arabic, dark
// and light, are kept; nothing compares them.
//
//   node tests/e2e/views.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { sessionArguments, startSession } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const LANGUAGES = ["en", "zh-CN", "zh-TW", "ja", "ko", "fr", "de", "es", "pt-BR", "ru", "ar"];
const PICTURED = new Set(["en", "ja", "de", "ar"]);
// The views in the order a round visits them from the settings view, and
// what each shows once it is ready.
const VIEWS = {
  settings: ".settings-page:not([inert])",
  themes: ".navtitle",
  config: ".navtitle",
  about: ".about-page",
  uninstall: ".uninstall-page .data-path-row",
  home: '[data-home]:not([data-home="loading"]):not([data-checking]) .hero',
};
// The rows of the settings view that lead to the other views, by icon.
const ROW_ICONS = { themes: "palette", config: "sliders", about: "info", uninstall: "trash" };

// What the page shows of the view: its title in the bar, its segmented
// options, and (right to left) the paths, versions and figures that do not
// read left to right. Runs in the page.
function inspect(rtl) {
  const view = [...document.querySelectorAll("[data-view]")].find((v) => !v.hidden);
  const report = { view: view?.dataset.view, title: null, options: [], islands: [] };
  const title = view?.querySelector(".navtitle, .wordmark");
  if (title) {
    const bar = title.closest(".navbar, .topbar").getBoundingClientRect();
    const box = title.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(title);
    const lines = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    const cut = title.scrollWidth > title.clientWidth + 1;
    report.title = {
      text: title.textContent,
      lines,
      inBar: box.top >= bar.top - 0.5 && box.bottom <= bar.bottom + 0.5,
      cutWithEllipsis: !cut || getComputedStyle(title).textOverflow === "ellipsis",
      heading: title.matches(".navtitle") ? title.matches("h1, [role=heading]") : true,
    };
  }
  // A word of an option, or of a row's name, drawn on more than one line
  // was broken inside.
  for (const option of view?.querySelectorAll('.seg [role="radio"], .list.meta .rtitle') ?? []) {
    if (option.getClientRects().length === 0) continue;
    const seg = option.closest(".seg, .row").getBoundingClientRect();
    const box = option.getBoundingClientRect();
    const broken = [];
    const text = option.firstChild;
    if (text?.nodeType === Node.TEXT_NODE) {
      for (const match of text.data.matchAll(/\S+/g)) {
        const range = document.createRange();
        range.setStart(text, match.index);
        range.setEnd(text, match.index + match[0].length);
        if (new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size > 1) broken.push(match[0]);
      }
    }
    report.options.push({
      label: option.textContent,
      broken,
      clipped: option.scrollWidth > option.clientWidth + 1 || option.scrollHeight > option.clientHeight + 1,
      inside: box.left >= seg.left - 0.5 && box.right <= seg.right + 0.5,
    });
  }
  if (!rtl || !view) return report;
  // Paths and addresses, versions, byte figures.
  const TOKEN = /[^\s()«»،؛\u2066-\u2069]*[\\/][^\s()«»،؛\u2066-\u2069]*|\d+(?:\.\d+){1,3}|\d+(?:\.\d+)?\s?[KMG]i?B/g;
  const firstStrong = (text) => text.match(/[A-Za-z\u0590-\u08ff]/)?.[0] ?? "";
  const leftToRight = (text) => !/[\u0590-\u08ff]/.test(firstStrong(text));
  const walker = document.createTreeWalker(view, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = node.parentElement;
    if (!parent || parent.getClientRects().length === 0 || parent.closest("[aria-hidden=true], [hidden]")) continue;
    for (const match of node.data.matchAll(TOKEN)) {
      if (match[0].includes("\\") || match[0].includes("/") ? !/[A-Za-z%~]/.test(match[0]) : false) continue;
      // Inside an isolate of the text itself: LRI or FSI not yet closed.
      let open = 0;
      for (const char of node.data.slice(0, match.index))
        if (char === "\u2066" || char === "\u2068") open += 1;
        else if (char === "\u2069" && open > 0) open -= 1;
      if (open > 0) continue;
      // Else the nearest element that starts a paragraph or an isolate of
      // its own decides.
      let ok = false;
      for (let at = parent; at && at !== view; at = at.parentElement) {
        const style = getComputedStyle(at);
        if (style.unicodeBidi === "plaintext" || at.getAttribute("dir") === "auto") {
          ok = leftToRight(at.textContent);
          break;
        }
        if (style.unicodeBidi !== "normal" || at.hasAttribute("dir")) {
          ok = style.direction === "ltr";
          break;
        }
      }
      if (!ok) report.islands.push(`${match[0]} in «${parent.textContent.trim().slice(0, 80)}»`);
    }
  }
  return report;
}

describe("every view in every language", () => {
  let session;
  let page;

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession({ ...sessionArguments(), installStandins: true });
    const invoke = (command, args = {}) => session.must({ cmd: "invoke", command, args });
    await session.must({ cmd: "place", version: "1.4.2", managed: true });
    const settings = await invoke("get_settings");
    await invoke("set_settings", {
      settings: {
        ...settings,
        windowsInstallMode: "portable",
        skippedMorvaUpdate: { platform: "windows", target: "windows:1.5.0.0", version: "1.5.0.0", skippedAt: 1 },
      },
    });
    page = await session.context.newPage();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(session.banner.url);
    await page.evaluate(() => {
      localStorage.setItem("jxo.theme", "dark");
      localStorage.setItem("jxo.lang", "en");
    });
    await page.reload();
    await page.waitForSelector(VIEWS.home, { timeout: 30000 });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  const show = (view) => page.waitForSelector(`[data-view="${view}"]:not([hidden]) ${VIEWS[view]}`, { timeout: 30000 });
  const back = async (to) => {
    await page.click("[data-view]:not([hidden]) .navback");
    await show(to);
  };
  async function openFromSettings(view) {
    await page.click(`.settings-page button.row:has(.jxo-icon-${ROW_ICONS[view]})`);
    await show(view);
  }
  async function chooseLanguage(code) {
    await page.click(".settings-page button.row:has(.jxo-icon-globe)");
    await page.click(`.sheet [role="radio"][lang="${code}"]`);
    await page.waitForFunction((code) => document.documentElement.lang === code, code);
    await page.waitForSelector(".scrim", { state: "detached" });
    await show("settings");
  }
  async function chooseTheme(theme) {
    // The appearance is the page's last segmented control: system, light, dark.
    await page.locator(".settings-page .seg").last().locator('[role="radio"]').nth(theme === "light" ? 1 : 2).click();
    await page.waitForFunction((theme) => document.documentElement.dataset.theme === theme, theme);
  }

  // Goes through every view from the settings view and back to it, checking
  // each and keeping its picture when asked.
  async function round(lang, theme) {
    const faults = [];
    const check = async (view) => {
      const report = await page.evaluate(inspect, lang === "ar");
      assert.equal(report.view, view);
      const where = `${view} in ${lang}`;
      const title = report.title;
      if (!title) faults.push(`${where}: no title`);
      else {
        if (title.lines !== 1) faults.push(`${where}: the title «${title.text}» takes ${title.lines} lines`);
        if (!title.inBar) faults.push(`${where}: the title «${title.text}» rises out of its bar`);
        if (!title.cutWithEllipsis) faults.push(`${where}: the title «${title.text}» is cut without an ellipsis`);
        if (!title.heading) faults.push(`${where}: the title «${title.text}» is no heading`);
      }
      for (const option of report.options) {
        if (option.broken.length) faults.push(`${where}: the option «${option.label}» breaks inside ${option.broken}`);
        if (option.clipped) faults.push(`${where}: the option «${option.label}» is cut`);
        if (!option.inside) faults.push(`${where}: the option «${option.label}» leaves its control`);
      }
      for (const island of report.islands) faults.push(`${where}: ${island} does not read left to right`);
      // A view's heading is named by its whole title, however it is cut.
      if (title?.heading && view !== "home" && (await page.getByRole("heading", { level: 1, name: title.text, exact: true }).count()) === 0)
        faults.push(`${where}: no heading is named «${title.text}»`);
      if (theme) {
        // The page from its top, with the pointer off it.
        await page.mouse.move(0, 0);
        await page.evaluate(() => document.querySelector("[data-view]:not([hidden]) .scroll")?.scrollTo(0, 0));
        await page.screenshot({ path: join(screenshotFolder, `${view}-${lang}-${theme}.png`) });
      }
    };
    await check("settings");
    for (const view of ["themes", "config", "about", "uninstall"]) {
      await openFromSettings(view);
      await check(view);
      await back("settings");
    }
    await back("home");
    await check("home");
    await page.click(".topbar .iconbtn[aria-label]");
    await show("settings");
    return faults;
  }

  it("keeps every title on one line and every option whole, and reads paths left to right in Arabic", async () => {
    const faults = [];
    await page.click(".topbar .iconbtn[aria-label]");
    await show("settings");
    for (const lang of LANGUAGES) {
      if (lang !== "en") await chooseLanguage(lang);
      if (!PICTURED.has(lang)) {
        faults.push(...(await round(lang, null)));
        continue;
      }
      faults.push(...(await round(lang, "dark")));
      await chooseTheme("light");
      faults.push(...(await round(lang, "light")));
      await chooseTheme("dark");
    }
    // Every fault on its own line: the assertion's own account is cut short.
    for (const fault of faults) console.error(`fault: ${fault}`);
    assert.deepEqual(faults, []);
  });
});
