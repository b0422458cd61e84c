// The built interface, as the program embeds it, in a real headless Chromium
// over the real back end.
//
//   node tests/e2e/interface.test.mjs <morva_test_bridge> --embedded
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { sessionArguments, startSession } from "./support/session.mjs";

// The configured production policy. The built page has no inline script, so
// the build adds no hash to it.
const PRODUCTION_POLICY =
  "default-src 'self'; script-src 'self'; img-src 'self' data: asset: http://asset.localhost; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; " +
  "base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'";

// Texts only the development build's sample answers hold.
const SAMPLE_MARKERS = ["C:\\\\Users\\\\dev", "Morva-1.9.0-x64.msix"];

// Every script and style the page loaded, as text.
async function loadedCode(page) {
  return page.evaluate(async () => {
    const urls = performance
      .getEntriesByType("resource")
      .map((entry) => entry.name)
      .filter((name) => /\.(js|css)$/.test(new URL(name).pathname));
    const texts = await Promise.all(urls.map(async (url) => (await fetch(url)).text()));
    return { urls, texts };
  });
}

// Runs `body` in the page with the interface's command client (the module the
// page loaded, found by the calls it offers) as its first argument.
async function withApi(page, body, arg = null) {
  const isClient = /\/managerApi-[^/]*\.js$/.source;
  await page.waitForFunction(
    (pattern) =>
      performance.getEntriesByType("resource").some((entry) => new RegExp(pattern).test(new URL(entry.name).pathname)),
    isClient,
  );
  await page.evaluate(async (pattern) => {
    const url = performance
      .getEntriesByType("resource")
      .map((entry) => entry.name)
      .find((name) => new RegExp(pattern).test(new URL(name).pathname));
    const module = await import(url);
    window.__commandClient = Object.values(module).find((v) => v && typeof v === "object" && "setSettings" in v);
  }, isClient);
  // A text, not a function, so that the page's policy against eval does not
  // apply to the test's own code.
  return page.evaluate(`(${body.toString()})(window.__commandClient, ${JSON.stringify(arg)})`);
}

describe("the built interface", () => {
  let session;

  before(async () => {
    session = await startSession(sessionArguments());
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  it("is served under the configured policy and answers the readiness handshake", async () => {
    const page = await session.context.newPage();
    const response = await page.goto(new URL("/", session.banner.url).href);
    assert.equal(response.headers()["content-security-policy"], PRODUCTION_POLICY);
    let readiness;
    for (let i = 0; i < 100; i++) {
      readiness = await session.must({ cmd: "readiness" });
      if (readiness.ready) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(readiness.ready, true);
    assert.equal(await page.title(), "Morva App Manager");
    // The loader asked for every module the boot runs together with the boot
    // module, instead of one after the other as each is reached.
    const preloaded = await page.evaluate(() =>
      [...document.querySelectorAll('link[rel="modulepreload"]')].map((link) =>
        new URL(link.href).pathname.replace(/-[^/]*\.js$/, ""),
      ),
    );
    for (const name of ["App", "bootstrap", "contextMenuPolicy", "globalErrors", "managerApi", "platform", "theme"])
      assert.ok(preloaded.includes(`/assets/${name}`), `${name} preloaded: ${preloaded.join(", ")}`);
    await page.close();
  });

  it("saves settings through the command client, announces them and reads them back", async () => {
    const page = await session.context.newPage();
    await page.goto(new URL("/", session.banner.url).href);
    const result = await withApi(page, async (api) => {
      const heard = [];
      window.addEventListener("jxo:settings-changed", (event) => heard.push(event.detail.periodicCheckIntervalSeconds));
      const current = await api.getSettings();
      const saved = await api.setSettings({ ...current, periodicCheckIntervalSeconds: 1800 });
      const read = await api.getSettings();
      return {
        saved: saved.periodicCheckIntervalSeconds,
        read: read.periodicCheckIntervalSeconds,
        heard,
        cached: JSON.parse(localStorage.getItem("jxo.settings")).periodicCheckIntervalSeconds,
      };
    });
    assert.deepEqual(result, { saved: 1800, read: 1800, heard: [1800], cached: 1800 });
    await page.close();
  });

  it("hands a refused save to its caller as the back end's {code, message}", async () => {
    const page = await session.context.newPage();
    await page.goto(new URL("/", session.banner.url).href);
    const refused = await withApi(page, async (api) => {
      const current = await api.getSettings();
      try {
        await api.setSettings({ ...current, source: "custom", customUrl: "http://updates.example.com/feed.json" });
        return null;
      } catch (error) {
        return { code: error.code, message: error.message };
      }
    });
    assert.deepEqual(refused, { code: "engine_error", message: "update engine error: 自定义源必须是 https:// 链接" });
    await page.close();
  });

  it("without the shell's bridge rejects operations as \"Desktop backend unavailable.\" and holds no sample data", async () => {
    const bare = await session.newContext({ bridge: false });
    const page = await bare.newPage();
    await page.goto(new URL("/", session.banner.url).href);
    await page.waitForFunction(() => document.readyState === "complete");
    const answers = await withApi(page, async (api) => {
      const outcome = async (call) => {
        try {
          return { ok: await call() };
        } catch (error) {
          return { err: String(error && error.message) };
        }
      };
      return {
        snapshot: await outcome(() => api.getOperationSnapshot()),
        status: await outcome(() => api.winStatus()),
        settings: await outcome(async () => (await api.getSettings()).source),
      };
    });
    assert.deepEqual(answers, {
      snapshot: { err: "Desktop backend unavailable." },
      status: { err: "Desktop backend unavailable." },
      settings: { ok: "auto" },
    });
    const { urls, texts } = await loadedCode(page);
    assert.ok(urls.length > 0);
    for (const text of texts) for (const marker of SAMPLE_MARKERS) assert.ok(!text.includes(marker), marker);
    await bare.close();
  });
});
