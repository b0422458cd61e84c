// The configuration editor in jsdom over a stand-in bridge: the table's
// language in the page, the back end's texts shown as text, and a refused
// command that leaves the open editor and what was typed as they were.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { MorvaConfigView } from "../../../src/api/records/config";
import { I18nProvider, type Lang } from "../../../src/i18n";
import { ThemeProvider } from "../../../src/ui/appearance";
import { ConfigView } from "../../../src/views/config/ConfigView";
import { installBridge, matchMediaWith, Refusal, removeBridge, type Answer } from "../../fakeBridge";

const VIEW: MorvaConfigView = {
  path: "C:\\Users\\me\\.morva\\config.toml",
  authPath: "C:\\Users\\me\\.morva\\auth.json",
  exists: true,
  raw: 'model = "m"\n',
  redactedRaw: 'model = "m"\n',
  parseError: null,
  model: "m",
  provider: "",
  baseUrl: "",
  reasoningEffort: "",
  personality: "",
  approvalPolicy: "",
  sandboxMode: "",
  disableResponseStorage: false,
  goalMode: false,
  providers: [],
  mcpServers: [],
  backupAvailable: false,
  apiKeyConfigured: false,
  authError: null,
  morvaRunning: false,
  imageGenerationCompatibility: false,
  imageGenerationApiKeyConfigured: false,
  imageGenerationModel: "vqz-image-2",
  imageGenerationBaseUrl: "",
};

beforeEach(() => {
  localStorage.clear();
  matchMediaWith(["(prefers-reduced-motion: reduce)"]);
});
afterEach(() => {
  cleanup();
  removeBridge();
});

function show(answers: Record<string, Answer>, lang: Lang = "en") {
  installBridge(answers);
  render(
    <I18nProvider initial={lang}>
      <ThemeProvider>
        <ConfigView navigate={() => {}} />
      </ThemeProvider>
    </I18nProvider>,
  );
}

describe("the configuration editor", () => {
  it.each([
    ["zh-TW", "保存基础配置", "zh-CN"],
    ["zh-CN", "保存基础配置", "zh-CN"],
    ["ja", "Save basic configuration", "en"],
    ["ar", "Save basic configuration", "en"],
  ] as const)("speaks its table's language in %s", async (lang, save, bodyLang) => {
    show({ morva_config_get: VIEW }, lang);
    await screen.findByRole("button", { name: save });
    expect(document.querySelector(".config-page")?.getAttribute("lang")).toBe(bodyLang);
  });

  it("shows a back end's failure as text, never as markup", async () => {
    const message = '<img src="x" onerror="window.__hit = 1"><b>bold</b>';
    show({ morva_config_get: new Refusal({ code: "internal_error", message }) });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(message));
    expect(document.querySelector(".config-page img, .config-page b")).toBeNull();
  });

  it("keeps the open MCP editor and what was typed when its save is refused", async () => {
    show({
      morva_config_get: VIEW,
      morva_config_upsert_mcp: new Refusal({ code: "operation_busy", message: "有正在进行的安装或更新，请稍后再保存配置" }),
    });
    fireEvent.click(await screen.findByRole("radio", { name: "MCP (0)" }));
    fireEvent.click(screen.getByRole("button", { name: "Add MCP" }));
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "docs" } });
    fireEvent.change(screen.getByLabelText("Command"), { target: { value: "npx" } });
    fireEvent.click(screen.getByRole("button", { name: "Save MCP" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("有正在进行的安装或更新，请稍后再保存配置"));
    expect(screen.getByRole("heading", { name: "New MCP" })).toBeTruthy();
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("docs");
    expect((screen.getByLabelText("Command") as HTMLInputElement).value).toBe("npx");
    expect((screen.getByRole("button", { name: "Save MCP" }) as HTMLButtonElement).disabled).toBe(false);
  });
});
