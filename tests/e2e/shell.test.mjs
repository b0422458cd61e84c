// The interface shell and its last-resort screens in a real headless
// Chromium over the real back end: both forms of the quit dialog as the
// back end's close handling opens them, the crash screen of the views, the
// root crash screen and the static crash page. Each is kept as a screenshot
// in the dark and light appearance and in Arabic; nothing compares them.
//
//   node tests/e2e/shell.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { faded, sessionArguments, settled, startSession, until } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];

describe("the interface shell", () => {
  let session;

  before(async () => {
    session = await startSession(sessionArguments());
    mkdirSync(screenshotFolder, { recursive: true });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  const ready = () =>
    until(async () => {
      const readiness = await session.must({ cmd: "readiness" });
      return readiness.ready && readiness;
    }, "the interface answered the handshake");

  // The interface in a variant's appearance and language, answered ready.
  async function shell(variant) {
    const page = await session.context.newPage();
    await page.goto(session.banner.url);
    await page.evaluate(({ theme, lang }) => {
      localStorage.setItem("jxo.theme", theme);
      localStorage.setItem("jxo.lang", lang);
    }, variant);
    await page.reload();
    await ready();
    await page.waitForSelector(".topbar .winclose");
    return page;
  }
  const keep = (page, name) => page.screenshot({ path: join(screenshotFolder, `${name}.png`) });
  const dialogText = (page) => page.locator(".quit-scrim .sheet").innerText();

  it("asks before quitting, with the first focus on Cancel, and gives focus back", async () => {
    for (const variant of VARIANTS) {
      const page = await shell(variant);
      await page.click(".topbar .winclose");
      await page.waitForSelector(".quit-scrim .sheet");
      assert.equal(await page.evaluate(() => document.activeElement.matches(".quit-scrim .btn.ghost")), true);
      assert.equal(await page.evaluate(() => document.documentElement.dir), variant.lang === "ar" ? "rtl" : "ltr");
      await page.waitForTimeout(500);
      // The rising sheet takes focus without scrolling the window's card.
      assert.equal(await page.evaluate(() => document.querySelector("#root > .pop").scrollTop), 0);
      await keep(page, `quit-confirm-${variant.name}`);
      await page.keyboard.press("Escape");
      await page.waitForSelector(".quit-scrim", { state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement.matches(".winclose")), true);
      await page.close();
    }
    const record = await session.must({ cmd: "window" });
    assert.equal(record.emitted.filter((e) => e.event === "app://confirm-quit").length, VARIANTS.length);
  });

  it("names the other manager that holds the operation lock", async () => {
    const lockFile = join(session.banner.dataDir, "operation.lock");
    const holder = spawn("flock", ["--exclusive", lockFile, "sleep", "600"], { stdio: "ignore" });
    try {
      await new Promise((resolve) => setTimeout(resolve, 300));
      for (const variant of VARIANTS) {
        const page = await shell(variant);
        await page.click(".topbar .winclose");
        await page.waitForSelector(".quit-scrim .sheet");
        const text = await dialogText(page);
        if (variant.lang === "en") assert.match(text, /Another manager instance is busy/);
        else assert.match(text, /هناك نسخة أخرى من المدير مشغولة/);
        await page.waitForTimeout(500);
        await keep(page, `quit-blocked-${variant.name}`);
        await page.close();
      }
      const record = await session.must({ cmd: "window" });
      const blocked = record.emitted.filter((e) => e.event === "app://quit-blocked");
      assert.equal(blocked.at(-1).payload.reasonCode, "other-process");
    } finally {
      holder.kill("SIGKILL");
    }
  });

  it("replaces the views with the crash screen on an uncaught error, the quit dialog still working", async () => {
    for (const variant of VARIANTS) {
      const page = await shell(variant);
      await page.evaluate(() => setTimeout(() => {
        throw new Error("a view failed");
      }));
      await page.waitForSelector('[data-crash="true"] .headline');
      assert.equal(await page.locator("[data-view]").count(), 0);
      const focusedReload = await page.evaluate(() => document.activeElement?.classList.contains("primary"));
      assert.equal(focusedReload, true, "focus moves off the views that went");
      await settled(page);
      assert.deepEqual(await faded(page, '[data-crash="true"] .btn'), []);
      await keep(page, `crash-views-${variant.name}`);
      await page.close();
    }
  });

  it("shows the root crash screen in its own language and the static crash page", async () => {
    const titles = { en: "The app shell could not start", ar: "تعذر بدء واجهة التطبيق" };
    for (const variant of VARIANTS) {
      const page = await session.context.newPage();
      await page.goto(new URL(`/crash.html?screen=root&theme=${variant.theme}&lang=${variant.lang}`, session.banner.url).href);
      const heading = page.locator('[data-root-crash="true"] h1');
      assert.equal(await heading.innerText(), titles[variant.lang]);
      await page.waitForSelector("text=/Reload the interface or quit safely|يمكنك إعادة تحميل الواجهة/");
      // Kept once the screen's entrance has ended, its buttons shown whole.
      await settled(page);
      assert.deepEqual(await faded(page, '[data-root-crash="true"] .btn'), []);
      await keep(page, `crash-root-${variant.name}`);
      await page.goto(new URL(`/crash.html?screen=static&theme=${variant.theme}&lang=${variant.lang}`, session.banner.url).href);
      await page.waitForSelector('[data-static-crash="true"]');
      // The load blocker stays: no context menu, even on the crash page.
      const prevented = await page.evaluate(() => {
        const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.querySelector("[data-static-crash] pre").dispatchEvent(menu);
        return menu.defaultPrevented;
      });
      assert.equal(prevented, true);
      await keep(page, `crash-static-${variant.name}`);
      await page.close();
    }
  });
});
