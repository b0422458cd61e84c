// The test bridge in a real headless Chromium over the real back end, with
// a fixture page that uses the shell's script bridge directly.
//
//   node tests/e2e/bridge.test.mjs <morva_test_bridge> tests/e2e/fixtures/bridge_page
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { request } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { sessionArguments, startSession } from "./support/session.mjs";

// The configured production policy; the fixture's page has no inline script,
// so nothing is added to it.
const PRODUCTION_POLICY =
  "default-src 'self'; script-src 'self'; img-src 'self' data: asset: http://asset.localhost; " +
  "style-src 'self' 'unsafe-inline'; font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; " +
  "base-uri 'none'; object-src 'none'; form-action 'none'; frame-ancestors 'none'";

const WINDOWS_USER_AGENT =
  "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

// The status a WebSocket handshake gets (101 when the socket opens).
function upgradeStatus(address, origin, host) {
  return new Promise((resolve, reject) => {
    const handshake = request(address, {
      agent: false,
      headers: {
        Host: host,
        Origin: origin,
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
      },
    });
    handshake.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    handshake.on("response", (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    handshake.on("error", reject);
    handshake.end();
  });
}

describe("the browser test bridge", () => {
  let session;
  let page;
  let response;

  before(async () => {
    session = await startSession(sessionArguments());
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  // A fresh load of the fixture in place of the last page; unless `manual`,
  // it returns once the page has answered the readiness handshake.
  async function load({ manual = false } = {}) {
    if (page) await page.close();
    page = await session.context.newPage();
    response = await page.goto(new URL(manual ? "/?manual" : "/", session.banner.url).href);
    await page.waitForFunction(() => window.fixture && window.fixture.readiness !== null);
    if (!manual) await page.waitForFunction(() => window.fixture.ready !== null);
  }
  const invoke = (command, args) => page.evaluate(([c, a]) => window.fixture.invoke(c, a), [command, args]);
  const operation = (path, args) => page.evaluate(([p, a]) => window.fixture.operation(p, a), [path, args]);
  const heard = () => page.evaluate(() => window.fixture.heard);
  const waitToHear = (count) => page.waitForFunction((n) => window.fixture.heard.length >= n, count);
  const windowRecord = () => session.must({ cmd: "window" });
  async function saveSettings(changes) {
    const current = await session.must({ cmd: "invoke", command: "get_settings" });
    return session.must({ cmd: "invoke", command: "set_settings", args: { settings: { ...current, ...changes } } });
  }

  it("serves the page under the configured policy, and the browser enforces it", async () => {
    await load();
    assert.equal(response.headers()["content-security-policy"], PRODUCTION_POLICY);
    assert.equal(response.headers()["content-type"], "text/html");
    const script = await session.context.request.get(new URL("/fixture.js", session.banner.url).href);
    assert.equal(script.headers()["content-type"], "text/javascript");
    assert.equal(script.headers()["content-security-policy"], undefined);

    const inline = await page.evaluate(
      () =>
        new Promise((resolve) => {
          document.addEventListener("securitypolicyviolation", (event) => resolve(event.effectiveDirective), {
            once: true,
          });
          const element = document.createElement("script");
          element.textContent = "window.__inlineRan = true;";
          document.head.append(element);
        }),
    );
    assert.equal(inline, "script-src-elem");
    assert.equal(await page.evaluate(() => window.__inlineRan), undefined);
  });

  it("opens its socket and its files only to its own origin", async () => {
    const own = new URL(session.banner.url);
    const cases = [
      { origin: session.banner.origin, host: own.host, status: 101 },
      { origin: "http://127.0.0.1:9", host: own.host, status: 403 },
      { origin: "null", host: own.host, status: 403 },
      { origin: session.banner.origin, host: `localhost:${own.port}`, status: 403 },
    ];
    for (const { origin, host, status } of cases) {
      assert.equal(await upgradeStatus(new URL("/__jxo_bridge/socket", own), origin, host), status, `${origin} ${host}`);
    }
    const renamed = new URL(own);
    renamed.hostname = "localhost";
    assert.equal((await session.context.request.get(renamed.href)).status(), 421);
  });

  it("gives the page the shell's bridge as the Windows build presents it", async () => {
    const seen = await page.evaluate(() => {
      const internals = window.__JXO_INTERNALS__;
      const kinds = {};
      for (const group of ["window", "process", "dialog", "webview"])
        for (const [name, value] of Object.entries(internals[group])) kinds[`${group}.${name}`] = typeof value;
      for (const name of ["invoke", "listen", "unlisten"]) kinds[name] = typeof internals[name];
      return {
        kinds,
        frozen: Object.isFrozen(internals),
        platform: navigator.platform,
        userAgent: navigator.userAgent,
      };
    });
    assert.deepEqual(seen.kinds, {
      "window.close": "function",
      "window.minimize": "function",
      "window.toggleMaximize": "function",
      "window.startDragging": "function",
      "window.scaleFactor": "function",
      "process.restart": "function",
      "dialog.open": "function",
      "webview.toggleDevtools": "function",
      invoke: "function",
      listen: "function",
      unlisten: "function",
    });
    assert.equal(seen.frozen, true);
    assert.equal(seen.platform, "Win32");
    assert.equal(seen.userAgent, WINDOWS_USER_AGENT);
  });

  it("hands each page load its own readiness object and accepts frontend_ready with it", async () => {
    const first = await session.must({ cmd: "readiness" });
    assert.deepEqual(await page.evaluate(() => window.fixture.readiness), {
      generation: first.generation,
      token: first.token,
    });
    assert.deepEqual(await page.evaluate(() => window.fixture.ready), { ok: null });
    assert.equal(first.ready, true);
    const shown = await windowRecord();
    assert.equal(shown.visible, true);
    assert.equal(shown.title, "Morva App Manager");
    assert.ok(shown.calls.includes("show") && shown.calls.includes("focus"), JSON.stringify(shown.calls));

    assert.deepEqual(await invoke("frontend_ready", { lang: "en", generation: first.generation, token: "stale" }), {
      err: "stale frontend readiness token",
    });

    await load();
    const second = await session.must({ cmd: "readiness" });
    assert.equal(second.generation, first.generation + 1);
    assert.notEqual(second.token, first.token);
    assert.deepEqual(await page.evaluate(() => window.fixture.readiness), {
      generation: second.generation,
      token: second.token,
    });
    assert.deepEqual(await page.evaluate(() => window.fixture.ready), { ok: null });
  });

  it("saves settings from the page and reads them back", async () => {
    const current = await invoke("get_settings");
    const changed = { ...current.ok, periodicCheckIntervalSeconds: 1800, confirmClose: false };
    const saved = await invoke("set_settings", { settings: changed });
    assert.deepEqual(saved, { ok: changed });

    await load();
    assert.deepEqual(await invoke("get_settings"), { ok: changed });
    const onDisk = JSON.parse(await readFile(join(session.banner.dataDir, "settings.json"), "utf8"));
    assert.equal(onDisk.periodicCheckIntervalSeconds, 1800);
    assert.equal(onDisk.confirmClose, false);
  });

  it("rejects a refused set_settings with the back end's {code, message}", async () => {
    const before = await invoke("get_settings");
    const refused = await invoke("set_settings", {
      settings: { ...before.ok, source: "custom", customUrl: "http://updates.example.com/feed.json" },
    });
    assert.deepEqual(refused, {
      err: { code: "engine_error", message: "update engine error: 自定义源必须是 https:// 链接" },
    });
    assert.deepEqual(await invoke("get_settings"), before);
  });

  it("carries a back-end event to its listener, and a close through the window's close handling", async () => {
    await saveSettings({ confirmClose: true });
    const heardBefore = (await heard()).length;
    assert.deepEqual(await operation("window.close"), { ok: null });
    await waitToHear(heardBefore + 1);
    assert.deepEqual((await heard()).at(-1), { event: "app://confirm-quit", payload: null });
    const record = await windowRecord();
    assert.equal(record.operations.at(-1), "window:close");
    assert.ok(!record.desktop.includes("exit 0"), JSON.stringify(record.desktop));
  });

  it("keeps the quit event for a page until it has answered readiness", async () => {
    await saveSettings({ confirmClose: true });
    await load({ manual: true });
    const emittedBefore = (await windowRecord()).emitted.length;
    assert.deepEqual(await operation("window.close"), { ok: null });
    const waiting = await windowRecord();
    assert.equal(waiting.emitted.length, emittedBefore);
    assert.equal((await session.must({ cmd: "readiness" })).ready, false);

    assert.deepEqual(await page.evaluate(() => window.fixture.answerReadiness()), { ok: null });
    await waitToHear(1);
    assert.deepEqual(await heard(), [{ event: "app://confirm-quit", payload: null }]);
  });

  it("records the granted window operations and rejects one the grant refuses", async () => {
    const before = (await windowRecord()).operations.length;
    assert.deepEqual(await operation("window.minimize"), { ok: null });
    assert.deepEqual(await operation("window.scaleFactor"), { ok: 1 });
    assert.deepEqual(await operation("window.toggleMaximize"), { ok: null });
    let record = await windowRecord();
    assert.deepEqual(record.operations.slice(before), ["window:minimize", "window:scale_factor", "window:toggle_maximize"]);
    assert.equal(record.calls.at(-1), "minimize");

    await session.must({ cmd: "withhold", operation: "window:minimize" });
    assert.deepEqual(await operation("window.minimize"), { err: "window:minimize is not allowed in this window" });
    record = await windowRecord();
    assert.equal(record.operations.length, before + 3);
  });

  it("answers the file dialog with the picker answers the test queued", async () => {
    const dialogsBefore = (await windowRecord()).dialogs.length;
    // Opened first: the dialog stays open until the answer comes.
    const opened = operation("dialog.open", { directory: true });
    while ((await windowRecord()).dialogs.length === dialogsBefore) await new Promise((r) => setTimeout(r, 20));
    await session.must({ cmd: "pick", answer: "/picked/folder" });
    assert.deepEqual(await opened, { ok: "/picked/folder" });

    // Queued first: the next dialog takes it at once.
    await session.must({ cmd: "pick", answer: ["/a.morvaskin", "/b.morvaskin"] });
    assert.deepEqual(await operation("dialog.open", { multiple: true }), { ok: ["/a.morvaskin", "/b.morvaskin"] });
    await session.must({ cmd: "pick", answer: null });
    assert.deepEqual(await operation("dialog.open", {}), { ok: null });

    assert.deepEqual((await windowRecord()).dialogs.slice(dialogsBefore), [{ directory: true }, { multiple: true }, {}]);
  });

  it("sends the window's own events from the test to the page", async () => {
    await load();
    await session.must({ cmd: "focus", focused: false });
    await session.must({ cmd: "resize", width: 1100, height: 720 });
    await session.must({ cmd: "drop", paths: ["/home/user/Night.morvaskin", "/home/user/notes.txt"], x: 40, y: 60 });
    await waitToHear(3);
    assert.deepEqual(await heard(), [
      { event: "window://focus", payload: false },
      { event: "window://resized", payload: { width: 1100, height: 720 } },
      {
        event: "window://drag-drop",
        payload: { type: "drop", paths: ["/home/user/Night.morvaskin", "/home/user/notes.txt"], position: { x: 40, y: 60 } },
      },
    ]);
  });

  // Last: once a quit is approved, the back end behaves as a program on its way out.
  it("lets a close that needs no confirmation ask the program to exit", async () => {
    await saveSettings({ confirmClose: false });
    const emittedBefore = (await windowRecord()).emitted.length;
    assert.deepEqual(await operation("window.close"), { ok: null });
    const record = await windowRecord();
    assert.equal(record.desktop.at(-1), "exit 0");
    assert.equal(record.emitted.length, emittedBefore);
  });
});

// The install-and-update stand-ins behind the same bridge: the release
// source, the machine's install and its records, as the page's commands see
// them through the real back end.
describe("the bridge's install stand-ins", () => {
  let session;
  const invoke = (command, args = {}) => session.must({ cmd: "invoke", command, args });
  const refusal = async (command, args = {}) => {
    const answer = await session.control({ cmd: "invoke", command, args });
    assert.ok("err" in answer, `${command} answered ${JSON.stringify(answer)}`);
    return answer.err;
  };

  before(async () => {
    session = await startSession({ ...sessionArguments(), installStandins: true });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  it("publishes releases that the plan finds and staging downloads, trusts and verifies", async () => {
    assert.deepEqual(await invoke("win_status"), { installed: null, status: "none", running: false });
    let plan = await invoke("win_plan_update");
    assert.equal(plan.plan.latestVersion, "1.4.2.0");
    assert.equal(plan.plan.route, "msix-sideload");
    assert.equal(plan.capabilities.recommendation, "msix-preferred");

    const published = await session.must({ cmd: "publish", version: "1.5.0" });
    assert.deepEqual(published, { version: "1.5.0.0", packageMoniker: "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t" });
    plan = await invoke("win_plan_update");
    assert.equal(plan.plan.packageMoniker, published.packageMoniker);
    const staged = await invoke("win_stage_update");
    assert.equal(staged.latestVersion, "1.5.0.0");
    assert.equal(staged.hashVerified && staged.identityVerified && staged.authenticode.trusted, true);
    assert.equal((await session.must({ cmd: "standins" })).packageRequests, 1);

    await session.must({ cmd: "capability", set: { appInstallerInstalled: null } });
    assert.equal((await invoke("win_plan_update")).capabilities.appInstaller.state, "unknown");
    await session.must({ cmd: "capability", set: { appInstallerInstalled: true } });
    assert.equal((await invoke("win_plan_update")).capabilities.appInstaller.state, "available");
  });

  it("places installs, managed or not, and makes the records unwritable on request", async () => {
    const { installRoot } = await session.must({ cmd: "standins" });
    assert.deepEqual(await session.must({ cmd: "place", version: "1.4.2" }), { path: installRoot, version: "1.4.2" });
    assert.equal((await invoke("win_status")).status, "external");

    await session.must({ cmd: "provenance", writable: false });
    assert.match((await refusal("win_adopt")).message, /provenance/);
    assert.equal((await invoke("win_status")).status, "external");
    await session.must({ cmd: "provenance", writable: true });
    assert.equal((await invoke("win_adopt")).status, "managed");

    await invoke("win_launch_morva");
    const { launches } = await session.must({ cmd: "standins" });
    assert.equal(launches.length, 1);
    assert.equal(launches[0].exe, `${installRoot}/Morva.exe`);
    assert.equal((await invoke("win_status")).running, true);
  });

  it("refuses control requests it cannot carry out", async () => {
    for (const request of [
      { cmd: "publish", version: "1.5" },
      { cmd: "throttle", bytesPerSecond: 0 },
      { cmd: "hold", afterBytes: 0 },
      { cmd: "provenance" },
      { cmd: "place", version: "1.4.2", path: 3 },
      { cmd: "capability", set: [] },
    ]) {
      assert.ok("err" in (await session.control(request)), JSON.stringify(request));
    }
    assert.deepEqual(await session.control({ cmd: "throttle", bytesPerSecond: 65536 }), { ok: null });
  });
});
