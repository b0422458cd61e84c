// What the configuration editor's browser suites share: the managed app's
// home of the session, a page of the editor whose commands are recorded as
// they leave it, and the editor's own controls.
//
//   const page = await openConfig(session, { theme, lang });
//   page.commands()   // the commands the page has sent, in order
//   page.sent()       // every message its bridge has sent, as text
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { keepLook } from "./session.mjs";

export const morvaHome = (session) => join(session.banner.home, ".morva");
export const configFile = (session) => join(morvaHome(session), "config.toml");
export const readIfThere = (file) => (existsSync(file) ? readFileSync(file, "utf8") : null);

// The messages a page's bridge sends over the session's socket, and the
// names of the commands among them.
function recordMessages(page) {
  const frames = [];
  const commands = [];
  page.on("websocket", (socket) =>
    socket.on("framesent", ({ payload }) => {
      frames.push(String(payload));
      try {
        const message = JSON.parse(JSON.parse(String(payload)).message ?? "null");
        if (message?.kind === "invoke") commands.push(message.name);
      } catch {
        // the page's own start and finish notes
      }
    }),
  );
  return { frames, commands };
}

// A fresh page in the given look, at the configuration editor once it has
// read the configuration.
export async function openConfig(session, { theme = "dark", lang = "en", reducedMotion = "reduce" } = {}) {
  const page = await session.context.newPage();
  const { frames, commands } = recordMessages(page);
  page.commands = () => [...commands];
  page.sent = () => [...frames];
  await page.emulateMedia({ reducedMotion });
  await page.goto(session.banner.url);
  await keepLook(page, { theme, lang });
  await page.reload();
  await page.click(".topbar .iconbtn[aria-label]");
  await page.waitForSelector(".settings-page:not([inert])");
  await page.click(".settings-page button.row:has(.jxo-icon-sliders)");
  await page.waitForSelector(".config-page .config-filebar");
  return page;
}

export const tab = (page, name) => page.locator(".config-tabs").getByRole("radio", { name });
export const banner = (page, tone) => page.locator(`.config-page .banner.${tone} .banner-text`);
// The success banner once it reads `text`.
export const succeeded = (page, text) => page.locator(".config-page .banner.ok", { hasText: text }).waitFor();
