// The home view's browser suites (home_*.test.mjs): one bridge on the
// install-and-update stand-ins (--install-standins) and one headless
// Chromium for a suite's cases, with the steps they share. Screenshots of
// the page's states in dark, light and Arabic are kept in the folder named
// third on the command line; nothing compares them.
//
//   describeHome("the home view: …", { prepare: async (home) => … }, (home) => { it(…) });
//
// `prepare` brings the back end to the state the suite's first case starts
// from, through the bridge alone; `home.page` is the page the last `open`
// made.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, afterEach, before, describe } from "node:test";

import { sessionArguments, startSession, until } from "./session.mjs";

// Where a package download waits for the test (the bridge's "hold"): its
// first bytes are kept, the rest comes on "release". A download that waits
// is paused, cancelled or followed at the test's own pace, however loaded
// the machine is.
export const HELD_AFTER = 65536;
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];

export function describeHome(title, { prepare } = {}, cases) {
  const screenshotFolder = process.argv[4];
  const home = { session: null, page: null, screenshotFolder };

  const must = (request) => home.session.must(request);
  const invoke = (command, args = {}) => must({ cmd: "invoke", command, args });
  async function saveSettings(changes) {
    const current = await invoke("get_settings");
    return invoke("set_settings", { settings: { ...current, ...changes } });
  }
  const shows = (state) =>
    home.page.waitForSelector(`[data-home="${state}"]:not([data-checking]) .hero`, { timeout: 30000 });
  // A fresh page in a variant; returns once the home shows `state` (or
  // what the selector `at` names).
  async function open(state, { theme = "dark", lang = "en", marker, at } = {}) {
    if (home.page) await home.page.close();
    const page = (home.page = await home.session.context.newPage());
    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.goto(home.session.banner.url);
    await page.evaluate(
      ({ theme, lang, marker }) => {
        localStorage.setItem("jxo.theme", theme);
        localStorage.setItem("jxo.lang", lang);
        if (marker !== undefined) sessionStorage.setItem("jxo.win.provenance-recovery", marker);
      },
      { theme, lang, marker },
    );
    await page.reload();
    if (at) await page.waitForSelector(at, { timeout: 30000 });
    else await shows(state);
    return page;
  }
  // How often the back end ran a PowerShell script: only a plan probes the
  // machine.
  const runs = async (script) => (await must({ cmd: "standins" })).scripts.filter((s) => s === script).length;
  const planReads = () => runs("capability-probe");
  const eventually = (check) => until(check, String(check));
  const headline = () => home.page.locator("[data-home] .headline").innerText();
  const keep = (name) => home.page.screenshot({ path: join(screenshotFolder, `${name}.png`) });
  async function keepVariants(name, state, options = {}) {
    for (const variant of VARIANTS) {
      await open(state, { ...options, theme: variant.theme, lang: variant.lang });
      if (options.then) await options.then(variant.name);
      await keep(`${name}-${variant.name}`);
    }
    // Back to the first variant for the steps that follow.
    await open(state, { ...options, ...VARIANTS[0] });
  }
  // Confirms the update the home offers and waits for its result bar.
  async function confirmUpdate(result) {
    await home.page.click('[data-action="update"]');
    await home.page.click(".update-confirm-sheet .btn.primary");
    await home.page.waitForSelector(`.resultbar.ok:has-text('${result}')`, { timeout: 60000 });
  }
  Object.assign(home, {
    must,
    invoke,
    saveSettings,
    open,
    shows,
    runs,
    planReads,
    eventually,
    headline,
    keep,
    keepVariants,
    confirmUpdate,
  });

  describe(title, () => {
    before(async () => {
      mkdirSync(screenshotFolder, { recursive: true });
      home.session = await startSession({ ...sessionArguments(), installStandins: true });
      if (prepare) await prepare(home);
    });
    after(async () => {
      if (home.session) assert.equal(await home.session.close(), 0);
    });
    afterEach(async (t) => {
      if (process.env.HOME_DEBUG && home.page)
        await home.page.screenshot({ path: join(screenshotFolder, `debug-${t.name.slice(0, 20)}.png`) });
    });
    cases(home);
  });
}
