// The about view in a real headless Chromium over the real back end, whose
// manager update reads a loopback feed signed with the session's own key:
// an offer and its install, nothing newer, no feed, a feed that changed
// before the install; the diagnostics report on the clipboard; the logs
// folder and the two pages through the opener. Screenshots of the offer in
// the dark and light appearance and in Arabic.
//
//   node tests/e2e/about.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { openSettings, sessionArguments, startSession, until } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en", about: "About", check: "Check for manager updates" },
  { name: "light", theme: "light", lang: "en", about: "About", check: "Check for manager updates" },
  { name: "ar", theme: "dark", lang: "ar", about: "حول", check: "البحث عن تحديثات المدير" },
];

describe("the about view", () => {
  let session;

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession({ ...sessionArguments(), args: ["--manager-feed"] });
    await session.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: session.banner.origin });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  async function openAbout({ theme = "dark", lang = "en", about = "About" } = {}, context = session.context) {
    const page = await openSettings(session, { theme, lang }, context);
    await page.getByRole("button", { name: about, exact: true }).click();
    await page.waitForSelector(".about-page");
    return page;
  }
  const checkRow = (page, name = "Check for manager updates") => page.getByRole("button", { name: new RegExp(name) });
  const desktop = async () => (await session.must({ cmd: "window" })).desktop;

  it("says when nothing is newer and when the feed cannot be read", async () => {
    const page = await openAbout();
    await session.must({ cmd: "managerFeed", version: "0.5.3" });
    await checkRow(page).click();
    await page.getByText("The manager is up to date.").waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    await session.must({ cmd: "managerFeed", version: null });
    await checkRow(page).click();
    await page.getByText("Could not check for manager updates. Try again later.").waitFor();
    await page.close();
  });

  it("drops an offer whose feed changed before the install", async () => {
    const page = await openAbout();
    await session.must({ cmd: "managerFeed", version: "0.6.0" });
    await checkRow(page).click();
    const sheet = page.getByRole("dialog", { name: "Update to 0.6.0?" });
    await sheet.waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.matches(".sheet .btn.ghost")), true);
    assert.equal(await page.locator(".about-page").getAttribute("inert"), "");
    await session.must({ cmd: "managerFeed", version: "0.6.1" });
    await sheet.getByRole("button", { name: "Update" }).click();
    await sheet.waitFor({ state: "detached" });
    const message = await page.locator(".about-page .rsub[role=status]").first().innerText();
    assert.notEqual(message, "Installing…");
    assert.ok(!(await desktop()).some((line) => line.startsWith("installer ")));
    await page.close();
  });

  it("copies the diagnostics report, and says so when the clipboard refuses", async () => {
    const page = await openAbout();
    await page.getByRole("button", { name: /Copy diagnostics/ }).click();
    await page.getByText("Diagnostics copied to the clipboard.").waitFor();
    assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^# Morva App Manager diagnostics\n/);
    await page.close();

    const refusing = await session.newContext();
    await refusing.addInitScript(() => {
      Object.defineProperty(navigator.clipboard, "writeText", {
        value: () => Promise.reject(new DOMException("Write permission denied.", "NotAllowedError")),
      });
    });
    const refused = await openAbout({}, refusing);
    await refused.getByRole("button", { name: /Copy diagnostics/ }).click();
    await refused.getByText("Could not copy diagnostics.").waitFor();
    await refusing.close();
  });

  it("opens the logs folder and the two pages through the opener", async () => {
    const page = await openAbout();
    const before = (await desktop()).length;
    await page.getByRole("button", { name: /Open logs folder/ }).click();
    await page.getByRole("button", { name: /Feedback & support/ }).click();
    await page.getByRole("button", { name: /ILVO API relay/ }).click();
    const opened = await until(async () => {
      const lines = (await desktop()).slice(before).filter((line) => line.startsWith("open "));
      return lines.length >= 3 && lines;
    }, "three opens");
    assert.match(opened[0], /^open \/.*logs/);
    assert.deepEqual(opened.slice(1), ["open https://code.ilvo.qx/pemberlo/morva-app-manager", "open https://api.ilvo.qx/"]);
    await page.close();
  });

  it("keeps screenshots of the offer, then installs it: the verified package goes to the installer and the manager leaves", async () => {
    await session.must({ cmd: "managerFeed", version: "0.6.0" });
    for (const variant of VARIANTS) {
      const page = await openAbout(variant);
      await checkRow(page, variant.check).click();
      await page.getByRole("dialog").waitFor();
      await page.waitForTimeout(500);
      await page.screenshot({ path: join(screenshotFolder, `about-offer-${variant.name}.png`) });
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" });
      await page.close();
    }

    const page = await openAbout();
    await checkRow(page).click();
    const sheet = page.getByRole("dialog", { name: "Update to 0.6.0?" });
    await sheet.getByRole("button", { name: "Update" }).click();
    const lines = await until(async () => {
      const all = await desktop();
      return all.some((line) => line === "exit 0") && all;
    }, "the exit request");
    const installer = lines.filter((line) => line.startsWith("installer "));
    assert.equal(installer.length, 1);
    assert.ok(lines.indexOf(installer[0]) < lines.indexOf("exit 0"));
    await page.close();
  });
});
