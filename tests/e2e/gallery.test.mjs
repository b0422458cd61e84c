// The shared controls on the gallery page of the interface's test build, in
// a real headless Chromium: focus handling of sheets, their dismissal and
// unmounting, the result bar's timing, the segmented control, the icon
// animations and the right-to-left rules. Screenshots of the page in its
// variants are kept in the folder named third; nothing compares them.
//
//   node tests/e2e/gallery.test.mjs <morva_test_bridge> <gallery build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { sessionArguments, startSession } from "./support/session.mjs";

const screenshotFolder = process.argv[4];

describe("the gallery of shared controls", () => {
  let session;

  before(async () => {
    session = await startSession(sessionArguments());
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  async function gallery(query = "", { reducedMotion = "no-preference", clock = false, viewport } = {}) {
    // A controlled clock holds for its whole browser context: such pages get
    // a context of their own.
    const context = clock ? await session.newContext() : session.context;
    const page = await context.newPage();
    if (clock) page.once("close", () => context.close().catch(() => {}));
    await page.emulateMedia({ reducedMotion });
    if (viewport) await page.setViewportSize(viewport);
    if (clock) await page.clock.install({ time: 0 });
    await page.goto(new URL(`/gallery.html${query}`, session.banner.url).href);
    await page.waitForSelector('[data-gallery="hero"]');
    return page;
  }
  const part = (name) => `[data-gallery="${name}"]`;
  const focused = (page) =>
    page.evaluate(() => {
      const element = document.activeElement;
      return element?.dataset.gallery ?? (element?.classList.contains("sheet") ? "sheet" : element?.tagName);
    });

  it("gives each sheet its first focus, wraps Tab inside it and gives focus back", async () => {
    const page = await gallery();
    for (const [sheet, first] of [
      ["bottom", "sheet-dismiss"],
      ["centered", "sheet-primary"],
      ["locked", "sheet"],
      ["radio", "radio-b"],
    ]) {
      await page.click(part(`open-${sheet}`));
      await page.waitForSelector(".sheet");
      assert.equal(await focused(page), first, sheet);
      await page.click(part("sheet-dismiss"));
      await page.waitForSelector(".scrim", { state: "detached" });
      assert.equal(await focused(page), `open-${sheet}`, `${sheet} gives focus back`);
    }
    await page.click(part("open-bottom"));
    await page.waitForSelector(".sheet");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "sheet-primary", "Tab from the last wraps to the first");
    await page.keyboard.press("Shift+Tab");
    assert.equal(await focused(page), "sheet-dismiss", "Shift+Tab from the first wraps to the last");
    await page.close();
  });

  it("dismisses by Escape and by the scrim only when it may", async () => {
    const page = await gallery();
    for (const [sheet, dismissable] of [
      ["bottom", true],
      ["locked", false],
    ]) {
      for (const gesture of ["Escape", "scrim"]) {
        await page.click(part(`open-${sheet}`));
        await page.waitForSelector(".sheet");
        if (gesture === "Escape") await page.keyboard.press("Escape");
        else await page.mouse.click(200, 30);
        if (dismissable) {
          await page.waitForSelector(".scrim", { state: "detached" });
        } else {
          await page.waitForTimeout(450);
          assert.equal(await page.locator(".scrim:not(.is-closing)").count(), 1, `${sheet} ${gesture}`);
          await page.click(part("sheet-dismiss"));
          await page.waitForSelector(".scrim", { state: "detached" });
        }
      }
    }
    await page.close();
  });

  it("unmounts a closing sheet by 400 ms without an animation end, and at once under reduced motion", async () => {
    const page = await gallery("", { clock: true });
    await page.addStyleTag({ content: ".sheet-frame { animation: none !important; }" });
    await page.clock.pauseAt(60_000);
    await page.click(part("open-bottom"));
    await page.waitForSelector(".sheet");
    await page.keyboard.press("Escape");
    await page.waitForSelector(".scrim.is-closing");
    await page.clock.runFor(399);
    assert.equal(await page.locator(".scrim").count(), 1, "still closing at 399 ms");
    await page.clock.runFor(1);
    await page.waitForSelector(".scrim", { state: "detached" });
    await page.close();

    const still = await gallery("", { reducedMotion: "reduce", clock: true });
    await still.clock.pauseAt(60_000);
    await still.click(part("open-bottom"));
    await still.waitForSelector(".sheet");
    await still.keyboard.press("Escape");
    await still.waitForSelector(".scrim", { state: "detached" });
    await still.close();
  });

  it("closes a result bar with a 3000 ms auto dismissal at 3340 ms", async () => {
    const page = await gallery("", { clock: true });
    await page.clock.pauseAt(60_000);
    await page.click(part("show-resultbar"));
    await page.waitForSelector(".resultbar-slot");
    await page.clock.runFor(2999);
    assert.equal(await page.locator(".resultbar-slot.leaving").count(), 0, "not leaving before 3000 ms");
    await page.clock.runFor(1);
    await page.waitForSelector(".resultbar-slot.leaving");
    await page.clock.runFor(339);
    assert.equal(await page.locator(".resultbar-slot").count(), 1, "still shown at 3339 ms");
    await page.clock.runFor(1);
    await page.waitForSelector(".resultbar-slot", { state: "detached" });
    assert.equal(await page.getAttribute(part("resultbar-closed"), "data-after"), "3340");
    await page.close();
  });

  it("moves the segmented choice with the arrow keys, mirrored right to left, and keeps the pill under it", async () => {
    const checked = (page) => page.locator(`${part("segmented")} [aria-checked="true"]`).textContent();
    // Whether the pill comes to rest under the checked choice: its slide is
    // waited for, as a busy machine may draw the last frame late.
    const pillUnderChoice = (page) =>
      page
        .waitForFunction(() => {
          const pill = document.querySelector(".seg-pill").getBoundingClientRect();
          const option = document.querySelector('.seg [aria-checked="true"]').getBoundingClientRect();
          return ["left", "top", "width", "height"].every((side) => Math.abs(pill[side] - option[side]) < 0.5);
        })
        .then(
          () => true,
          () => false,
        );
    for (const [lang, afterRight] of [
      ["en", "source.mirror"],
      ["ar", "source.official"],
    ]) {
      const page = await gallery(`?lang=${lang}`);
      const texts = await page.evaluate(async (code) => {
        const names = ["source.auto", "source.mirror", "source.official"];
        const all = [...document.querySelectorAll('.seg [role="radio"]')].map((option) => option.textContent);
        return Object.fromEntries(names.map((name, i) => [name, all[i]]));
      }, lang);
      assert.equal(
        await page.locator(`${part("segmented")} [tabindex="0"]`).count(),
        1,
        "the checked option alone is in the tab order",
      );
      await page.focus(`${part("segmented")} [aria-checked="true"]`);
      await page.keyboard.press("ArrowRight");
      assert.equal(await checked(page), texts[afterRight], lang);
      assert.equal(await focused(page), "BUTTON");
      await page.keyboard.press("ArrowLeft");
      assert.equal(await checked(page), texts["source.auto"], lang);
      await page.keyboard.press("ArrowDown");
      assert.ok(await pillUnderChoice(page), `${lang}: the pill sits under the choice`);
      await page.setViewportSize({ width: 560, height: 640 });
      assert.ok(await pillUnderChoice(page), `${lang}: the pill follows the choice to its new place`);
      assert.equal(await page.evaluate(() => document.querySelector(".seg-pill").style.transition), "none");
      await page.close();
    }
  });

  it("plays a button's icon parts once on hover and keyboard focus, and not under reduced motion", async () => {
    const names = (page, selector) =>
      page.evaluate(
        (s) =>
          [...document.querySelectorAll(s)].map((e) => {
            const style = getComputedStyle(e);
            return `${style.animationName}×${style.animationIterationCount}`;
          }),
        selector,
      );
    const page = await gallery();
    assert.deepEqual(await names(page, `${part("btn-download")} [class^="jxo-download"]`), [
      "none×1",
      "none×1",
      "none×1",
    ]);
    await page.hover(part("btn-download"));
    assert.deepEqual(await names(page, `${part("btn-download")} [class^="jxo-download"]`), [
      "jxo-download-drop×1",
      "jxo-download-drop×1",
      "jxo-tray-bounce×1",
    ]);
    await page.mouse.move(0, 600);
    await page.focus(part("btn-download"));
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "btn-gear");
    assert.deepEqual(await names(page, `${part("btn-gear")} [class^="jxo-gear"]`), [
      "jxo-full-spin×1",
      "jxo-center-pop×1",
    ]);
    await page.close();

    const still = await gallery("", { reducedMotion: "reduce" });
    await still.hover(part("btn-download"));
    assert.deepEqual(await names(still, `${part("btn-download")} [class^="jxo-download"]`), [
      "none×1",
      "none×1",
      "none×1",
    ]);
    const decorative = await names(still, ".ring.spin .jxo-icon, .ring.glow, .ring.pop, .view > *");
    assert.ok(decorative.length >= 5);
    for (const name of decorative) assert.match(name, /^none×/);
    await still.close();
  });

  it("in Arabic mirrors the back arrow and reads a version inside a sentence left to right", async () => {
    const page = await gallery("?lang=ar");
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    const transform = await page.evaluate(
      () => getComputedStyle(document.querySelector('[data-gallery="back"] .jxo-icon-back')).transform,
    );
    assert.equal(transform, "matrix(-1, 0, 0, 1, 0, 0)");
    const lefts = await page.evaluate(() => {
      const sentence = document.querySelector('[data-gallery="version-sentence"]');
      const text = sentence.firstChild;
      const start = text.data.indexOf("1.9.0-beta.2");
      const out = [];
      for (let i = 0; i < "1.9.0-beta.2".length; i++) {
        const range = document.createRange();
        range.setStart(text, start + i);
        range.setEnd(text, start + i + 1);
        out.push(range.getBoundingClientRect().left);
      }
      return out;
    });
    assert.equal(lefts.length, 12);
    for (let i = 1; i < lefts.length; i++) assert.ok(lefts[i] > lefts[i - 1], `character ${i} follows ${i - 1}: ${lefts}`);
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".mono")).direction), "ltr");
    await page.close();
  });

  it("uses the dark tokens without a theme, and centres only centerable sheets in the expanded window", async () => {
    const bg = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg").trim());
    const bare = await gallery("?theme=none");
    const dark = await gallery("?theme=dark");
    const light = await gallery("?theme=light");
    assert.equal(await bare.evaluate(() => document.documentElement.hasAttribute("data-theme")), false);
    assert.equal(await bg(bare), await bg(dark));
    assert.notEqual(await bg(light), await bg(dark));
    for (const page of [bare, dark, light]) await page.close();

    const expanded = await gallery("?mode=expanded", { viewport: { width: 900, height: 640 } });
    const frame = async (sheet) => {
      await expanded.click(part(`open-${sheet}`));
      await expanded.waitForSelector(".sheet");
      await expanded.waitForTimeout(400);
      const box = await expanded.evaluate(() => {
        const rect = document.querySelector(".sheet-frame").getBoundingClientRect();
        return { top: rect.top, bottom: rect.bottom, width: rect.width };
      });
      await expanded.click(part("sheet-dismiss"));
      await expanded.waitForSelector(".scrim", { state: "detached" });
      return box;
    };
    const centred = await frame("centered");
    assert.ok(centred.width <= 560 && centred.top > 40 && centred.bottom < 600, JSON.stringify(centred));
    const bottom = await frame("bottom");
    assert.ok(bottom.width > 800 && bottom.bottom >= 640, JSON.stringify(bottom));
    await expanded.close();
  });

  it("plays the hero entrance with a split headline whose assistive text stays whole, then reverts the split", async () => {
    const headline = (page) =>
      page.evaluate(() => {
        const element = document.querySelector('[data-gallery="headline"]');
        const ring = document.querySelector(".hero .ring");
        return {
          pieces: element.children.length,
          label: element.getAttribute("aria-label"),
          text: element.textContent,
          ringStyle: ring.getAttribute("style") ?? "",
        };
      });
    const page = await gallery();
    const before = await headline(page);
    await page.click(part("replay-split"));
    const playing = await headline(page);
    assert.ok(playing.pieces >= before.text.length - 2, JSON.stringify(playing));
    assert.equal(playing.label, before.text);
    await page.waitForFunction(() => document.querySelector('[data-gallery="headline"]').children.length === 0, null, {
      timeout: 5000,
    });
    const done = await headline(page);
    assert.equal(done.text, before.text);
    assert.equal(done.label, null);
    assert.doesNotMatch(done.ringStyle, /transform|opacity|visibility/);
    await page.close();

    const still = await gallery("", { reducedMotion: "reduce" });
    await still.click(part("replay-split"));
    const quiet = await headline(still);
    assert.equal(quiet.pieces, 0);
    assert.doesNotMatch(quiet.ringStyle, /transform|opacity/);
    await still.close();
  });

  it("keeps screenshots of the page in its themes, modes, languages and motion settings", async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    const variants = [
      ["dark", "compact", "en", "no-preference"],
      ["light", "compact", "en", "no-preference"],
      ["dark", "expanded", "en", "no-preference"],
      ["light", "expanded", "ar", "no-preference"],
      ["dark", "compact", "ar", "no-preference"],
      ["light", "compact", "en", "reduce"],
      ["dark", "expanded", "ar", "reduce"],
    ];
    for (const [theme, mode, lang, motion] of variants) {
      const viewport = mode === "expanded" ? { width: 900, height: 640 } : { width: 400, height: 640 };
      const page = await gallery(`?theme=${theme}&mode=${mode}&lang=${lang}`, { reducedMotion: motion, viewport });
      await page.waitForTimeout(1200);
      const name = `gallery-${theme}-${mode}-${lang}${motion === "reduce" ? "-reduced" : ""}.png`;
      // The whole column, not only the window's first screen.
      await page.addStyleTag({ content: "html, body, #root { height: auto !important; overflow: visible !important; } .scroll { overflow: visible !important; }" });
      await page.screenshot({ path: join(screenshotFolder, name), fullPage: true });
      await page.close();
    }
  });
});
