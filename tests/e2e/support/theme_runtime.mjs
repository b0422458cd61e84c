// The theme runtime's browser tests: payloads built by the real builder
// (tests/support/payload_tool/), the fixture site (tests/support/theme_site/)
// served on loopback, and one headless Chromium whose windows get each
// payload the way the injection daemon sends it: Runtime.evaluate over a
// DevTools session with awaitPromise, returnByValue and no user gesture.
//
//   node <file> <morva_payload_tool> <theme site folder>
//
//   const lab = await startLab();
//   const payloads = await lab.build({ aurora: lab.theme("aurora"), plain: lab.variant("aurora", { css: "" }) });
//   const win = await lab.open("app.html", { appVersion: "26.715" });
//   await win.inject(payloads.aurora);           // the runtime's result object
//   await win.tick(4000);                        // the page's timers, on its fake clock
//   await lab.close();
import { execFile } from "node:child_process";
import { cp, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { chromium } from "playwright-core";

// Debian's chromium, unless MORVA_CHROMIUM names another.
const CHROMIUM = process.env.MORVA_CHROMIUM || "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".png": "image/png",
  ".webm": "video/webm",
};

// The site's files, read afresh for each request; nothing outside the folder.
function serveFolder(root) {
  const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
    try {
      const body = await readFile(join(root, path));
      response.writeHead(200, { "content-type": TYPES[extname(path)] || "application/octet-stream" });
      response.end(body);
    } catch {
      response.writeHead(404, { "content-type": "text/plain" });
      response.end("not found");
    }
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

function runTool(program, folders) {
  return new Promise((resolve, reject) => {
    execFile(program, folders, { maxBuffer: 1 << 30 }, (error, stdout) => {
      if (error) reject(error);
      else resolve(JSON.parse(stdout));
    });
  });
}

export async function startLab(argv = process.argv) {
  const [tool, site] = argv.slice(2);
  if (!tool || !site) throw new Error("usage: node <test file> <morva_payload_tool> <theme site folder>");
  const server = await serveFolder(site);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const scratch = await mkdtemp(join(tmpdir(), "morva-theme-runtime-"));
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  let stored = null;
  let variants = 0;

  const lab = {
    browser,
    origin,
    // The stored composer module and its expression, as the builder holds them.
    get stored() {
      return stored;
    },
    theme: (name) => join(site, "themes", name),
    // A copy of a fixture theme with some of its files replaced: `json`
    // is merged into its theme.json, `css` and `chrome` replace its
    // stylesheet and chrome mark-up, `files` adds files by relative path.
    async variant(base, { json = {}, css, chrome, files = {} } = {}) {
      const dir = join(scratch, `${base}-${(variants += 1)}`);
      await cp(join(site, "themes", base), dir, { recursive: true });
      const manifest = JSON.parse(await readFile(join(dir, "theme.json"), "utf8"));
      const merged = { ...manifest, ...json };
      if (chrome !== undefined) {
        await writeFile(join(dir, "chrome.html"), chrome);
        if (!("chrome" in json)) merged.chrome = "chrome.html";
      }
      await writeFile(join(dir, "theme.json"), JSON.stringify(merged));
      if (css !== undefined) await writeFile(join(dir, "theme.css"), css);
      for (const [name, bytes] of Object.entries(files)) await writeFile(join(dir, name), bytes);
      return dir;
    },
    // Builds the named folders (values may be promises) in one run of the
    // builder; a failed build throws.
    async build(folders) {
      const names = Object.keys(folders);
      const dirs = await Promise.all(names.map((name) => folders[name]));
      const out = await runTool(tool, dirs);
      stored = { helpers: out.helpers, module: out.module };
      const payloads = {};
      out.payloads.forEach((payload, index) => {
        if (payload.error) throw new Error(`${names[index]}: ${payload.error}`);
        payloads[names[index]] = payload;
      });
      return payloads;
    },
    // A fresh window of the fixture site on a fake clock of its own.
    // `clock: false` leaves the page its real clock.
    async open(path, { appVersion, viewport = { width: 1000, height: 700 }, media = {}, clock = true } = {}) {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      if (clock) {
        // Paused: the page's timers run only when a test runs them.
        await page.clock.install({ time: new Date("2026-05-04T09:00:00") });
        await page.clock.pauseAt(new Date("2026-05-04T09:08:07"));
      }
      const query = appVersion === undefined ? "" : `?appVersion=${encodeURIComponent(appVersion)}`;
      await page.goto(`${origin}/${path}${query}`);
      const cdp = await context.newCDPSession(page);
      const win = {
        page,
        cdp,
        // The daemon's evaluation: the value, or the exception as an error.
        async evaluate(expression) {
          const reply = await cdp.send("Runtime.evaluate", {
            awaitPromise: true,
            expression,
            returnByValue: true,
            userGesture: false,
          });
          if (reply.exceptionDetails) {
            const detail = reply.exceptionDetails.exception?.description || reply.exceptionDetails.text;
            throw new Error(`evaluation failed: ${detail}`);
          }
          return reply.result.value;
        },
        inject: (payload) => win.evaluate(payload.script),
        cleanup: () => win.evaluate("window.__MORVA_THEME_STUDIO__.cleanup()"),
        // Runs the page's timers for `ms` of its clock, then lets the
        // mutation observers' callbacks run.
        async tick(ms) {
          await page.clock.runFor(ms);
          await page.evaluate(() => new Promise((resolve) => queueMicrotask(resolve)));
        },
        // A new window size, once the page has seen its resize event.
        async resize(size) {
          await page.evaluate(() => {
            window.__resized = new Promise((resolve) => window.addEventListener("resize", resolve, { once: true }));
          });
          await page.setViewportSize(size);
          await page.evaluate(() => window.__resized);
        },
        // The emulated media features (prefers-color-scheme, prefers-reduced-motion).
        async emulate(features) {
          await cdp.send("Emulation.setEmulatedMedia", {
            features: Object.entries(features).map(([name, value]) => ({ name, value })),
          });
        },
        // The document's mark-up and the root's inline style.
        snapshot: () =>
          page.evaluate(() => ({
            html: document.documentElement.outerHTML,
            rootStyle: document.documentElement.getAttribute("style"),
          })),
        close: () => context.close(),
      };
      if (Object.keys(media).length > 0) await win.emulate(media);
      return win;
    },
    async close() {
      await browser.close().catch(() => {});
      await new Promise((resolve) => server.close(resolve));
      await rm(scratch, { recursive: true, force: true });
    },
  };
  return lab;
}

// Polling for a real peer's own time (a video's playback, an image's load).
export { until } from "./session.mjs";

// The text a CSS string serialisation stands for: "a\a b" is "a", a line
// break and "b".
export function cssStringValue(serialised) {
  const match = /^"((?:[^"\\]|\\[\s\S])*)"$/.exec(serialised);
  if (!match) throw new Error(`not a CSS string: ${serialised}`);
  return match[1].replace(/\\([0-9a-fA-F]{1,6}) ?|\\([\s\S])/g, (_, hex, character) =>
    hex ? String.fromCodePoint(Number.parseInt(hex, 16)) : character,
  );
}
