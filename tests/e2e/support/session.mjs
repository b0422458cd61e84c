// One browser test session: the test bridge program serving an interface
// over the real back end, and one headless Chromium whose pages get the
// bridge's init script and the Windows user agent.
//
//   const session = await startSession(sessionArguments());
//   const page = await session.newPage();          // at the interface's address
//   await session.must({ cmd: "window" });         // see tests/support/test_bridge/main.cpp
//   const bare = await session.newContext({ bridge: false });  // pages without the bridge
//   await session.close();                         // the bridge's exit status
//   startSession({ ...sessionArguments(), args: ["--manager-feed"] })  // more bridge options
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

// Debian's chromium, unless MORVA_CHROMIUM names another.
const CHROMIUM = process.env.MORVA_CHROMIUM || "/usr/bin/chromium";

// From the command line of a test file:
//   node <file> <bridge program> <interface folder>   a built interface folder
//   node <file> <bridge program> --embedded            the interface compiled into the program
// Polls `check` until it gives a truthy value and returns that value; fails
// with `what` once 30 seconds pass, which a page's own waits allow for on a
// busy machine.
export async function until(check, what = "a condition") {
  for (const end = Date.now() + 30000; Date.now() < end; ) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`never: ${what}`);
}

export function sessionArguments(argv = process.argv) {
  const [bridge, served] = argv.slice(2);
  if (!bridge || !served) {
    throw new Error("usage: node <test file> <morva_test_bridge program> (<interface folder> | --embedded)");
  }
  return served === "--embedded" ? { bridge, embedded: true } : { bridge, interfaceFolder: served };
}

function startBridge(program, args) {
  const child = spawn(program, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  let ended = null;
  lines.on("line", (line) => {
    const next = waiting.shift();
    if (next) next.resolve(JSON.parse(line));
  });
  child.on("exit", (code, signal) => {
    ended = new Error(`the bridge ended (code ${code}, signal ${signal})`);
    for (const next of waiting.splice(0)) next.reject(ended);
  });
  child.on("error", (error) => {
    ended = error;
    for (const next of waiting.splice(0)) next.reject(error);
  });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (ended) reject(ended);
      else waiting.push({ resolve, reject });
    });
  return { child, nextLine };
}

// `installStandins` gives the back end the install-and-update stand-ins
// (the bridge's --install-standins); `args` are further bridge options.
export async function startSession({ bridge, interfaceFolder, embedded = false, installStandins = false, args = [] }) {
  const served = embedded ? ["--embedded"] : ["--interface", interfaceFolder];
  const program = startBridge(bridge, [...served, ...(installStandins ? ["--install-standins"] : []), ...args]);
  const banner = await program.nextLine();
  let browser;
  try {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
  } catch (error) {
    program.child.stdin.end();
    throw error;
  }
  // The main window's size; `bridge: false` leaves the page without the
  // shell's bridge, as a plain browser would load it.
  async function newContext({ bridge: withBridge = true } = {}) {
    const context = await browser.newContext({ userAgent: banner.userAgent, viewport: { width: 400, height: 640 } });
    if (withBridge) await context.addInitScript(banner.initScript);
    return context;
  }
  const context = await newContext();

  // Requests answer in order, one line each.
  let queue = Promise.resolve();
  function control(request) {
    const answer = queue.then(() => {
      program.child.stdin.write(`${JSON.stringify(request)}\n`);
      return program.nextLine();
    });
    queue = answer.catch(() => {});
    return answer;
  }
  // The value of a request that must succeed.
  async function must(request) {
    const answer = await control(request);
    if ("err" in answer) throw new Error(`${JSON.stringify(request)} failed: ${JSON.stringify(answer.err)}`);
    return answer.ok;
  }

  return {
    banner,
    browser,
    context,
    control,
    must,
    newContext,
    async newPage(path = "/") {
      const page = await context.newPage();
      await page.goto(new URL(path, banner.url).href);
      return page;
    },
    async close() {
      await browser.close().catch(() => {});
      const child = program.child;
      const exited =
        child.exitCode !== null || child.signalCode !== null
          ? Promise.resolve(child.exitCode)
          : new Promise((resolve) => child.once("exit", resolve));
      program.child.stdin.end();
      return exited;
    },
  };
}

// The theme and language the page's interface starts in from its next load
// on (kept in its storage).
export function keepLook(page, { theme = "dark", lang = "en" } = {}) {
  return page.evaluate(
    ({ theme, lang }) => {
      localStorage.setItem("jxo.theme", theme);
      localStorage.setItem("jxo.lang", lang);
    },
    { theme, lang },
  );
}

// A fresh page of the session whose interface starts in the given theme and
// language (kept in its storage, then loaded again).
export async function openPage(session, { theme = "dark", lang = "en" } = {}, context = session.context) {
  const page = await context.newPage();
  await page.goto(session.banner.url);
  await keepLook(page, { theme, lang });
  await page.reload();
  return page;
}

// The settings view of such a page, loaded and ready for input.
export async function openSettings(session, look = {}, context = session.context) {
  const page = await openPage(session, look, context);
  await page.click(".topbar .iconbtn[aria-label]");
  await page.waitForSelector(".settings-page:not([inert])");
  return page;
}

// Returns once every animation of the page that ends has ended (a view's
// entrance, a sheet's rise), so that a screenshot shows the page at rest;
// endless ones (spinners, a ring's glow) are left running.
export async function settled(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => {})),
    ),
  );
}

// The elements matching `selector` that are not fully opaque, as their
// text: what a screenshot would show faded.
export function faded(page, selector) {
  return page.$$eval(selector, (elements) =>
    elements
      .filter((element) => {
        for (let at = element; at; at = at.parentElement) if (Number(getComputedStyle(at).opacity) < 1) return true;
        return false;
      })
      .map((element) => element.textContent),
  );
}

// Holds the page's view transitions, the work of a language or theme
// switch: each one's update waits, its transition pending, until release()
// runs them in order. held() counts those waiting.
export async function holdViewTransitions(page) {
  await page.evaluate(() => {
    const waiting = (window.__heldTransitions = []);
    document.startViewTransition = (update) => {
      let done;
      const finished = new Promise((resolve) => (done = resolve));
      waiting.push(() => {
        update();
        done();
      });
      return { finished, ready: finished, updateCallbackDone: finished, skipTransition() {} };
    };
  });
  return {
    held: () => page.evaluate(() => window.__heldTransitions.length),
    release: () => page.evaluate(() => window.__heldTransitions.splice(0).forEach((run) => run())),
  };
}
