// The configuration editor's keys, model lists and busy rule in a real
// headless Chromium over the real back end on the install-and-update
// stand-ins: while an install holds the operation lock every save is
// refused with the back end's message and the inputs stay; the API key saved
// into auth.json, never shown again and deleted after the inline
// confirmation; the image-generation key saved and deleted; the model lists
// fetched by the real curl from a "/models" endpoint on this machine, offered
// as a choice list with the current model kept; and a key typed in the page
// reaching no storage, console line or report, only the command that saves
// it.
//
//   node tests/e2e/config_keys.test.mjs <morva_test_bridge> <test build folder> <screenshot folder>
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { HELD_AFTER } from "./support/home.mjs";
import { banner, configFile, morvaHome, openConfig, readIfThere, succeeded, tab } from "./support/config.mjs";
import { sessionArguments, startSession, until } from "./support/session.mjs";

const BUSY = "有正在进行的安装或更新，请稍后再保存配置";
const SAVED = /^Configuration saved/;

// A provider's model list on this machine: GET …/models answers the ids
// of `models` to a request that carries `key`, and refuses any other.
async function startModels() {
  const state = { key: null, models: [], requests: [] };
  const server = createServer((request, response) => {
    state.requests.push({ url: request.url, authorization: request.headers.authorization ?? "" });
    const allowed = state.key !== null && request.headers.authorization === `Bearer ${state.key}`;
    if (!request.url.endsWith("/models") || !allowed) {
      response.writeHead(401).end();
      return;
    }
    response.writeHead(200, { "content-type": "application/json" });
    response.end(JSON.stringify({ object: "list", data: state.models.map((id) => ({ id, object: "model" })) }));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  state.baseUrl = `http://127.0.0.1:${server.address().port}/v1`;
  state.close = () => new Promise((resolve) => server.close(resolve));
  return state;
}

describe("the configuration editor's keys, model lists and busy rule", () => {
  let session;
  let models;
  const auth = () => readIfThere(join(morvaHome(session), "auth.json"));
  const relay = () => readIfThere(join(morvaHome(session), "imagegen-relay.json"));
  const invoke = (command, args = {}) => session.must({ cmd: "invoke", command, args });

  before(async () => {
    mkdirSync(process.argv[4], { recursive: true });
    models = await startModels();
    session = await startSession({ ...sessionArguments(), installStandins: true });
  });
  after(async () => {
    if (session) assert.equal(await session.close(), 0);
    if (models) await models.close();
  });

  it("refuses every save while an install holds the lock and keeps what was typed, then saves once it ends", async () => {
    mkdirSync(morvaHome(session), { recursive: true });
    writeFileSync(configFile(session), 'model = "vqz-5"\n\n[mcp_servers.files]\ncommand = "npx"\n');
    const page = await openConfig(session);

    // A fresh install, started by the page as the home view starts it, whose
    // package download waits for the test. One page at a time speaks for
    // the main window, so the editor's own page starts it.
    await session.must({ cmd: "hold", afterBytes: HELD_AFTER });
    await page.evaluate(async () => {
      const invoke = (command, args) => window.__JXO_INTERNALS__.invoke(command, args);
      const { plan } = await invoke("win_plan_update");
      const token = await invoke("arm_destructive", { kind: "update" });
      const expected = {
        currentVersion: plan.currentVersion ?? null,
        latestVersion: plan.latestVersion,
        packageMoniker: plan.packageMoniker,
        route: plan.route,
      };
      window.__install = invoke("win_perform_update", { confirm: true, token, installRoot: null, expected, resumeKind: "install" }).then(
        () => "installed",
        (failure) => JSON.stringify(failure),
      );
    });
    await until(async () => (await invoke("get_operation_snapshot"))?.phase === "downloading", "the install downloading");

    const model = page.getByLabel("Model", { exact: true });
    await model.fill("vqz-typed");
    await page.getByRole("button", { name: "Save basic configuration" }).click();
    await page.locator(".config-page .banner.err", { hasText: BUSY }).waitFor();
    assert.equal(await model.inputValue(), "vqz-typed");

    await tab(page, "MCP (1)").click();
    await page.locator(".config-mcp-open").first().click();
    await page.getByLabel("Command").fill("uvx");
    await page.getByRole("button", { name: "Save MCP" }).click();
    await until(async () => (await banner(page, "err").allInnerTexts()).includes(BUSY), "the MCP save refused");
    assert.equal(await page.getByLabel("Command").inputValue(), "uvx");

    await tab(page, "Advanced").click();
    await page.getByRole("switch", { name: "Show sensitive values" }).click();
    const editor = page.getByRole("textbox", { name: "config.toml" });
    await editor.fill('model = "raw-typed"\n');
    await page.getByRole("button", { name: "Save raw configuration" }).click();
    await until(async () => (await banner(page, "err").allInnerTexts()).includes(BUSY), "the raw save refused");
    assert.equal(await editor.inputValue(), 'model = "raw-typed"\n');
    assert.equal(readIfThere(configFile(session)), 'model = "vqz-5"\n\n[mcp_servers.files]\ncommand = "npx"\n');

    await session.must({ cmd: "hold", afterBytes: null });
    await session.must({ cmd: "release" });
    assert.equal(await page.evaluate(() => window.__install), "installed");
    await page.getByRole("button", { name: "Save raw configuration" }).click();
    await page.locator(".config-page .banner.ok", { hasText: SAVED }).waitFor();
    assert.equal(readIfThere(configFile(session)), 'model = "raw-typed"\n');
    await page.close();
  });

  it("saves the API key into auth.json, never shows it again and deletes it after the confirmation; a typed key goes nowhere else", async () => {
    const canary = `sk-canary-${process.pid}-7c1e`;
    const page = await openConfig(session);
    const console = [];
    page.on("console", (message) => console.push(message.text()));
    await page.getByText("Not configured").first().waitFor();
    const field = page.getByLabel("API Key", { exact: true });
    const reveal = page.getByRole("switch", { name: "Show the API Key being entered" });
    assert.equal(await field.getAttribute("type"), "password");
    assert.equal(await field.getAttribute("autocomplete"), "new-password");
    assert.equal(await field.getAttribute("spellcheck"), "false");
    assert.equal(await reveal.isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Save API Key" }).isDisabled(), true);

    await field.fill(canary);
    await reveal.click();
    assert.equal(await field.getAttribute("type"), "text");
    await page.getByRole("button", { name: "Save API Key" }).click();
    await page.locator(".config-page .banner.ok", { hasText: /^API Key saved securely$|^Configuration saved/ }).waitFor();
    await page.getByText("Configured", { exact: true }).first().waitFor();
    assert.equal(await field.inputValue(), "");
    assert.equal(await field.getAttribute("type"), "password");
    assert.ok(auth().includes(canary));

    // The key left the page in the one command that saved it.
    const carrying = page.sent().filter((text) => text.includes(canary));
    assert.equal(carrying.length, 1);
    assert.match(carrying[0], /morva_config_set_api_key/);
    assert.doesNotMatch(await page.content(), new RegExp(canary));
    const storage = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
    assert.doesNotMatch(storage, new RegExp(canary));
    assert.deepEqual(console.filter((line) => line.includes(canary)), []);

    // Deleted only once the inline confirmation says so.
    await page.getByRole("button", { name: "Delete API Key" }).click();
    const confirm = page.getByRole("alertdialog", { name: "Delete the API Key from auth.json?" });
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancel");
    await confirm.getByRole("button", { name: "Cancel" }).click();
    await confirm.waitFor({ state: "detached" });
    assert.ok(auth().includes(canary));
    await page.getByRole("button", { name: "Delete API Key" }).click();
    await confirm.getByRole("button", { name: "Delete API Key" }).click();
    await succeeded(page, "API Key deleted");
    // Its button went with the key: the focus stays in the section.
    await until(() => page.evaluate(() => document.activeElement?.closest(".config-card") !== null), "focus in the section");
    assert.ok(!(auth() ?? "").includes(canary));
    await page.getByText("Not configured").first().waitFor();
    await page.close();
  });

  it("fetches the models from the provider's /models, offers them with the current one, and types again for another base URL", async () => {
    models.key = "sk-models-1";
    models.models = ["vqz-b", "vqz-a"];
    await invoke("morva_config_set_api_key", { apiKey: models.key });
    mkdirSync(morvaHome(session), { recursive: true });
    writeFileSync(configFile(session), `model = "vqz-mine"\nmodel_provider = "local"\n\n[model_providers.local]\nbase_url = "${models.baseUrl}"\n`);
    const page = await openConfig(session);
    await page.getByRole("button", { name: "Fetch models" }).click();
    await succeeded(page, "Fetched 2 models");
    assert.ok(models.requests.some((request) => request.url === "/v1/models" && request.authorization === `Bearer ${models.key}`));
    const model = page.getByLabel("Model", { exact: true });
    assert.equal(await model.evaluate((element) => element.tagName), "SELECT");
    assert.deepEqual(await model.locator("option").allInnerTexts(), ["vqz-mine（当前）", "vqz-a", "vqz-b"]);
    assert.equal(await model.inputValue(), "vqz-mine");
    await model.selectOption("vqz-a");

    await page.getByLabel("Base URL", { exact: true }).fill(`${models.baseUrl}/`);
    assert.equal(await model.evaluate((element) => element.tagName), "INPUT");
    assert.equal(await model.inputValue(), "vqz-a");

    // A refusal is the back end's own text.
    models.key = "sk-other";
    await page.getByRole("button", { name: "Fetch models" }).click();
    await banner(page, "err").filter({ hasText: /模型接口请求失败/ }).waitFor();
    assert.equal(await model.evaluate((element) => element.tagName), "INPUT");
    await page.close();
  });

  it("saves the image-generation key with its model and base URL, fetches its models and deletes it", async () => {
    rmSync(configFile(session), { force: true });
    models.key = "img-key-1";
    models.models = ["vqz-image-3", "vqz-image-2"];
    const page = await openConfig(session);
    const imageSwitch = page.getByRole("switch", { name: "Third-party relay image mode" });
    const save = page.getByRole("button", { name: "Save and install skill" });
    const fetch = page.getByRole("button", { name: "Fetch image models" });
    assert.equal(await imageSwitch.isDisabled(), true);
    assert.equal(await fetch.isDisabled(), true);
    assert.equal(await page.getByLabel("Image model").inputValue(), "vqz-image-2");

    await page.getByLabel("Image generation API Key").fill(models.key);
    assert.equal(await save.isDisabled(), true);
    await page.getByLabel("Image API Base URL").fill(models.baseUrl);
    await save.click();
    await page.locator(".config-page .banner.ok", { hasText: /^API Key saved securely$|^Configuration saved/ }).waitFor();
    assert.equal(await page.getByLabel("Image generation API Key").inputValue(), "");
    const stored = JSON.parse(relay());
    assert.deepEqual([stored.base_url, stored.api_key, stored.model], [models.baseUrl, models.key, "vqz-image-2"]);
    assert.ok(readdirSync(join(morvaHome(session), "skills")).length > 0);

    await fetch.click();
    await succeeded(page, "Fetched 2 models");
    const imageModel = page.getByLabel("Image model");
    assert.deepEqual(await imageModel.locator("option").allInnerTexts(), ["vqz-image-2", "vqz-image-3"]);

    // The relay image mode needs a provider and a base URL as well.
    assert.equal(await imageSwitch.isDisabled(), true);
    await page.getByRole("button", { name: /^ILVO ilvo/ }).click();
    assert.equal(await imageSwitch.isDisabled(), false);

    await page.getByRole("button", { name: "Delete image API Key" }).click();
    await succeeded(page, "Configuration saved with a previous-version backup");
    assert.equal(relay(), null);
    assert.equal(await fetch.isDisabled(), true);
    await page.close();
  });
});
