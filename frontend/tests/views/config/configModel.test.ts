// The configuration editor's rules apart from the page: what a running
// command leaves usable, when the raw text may be saved, the danger note,
// what the MCP editor sends, the image mode's switch, the model choices,
// what a view answered sets, and the table's language.
import { describe, expect, it } from "vitest";
import type { McpServerEntry, MorvaConfigView } from "../../../src/api/records/config";
import {
  controlDisabled,
  initialConfigState,
  isDangerous,
  mcpFormOf,
  mcpInputOf,
  mcpSummary,
  modelChoices,
  modelList,
  rawSavable,
  submitsOnEnter,
  takeOver,
  type ConfigControl,
  type ConfigState,
} from "../../../src/views/config/configModel";
import { CONFIG_TEXTS, configTableLanguage, configText } from "../../../src/views/config/configTexts";
import { LANGUAGES } from "../../../src/i18n/languages";

function view(change: Partial<MorvaConfigView> = {}): MorvaConfigView {
  return {
    path: "/home/u/.morva/config.toml",
    authPath: "/home/u/.morva/auth.json",
    exists: true,
    raw: 'model = "m"\napi_key = "sk-1"\n',
    redactedRaw: 'model = "m"\napi_key = "********"\n',
    parseError: null,
    model: "m",
    provider: "p",
    baseUrl: "https://p.example/v1",
    reasoningEffort: "",
    personality: "",
    approvalPolicy: "",
    sandboxMode: "",
    disableResponseStorage: false,
    goalMode: false,
    providers: [],
    mcpServers: [],
    backupAvailable: true,
    apiKeyConfigured: true,
    authError: null,
    morvaRunning: false,
    imageGenerationCompatibility: false,
    imageGenerationApiKeyConfigured: true,
    imageGenerationModel: "vqz-image-2",
    imageGenerationBaseUrl: "https://img.example/v1",
    ...change,
  };
}

const loaded = (change: Partial<ConfigState> = {}, viewChange: Partial<MorvaConfigView> = {}): ConfigState => ({
  ...takeOver(initialConfigState(), view(viewChange)),
  apiKey: "sk-typed",
  imageApiKey: "img-typed",
  mcpForm: mcpFormOf(null),
  ...change,
});

const CONTROLS: ConfigControl[] = [
  "tabs", "openFolder", "providerCard", "basicField", "fetchModels", "imageMode", "saveBasic", "apiKeyField",
  "revealKey", "saveApiKey", "deleteApiKey", "imageField", "fetchImageModels", "saveImageApiKey",
  "deleteImageApiKey", "addMcp", "mcpRow", "mcpEditorField", "mcpCancel", "saveMcp", "showSecrets", "rawEditor",
  "validate", "restore", "saveRaw", "confirmCancel", "confirmDelete",
];

describe("the busy rule", () => {
  const idle = loaded({ mcpForm: { ...mcpFormOf(null), name: "n" }, showSecrets: true, raw: "changed = 1\n" });

  it("leaves every control usable on an idle page whose drafts allow it", () => {
    expect(CONTROLS.filter((control) => controlDisabled(idle, control))).toEqual([]);
  });

  it.each(["load", "basic", "models", "mcp", "raw", "delete-api-key"] as const)(
    "keeps only the tabs, the folder, the secrets switch, the raw text and Cancel while %s runs",
    (busy) => {
      const usable = CONTROLS.filter((control) => !controlDisabled({ ...idle, busy }, control));
      expect(usable).toEqual(["tabs", "openFolder", "showSecrets", "rawEditor", "confirmCancel"]);
    },
  );
});

describe("the raw save", () => {
  const edited = 'model = "other"\n';
  it.each([
    ["masked, unchanged", false, null, false],
    ["masked, edited while shown", false, edited, false],
    ["shown, unchanged", true, null, false],
    ["shown, edited", true, edited, true],
  ])("is %s: %s", (_case, showSecrets, raw, savable) => {
    const state = loaded({ showSecrets, ...(raw === null ? {} : { raw }) });
    expect(rawSavable(state)).toBe(savable);
    expect(controlDisabled(state, "saveRaw")).toBe(!savable);
  });

  it("stays impossible after the secrets are shown, edited and masked again", () => {
    let state = loaded({ showSecrets: true });
    state = { ...state, raw: edited };
    expect(rawSavable(state)).toBe(true);
    state = { ...state, showSecrets: false };
    expect(rawSavable(state)).toBe(false);
    expect(controlDisabled(state, "saveRaw")).toBe(true);
  });
});

describe("the danger note", () => {
  it.each([
    ["never", "danger-full-access", true],
    ["on-request", "danger-full-access", false],
    ["never", "workspace-write", false],
    ["", "danger-full-access", false],
    ["never", "", false],
    ["untrusted", "read-only", false],
  ])("with approval %j and sandbox %j: %s", (approvalPolicy, sandboxMode, shown) => {
    expect(isDangerous({ approvalPolicy, sandboxMode })).toBe(shown);
  });
});

describe("the MCP editor", () => {
  const server: McpServerEntry = {
    name: "files",
    enabled: false,
    transport: "stdio",
    command: "npx",
    args: ["-y", "files"],
    url: null,
    hasSensitiveValues: true,
  };

  it("opens a server with its values and a new one enabled over stdio", () => {
    expect(mcpFormOf(server)).toEqual({
      originalName: "files",
      name: "files",
      enabled: false,
      transport: "stdio",
      command: "npx",
      args: ["-y", "files"],
      argsText: "-y\nfiles",
      url: "",
    });
    expect(mcpFormOf(null)).toMatchObject({ originalName: null, name: "", enabled: true, transport: "stdio" });
  });

  it.each([
    [
      "stdio: trimmed, blank argument lines dropped, the URL cleared",
      { transport: "stdio", name: "  docs ", command: " npx ", argsText: " -y \n\n  docs\r\n   \n", url: "https://x.example" },
      { name: "docs", transport: "stdio", command: "npx", args: ["-y", "docs"], url: null },
    ],
    [
      "stdio without a command",
      { transport: "stdio", command: "   ", argsText: "" },
      { command: null, args: [], url: null },
    ],
    [
      "http: the command and arguments cleared",
      { transport: "http", command: "npx", argsText: "-y", url: "  https://mcp.example/mcp " },
      { transport: "http", command: null, args: [], url: "https://mcp.example/mcp" },
    ],
    ["http without a URL", { transport: "http", url: " " }, { command: null, args: [], url: null }],
  ] as const)("sends %s", (_case, change, expected) => {
    const input = mcpInputOf({ ...mcpFormOf(server), ...change });
    expect(input).toMatchObject({ originalName: "files", enabled: false, ...expected });
  });

  it.each([
    [{ ...server }, "npx -y files"],
    [{ ...server, command: null, args: ["", "run"] }, "run"],
    [{ ...server, transport: "http", url: "https://m.example/mcp" }, "https://m.example/mcp"],
    [{ ...server, transport: "http", url: null }, ""],
  ])("summarises %j as %j", (entry, summary) => {
    expect(mcpSummary(entry as McpServerEntry)).toBe(summary);
  });

  it("refuses a save while the trimmed name is empty", () => {
    expect(controlDisabled(loaded({ mcpForm: { ...mcpFormOf(null), name: "  " } }), "saveMcp")).toBe(true);
    expect(controlDisabled(loaded({ mcpForm: { ...mcpFormOf(null), name: "a" } }), "saveMcp")).toBe(false);
  });
});

describe("the image mode's switch", () => {
  it.each([
    ["provider, base URL and an image key", {}, {}, false],
    ["no provider", { provider: " " }, {}, true],
    ["no base URL", { baseUrl: "" }, {}, true],
    ["no image key", {}, { imageGenerationApiKeyConfigured: false }, true],
  ])("with %s: disabled %s", (_case, basic, viewChange, disabled) => {
    const state = loaded({}, viewChange);
    expect(controlDisabled({ ...state, basic: { ...state.basic, ...basic } }, "imageMode")).toBe(disabled);
  });
});

describe("the model's choices", () => {
  it("lists the fetched models only for the base URL they were fetched for", () => {
    const state = loaded({ models: ["a", "b"], modelsFor: "https://p.example/v1" });
    expect(modelList(state)).toEqual(["a", "b"]);
    expect(modelList({ ...state, basic: { ...state.basic, baseUrl: "https://q.example/v1" } })).toBeNull();
    expect(modelList({ ...state, models: [] })).toBeNull();
  });

  it.each([
    [["a", "b"], "m", ["m（当前）", "a", "b"]],
    [["a", "m"], "m", ["a", "m"]],
    [["a"], "", ["a"]],
  ])("of %j with the current %j", (models, current, labels) => {
    expect(modelChoices(models, current).map((entry) => entry.label)).toEqual(labels);
    expect(modelChoices(models, current).map((entry) => entry.value)).toContain(models[0]);
  });
});

describe("taking over a view", () => {
  it("sets the forms from it and keeps typed keys, fetched lists and the tab", () => {
    const before = loaded({ tab: "advanced", models: ["x"], modelsFor: "u", imageModels: ["i"], mcpDelete: "a", apiKeyDelete: true });
    const after = takeOver(before, view({ model: "", imageGenerationModel: null, imageGenerationBaseUrl: null }));
    expect(after.basic.model).toBe("vqz-5.6-sol");
    expect(after.basic.imageGenerationCompatibility).toBe(false);
    expect([after.imageModel, after.imageBaseUrl]).toEqual(["vqz-image-2", ""]);
    expect([after.mcpForm, after.mcpDelete, after.apiKeyDelete]).toEqual([null, null, false]);
    expect([after.apiKey, after.imageApiKey, after.tab, after.models, after.imageModels]).toEqual([
      "sk-typed",
      "img-typed",
      "advanced",
      ["x"],
      ["i"],
    ]);
  });
});

describe("Enter in a field", () => {
  it.each([
    [{ key: "Enter" }, true],
    [{ key: "Enter", isComposing: true }, false],
    [{ key: "Enter", keyCode: 229 }, false],
    [{ key: "a" }, false],
  ])("%j submits: %s", (event, submits) => {
    expect(submitsOnEnter(event)).toBe(submits);
  });
});

describe("the table's language", () => {
  it.each(LANGUAGES.map((language) => language.code))("for %s", (code) => {
    const chinese = code === "zh-CN" || code === "zh-TW";
    expect(configTableLanguage(code)).toBe(chinese ? "zh" : "en");
  });

  it("holds the same entries in both languages and fills counts and names as plain text", () => {
    expect(Object.keys(CONFIG_TEXTS.zh).sort()).toEqual(Object.keys(CONFIG_TEXTS.en).sort());
    expect(configText(CONFIG_TEXTS.zh)("modelsFetched", { count: 3 })).toBe("已获取 3 个模型");
    expect(configText(CONFIG_TEXTS.en)("deleteConfirm", { name: "<b>$&{count}</b>" })).toBe("Delete <b>$&{count}</b>?");
  });
});
