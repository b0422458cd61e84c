// The configuration editor in a real headless Chromium over the real back
// end, on the session's own MORVA_HOME: the basic form creating a missing
// config.toml and saving over it with the last version kept as ".bak"; a
// file that does not parse, repaired in the advanced tab, its raw text masked
// and read-only until shown, validated, saved and restored; MCP servers
// added, edited, renamed, switched between stdio and http, switched off and
// deleted, with the values the editor does not show kept in the file.
// Screenshots of the basic form, the MCP editor and the masked raw text in
// the dark and light appearance and in Arabic; nothing compares them.
//
//   node tests/e2e/config_edit.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { banner, configFile, morvaHome, openConfig, readIfThere, succeeded, tab } from "./support/config.mjs";
import { sessionArguments, settled, startSession, until } from "./support/session.mjs";

const screenshotFolder = process.argv[4];
const VARIANTS = [
  { name: "dark", theme: "dark", lang: "en" },
  { name: "light", theme: "light", lang: "en" },
  { name: "ar", theme: "dark", lang: "ar" },
];
const SAVED = "Configuration saved with a previous-version backup";

describe("the configuration editor", () => {
  let session;
  const file = () => configFile(session);
  const backup = () => `${file()}.bak`;
  const write = (text) => {
    mkdirSync(morvaHome(session), { recursive: true });
    writeFileSync(file(), text);
    rmSync(backup(), { force: true });
  };
  async function keepVariants(name, show) {
    for (const variant of VARIANTS) {
      const page = await openConfig(session, variant);
      // Tall enough for the whole form: the page scrolls inside its card.
      await page.setViewportSize({ width: 400, height: 2000 });
      await show(page);
      await settled(page);
      await page.mouse.move(0, 0);
      await page.screenshot({ path: join(screenshotFolder, `config-${name}-${variant.name}.png`) });
      await page.close();
    }
  }

  before(async () => {
    mkdirSync(screenshotFolder, { recursive: true });
    session = await startSession(sessionArguments());
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
  });

  it("creates a missing config.toml from the basic form, then saves over it keeping the last version as .bak", async () => {
    rmSync(morvaHome(session), { recursive: true, force: true });
    const page = await openConfig(session);
    await page.getByText("config.toml will be created on save").waitFor();
    const model = page.getByLabel("Model", { exact: true });
    assert.equal(await model.inputValue(), "vqz-5.6-sol");

    // The recommended card fills in its provider and base URL and turns active.
    const card = page.getByRole("button", { name: "ILVO ilvo https://api.ilvo.qx/v1 Recommended provider" });
    await card.click();
    assert.equal(await card.getAttribute("aria-pressed"), "true");
    assert.equal(await page.getByLabel("Provider key").inputValue(), "ilvo");
    assert.equal(await page.getByLabel("Base URL", { exact: true }).inputValue(), "https://api.ilvo.qx/v1");
    await page.getByLabel("Reasoning effort").selectOption("high");

    // The danger note stands only below the one combination.
    const danger = page.getByText(/^This combination lets Morva access all system files/);
    await page.getByLabel("Approval policy").selectOption("never");
    await page.getByLabel("Sandbox mode").selectOption("danger-full-access");
    await danger.waitFor();
    await page.getByLabel("Approval policy").selectOption("on-request");
    await danger.waitFor({ state: "detached" });

    // Enter while an input method composes commits the composition, never
    // the form: the folder opened after it is the next command sent.
    const before = page.commands().length;
    await model.dispatchEvent("keydown", { key: "Enter", isComposing: true, bubbles: true });
    await page.getByRole("button", { name: "Open folder" }).click();
    await until(() => page.commands().includes("open_morva_home"), "the folder opened");
    assert.deepEqual(page.commands().slice(before), ["open_morva_home"]);
    const desktop = (await session.must({ cmd: "window" })).desktop;
    assert.ok(desktop.some((request) => request.includes(morvaHome(session))), JSON.stringify(desktop));
    assert.equal(readIfThere(file()), null);

    await model.press("Enter");
    await succeeded(page, SAVED);
    const first = readIfThere(file());
    assert.match(first, /^model = "vqz-5\.6-sol"$/m);
    assert.match(first, /^model_provider = "ilvo"$/m);
    assert.match(first, /^model_reasoning_effort = "high"$/m);
    assert.match(first, /^approval_policy = "on-request"$/m);
    assert.equal(readIfThere(backup()), null);
    await page.getByText("No backup is available yet").waitFor();

    await model.fill("vqz-6");
    await page.getByRole("button", { name: "Save basic configuration" }).click();
    await page.getByText("Previous version can be restored").waitFor();
    assert.match(readIfThere(file()), /^model = "vqz-6"$/m);
    assert.equal(readIfThere(backup()), first);
    await page.close();

    await keepVariants("basic", async () => {});
  });

  it("points a file that does not parse to the advanced tab, where it is shown masked, repaired, saved and restored", async () => {
    const broken = 'model = "vqz-5"\napi_key = "sk-hidden-123"\n[[broken\n';
    write(broken);
    const page = await openConfig(session);
    const invalid = page.getByRole("button", { name: "The current TOML is invalid. Repair it in Advanced." });
    await invalid.waitFor();
    assert.equal(await page.getByRole("button", { name: "Save basic configuration" }).isDisabled(), true);
    await tab(page, "MCP (0)").click();
    assert.equal(await page.getByRole("button", { name: "Add MCP" }).isDisabled(), true);

    await invalid.click();
    assert.equal(await tab(page, "Advanced").getAttribute("aria-checked"), "true");
    const editor = page.getByRole("textbox", { name: "config.toml" });
    const shown = page.getByRole("switch", { name: "Show sensitive values" });
    const saveRaw = page.getByRole("button", { name: "Save raw configuration" });
    await page.getByText(/^Sensitive values are masked/).waitFor();
    assert.equal(await editor.getAttribute("readonly"), "");
    const masked = await editor.inputValue();
    assert.doesNotMatch(masked, /sk-hidden/);
    assert.match(masked, /^api_key = "\*{8}"$/m);
    assert.equal(await saveRaw.isDisabled(), true);

    // Shown, edited, masked again: still no raw save.
    await shown.click();
    assert.equal(await editor.inputValue(), broken);
    assert.equal(await editor.getAttribute("readonly"), null);
    await editor.fill('model = "vqz-5"\napi_key = "sk-hidden-123"\nbad = \n');
    await page.getByText("Raw configuration has unsaved changes").waitFor();
    assert.equal(await saveRaw.isDisabled(), false);
    await shown.click();
    assert.equal(await editor.inputValue(), masked);
    assert.equal(await saveRaw.isDisabled(), true);
    await shown.click();

    // Validation answers without saving: the parser's own error, then valid.
    await page.getByRole("button", { name: "Validate TOML" }).click();
    await banner(page, "err").filter({ hasText: "TOML 格式错误" }).waitFor();
    const repaired = 'model = "vqz-7"\napi_key = "sk-hidden-123"\n';
    await editor.fill(repaired);
    await page.getByRole("button", { name: "Validate TOML" }).click();
    await succeeded(page, "TOML is valid");
    assert.equal(readIfThere(file()), broken);

    await saveRaw.click();
    await succeeded(page, SAVED);
    assert.equal(readIfThere(file()), repaired);
    assert.equal(readIfThere(backup()), broken);
    await invalid.waitFor({ state: "detached" });
    assert.equal(await saveRaw.isDisabled(), true);

    // A previous version that does not parse is not restored: the back
    // end says why and nothing changes.
    const restore = page.getByRole("button", { name: "Restore previous version" });
    await restore.click();
    await banner(page, "err").filter({ hasText: "TOML 格式错误" }).waitFor();
    assert.equal(readIfThere(file()), repaired);
    assert.equal(await editor.inputValue(), repaired);

    // One that does comes back, into the editor as well.
    await editor.fill('model = "vqz-8"\n');
    await saveRaw.click();
    await succeeded(page, SAVED);
    await restore.click();
    await succeeded(page, SAVED);
    assert.equal(readIfThere(file()), repaired);
    assert.equal(await editor.inputValue(), repaired);
    await page.close();

    await keepVariants("raw-masked", async (page) => {
      await tab(page, "Advanced").click();
      await page.getByRole("textbox", { name: "config.toml" }).waitFor();
    });
  });

  it("adds, edits, renames, switches and deletes MCP servers, keeping the values it does not show", async () => {
    write('model = "vqz-5"\n\n[mcp_servers.files]\ncommand = "npx"\nargs = ["-y", "files"]\n\n[mcp_servers.files.env]\nTOKEN = "t-456"\n');
    const page = await openConfig(session);
    await tab(page, "MCP (1)").click();
    const row = page.locator(".config-mcp-item", { hasText: "files" });
    await row.getByText("Contains sensitive fields").waitFor();
    assert.equal(await row.locator(".config-mcp-summary").innerText(), "npx -y files");

    // Renamed and moved to http: the command goes, the environment stays.
    await row.locator(".config-mcp-open").click();
    await page.getByRole("heading", { name: "Edit MCP" }).waitFor();
    await page.getByText("Hidden environment, header, and extension fields will be preserved").waitFor();
    assert.equal(await page.getByLabel("Arguments (one per line)").inputValue(), "-y\nfiles");
    await page.getByLabel("Name").fill("docs");
    await page.getByRole("radiogroup", { name: "Transport" }).getByRole("radio", { name: "HTTP" }).click();
    await page.getByLabel("Service URL").fill("  https://docs.example/mcp ");
    await page.getByRole("button", { name: "Save MCP" }).click();
    await succeeded(page, SAVED);
    let text = readIfThere(file());
    assert.doesNotMatch(text, /mcp_servers\.files/);
    assert.match(text, /\[mcp_servers\.docs\][^[]*url = "https:\/\/docs\.example\/mcp"/);
    assert.doesNotMatch(text, /command = "npx"/);
    assert.match(text, /\[mcp_servers\.docs\.env\]\nTOKEN = "t-456"/);

    // A new server over stdio: blank argument lines are dropped.
    await page.getByRole("button", { name: "Add MCP" }).click();
    await page.getByRole("heading", { name: "New MCP" }).waitFor();
    assert.equal(await page.getByRole("button", { name: "Save MCP" }).isDisabled(), true);
    await page.getByLabel("Name").fill("web");
    await page.getByLabel("Command").fill("uvx");
    await page.getByLabel("Arguments (one per line)").fill("serve\n\n  --port 9 \n");
    await page.getByLabel("Name").press("Enter");
    await succeeded(page, SAVED);
    assert.match(readIfThere(file()), /\[mcp_servers\.web\]\n[^[]*command = "uvx"\nargs = \["serve", "--port 9"\]/);
    await tab(page, "MCP (2)").waitFor();

    // Back to stdio: the URL goes.
    await page.locator(".config-mcp-item", { hasText: "docs" }).locator(".config-mcp-open").click();
    await page.getByRole("radiogroup", { name: "Transport" }).getByRole("radio", { name: "stdio" }).click();
    await page.getByLabel("Command").fill("node");
    await page.getByRole("button", { name: "Save MCP" }).click();
    await succeeded(page, SAVED);
    text = readIfThere(file());
    assert.doesNotMatch(text, /docs\.example/);
    assert.match(text, /\[mcp_servers\.docs\][^[]*command = "node"/);
    assert.match(text, /TOKEN = "t-456"/);

    // The list's switch saves the server as it stands, switched off.
    await page.getByRole("switch", { name: "Enabled web" }).click();
    await succeeded(page, SAVED);
    assert.match(readIfThere(file()), /\[mcp_servers\.web\][^[]*enabled = false/);

    // The delete confirmation takes the focus, keeps it and gives it back.
    const remove = page.getByRole("button", { name: "Delete web" });
    await remove.click();
    const confirm = page.getByRole("alertdialog", { name: "Delete web?" });
    await confirm.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focused(), "Cancel");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "Cancel");
    await page.keyboard.press("Escape");
    await confirm.waitFor({ state: "detached" });
    assert.equal(await remove.evaluate((element) => element === document.activeElement), true);
    await remove.click();
    await confirm.getByRole("button", { name: "Delete" }).click();
    await succeeded(page, SAVED);
    assert.doesNotMatch(readIfThere(file()), /mcp_servers\.web/);
    await until(() => page.evaluate(() => document.activeElement?.textContent === "Add MCP"), "focus on Add MCP");
    await tab(page, "MCP (1)").waitFor();
    await page.close();

    await keepVariants("mcp-editor", async (page) => {
      await tab(page, "MCP (1)").click();
      await page.locator(".config-mcp-open").first().click();
      await page.locator(".config-fieldset").waitFor();
    });
  });
});
