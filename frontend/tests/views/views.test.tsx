// The settings, about and uninstall views in jsdom over a stand-in bridge:
// what each view decides itself (the platform's options, the default
// install root, the optimistic autostart switch, the held update offer)
// and the uninstall view's outcome merging.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings } from "../../src/api/client";
import { I18nProvider } from "../../src/i18n";
import { ThemeProvider } from "../../src/ui/appearance";
import { AboutView } from "../../src/views/about/AboutView";
import { SettingsView } from "../../src/views/settings/SettingsView";
import { mergeRetryOutcome, retryButtons, type HeldOutcome } from "../../src/views/uninstall/uninstallOutcome";
import { UninstallView } from "../../src/views/uninstall/UninstallView";
import { installBridge, matchMediaWith, removeBridge, type Answer } from "../fakeBridge";

const WINDOWS_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36";
const LINUX_AGENT = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36";

beforeEach(() => {
  localStorage.clear();
  matchMediaWith(["(prefers-reduced-motion: reduce)"]);
});
afterEach(() => {
  cleanup();
  removeBridge();
  vi.restoreAllMocks();
});

function onPlatform(agent: string) {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
  vi.spyOn(navigator, "platform", "get").mockReturnValue(agent.includes("Windows") ? "Win32" : "Linux x86_64");
}

function show(view: React.ReactNode) {
  render(
    <I18nProvider initial="en">
      <ThemeProvider>{view}</ThemeProvider>
    </I18nProvider>,
  );
}

function settingsAnswers(extra: Record<string, Answer> = {}): Record<string, Answer> {
  return {
    get_settings: defaultSettings(),
    set_settings: (args: Record<string, unknown> | undefined) => args?.settings,
    get_autostart: false,
    set_autostart: null,
    get_config_health: {
      settingsStatus: "ok",
      provenanceStatus: "ok",
      unknownSource: null,
      detail: null,
      settingsBackupAvailable: false,
      provenanceBackupAvailable: false,
    },
    win_default_install_root: "C:\\Users\\me\\AppData\\Local\\Programs\\Morva",
    ...extra,
  };
}

const sourceNames = () =>
  within(screen.getByRole("radiogroup", { name: "Update source" }))
    .getAllByRole("radio")
    .map((radio) => radio.querySelector(".rtitle")?.textContent);

describe("the settings view", () => {
  it.each([
    [WINDOWS_AGENT, ["Automatic", "Mirror", "Custom"]],
    [LINUX_AGENT, ["Automatic", "Mirror", "Official", "Custom"]],
  ])("lists the update sources of the platform (%s)", async (agent, names) => {
    onPlatform(agent);
    installBridge(settingsAnswers());
    show(<SettingsView navigate={() => {}} />);
    await waitFor(() => expect(document.querySelector(".settings-page")?.hasAttribute("inert")).toBe(false));
    expect(sourceNames()).toEqual(names);
  });

  it.each([
    ["the default itself", "C:\\Users\\me\\AppData\\Local\\Programs\\Morva", true],
    ["other letter case", "c:\\users\\ME\\appdata\\local\\programs\\morva", true],
    ["forward slashes and a trailing separator", "C:/Users/me/AppData/Local/Programs/Morva/", true],
    ["another folder", "D:\\Morva", false],
  ])("counts an install root of %s as the default: %s", async (_name, installRoot, isDefault) => {
    onPlatform(WINDOWS_AGENT);
    installBridge(settingsAnswers({ get_settings: { ...defaultSettings(), windowsInstallMode: "portable", installRoot } }));
    show(<SettingsView navigate={() => {}} />);
    const reset = await screen.findByRole("button", { name: "Reset to default" });
    await waitFor(() => expect(screen.getByText(isDefault ? "Default" : "Custom", { selector: ".tag" })).toBeTruthy());
    expect((reset as HTMLButtonElement).disabled).toBe(isDefault);
  });

  it("puts the launch-at-login switch back without a message when the change fails", async () => {
    onPlatform(WINDOWS_AGENT);
    let answer: (refused: boolean) => void = () => {};
    const bridge = installBridge(
      settingsAnswers({
        set_autostart: () =>
          new Promise((resolve, reject) => {
            answer = (refused) => (refused ? reject({ code: "internal", message: "autostart: denied" }) : resolve(null));
          }),
      }),
    );
    show(<SettingsView navigate={() => {}} />);
    const toggle = await screen.findByRole("switch", { name: "Launch at login" });
    await waitFor(() => expect(bridge.commands()).toContain("get_autostart"));
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await act(async () => answer(true));
    await waitFor(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.calls.filter((c) => c.command === "set_autostart").map((c) => c.args)).toEqual([{ enabled: true }]);
  });
});

describe("the about view", () => {
  function offers(versions: string[]) {
    let next = 0;
    return () => ({ version: versions[next++] ?? "9.9.9", currentVersion: "0.5.3", body: null });
  }

  it("drops the held offer before a new check", async () => {
    onPlatform(WINDOWS_AGENT);
    const bridge = installBridge({ manager_check_update: offers(["0.6.0", "0.6.1"]) });
    show(<AboutView navigate={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /Check for manager updates/ }));
    await screen.findByRole("dialog", { name: "Update to 0.6.0?" });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: /Check for manager updates/ }));
    await screen.findByRole("dialog", { name: "Update to 0.6.1?" });
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(bridge.commands()).toContain("manager_install_update"));
    expect(bridge.calls.find((c) => c.command === "manager_install_update")?.args).toEqual({
      expectedVersion: "0.6.1",
      expectedCurrentVersion: "0.5.3",
    });
  });

  it("keeps back and cancel disabled while installing, and drops the offer when the install fails", async () => {
    onPlatform(WINDOWS_AGENT);
    let refuse: () => void = () => {};
    installBridge({
      manager_check_update: offers(["0.6.0"]),
      manager_install_update: () =>
        new Promise((_resolve, reject) => {
          refuse = () => reject({ code: "stale_expectation", message: "manager update changed" });
        }),
    });
    show(<AboutView navigate={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /Check for manager updates/ }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Update" }));
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Installing…" })).toBeTruthy());
    expect((within(dialog).getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Back" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => refuse());
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("The installed state changed — re-checked; please confirm again.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Back" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("says so when the clipboard refuses the report it has read", async () => {
    onPlatform(WINDOWS_AGENT);
    const bridge = installBridge({
      get_diagnostics: {
        appVersion: "0.5.3",
        os: "windows",
        arch: "x86_64",
        locale: null,
        updateSource: "auto",
        customSourceHost: null,
        windowsInstallMode: "msix",
        installStatus: "none",
        configHealth: { settingsStatus: "ok", provenanceStatus: "ok", unknownSource: null, detail: null },
        logsDir: null,
        recentErrors: [],
        logTail: "",
        generatedAtUnix: 0,
      },
    });
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: () => Promise.reject(new DOMException("denied", "NotAllowedError")) },
    });
    show(<AboutView navigate={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: /Copy diagnostics/ }));
    await screen.findByText("Could not copy diagnostics.");
    expect(bridge.commands()).toContain("get_diagnostics");
  });
});

describe("the uninstall view", () => {
  const step = (state: string) => ({ state, detail: null });
  const partialOutcome = (recoveryActions: string[]) => ({
    primaryOk: true,
    appState: "absent",
    installClass: "none",
    path: "C:\\Morva",
    provenance: step(recoveryActions.includes("clear_provenance") ? "failed" : "ok"),
    cleanup: step(recoveryActions.some((a) => a === "purge_user_data" || a === "cleanup_metadata") ? "failed" : "ok"),
    warnings: [],
    recoveryActions,
  });

  it("never enables Uninstall after a failed probe, and probes again from Retry", async () => {
    onPlatform(WINDOWS_AGENT);
    let probes = 0;
    installBridge({
      win_status: () => {
        probes += 1;
        return probes === 1 ? Promise.reject({ code: "internal", message: "probe failed" }) : { status: "external", installed: null };
      },
    });
    show(<UninstallView navigate={() => {}} />);
    await screen.findByText(/Could not confirm install status/);
    const uninstall = screen.getByRole("button", { name: "Uninstall" }) as HTMLButtonElement;
    expect(uninstall.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await screen.findByText(/This is an external Morva/);
    expect(uninstall.disabled).toBe(true);
  });

  it("confirms a retried data purge and sends it with an uninstall token; other retries go without", async () => {
    onPlatform(WINDOWS_AGENT);
    let retries = 0;
    const bridge = installBridge({
      win_status: { status: "managed", installed: { version: "1.4.2.0" } },
      arm_destructive: (args: Record<string, unknown> | undefined) => `token-${args?.kind}`,
      win_uninstall: {
        success: true,
        message: "Portable Morva uninstall completed with cleanup warnings.",
        outcome: partialOutcome(["cleanup_metadata", "purge_user_data"]),
      },
      retry_ancillary: () => {
        retries += 1;
        return { outcome: partialOutcome([]), message: retries === 1 ? "cleanup done" : "purge done" };
      },
    });
    show(<UninstallView navigate={() => {}} />);
    const uninstall = await screen.findByRole("button", { name: "Uninstall" });
    await waitFor(() => expect((uninstall as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(uninstall);
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Continue" }));
    await screen.findByText("App removed, but some cleanup did not finish");
    expect(bridge.calls.find((c) => c.command === "win_uninstall")?.args).toEqual({
      confirm: true,
      token: "token-uninstall",
      purgeUserData: false,
    });
    const buttons = () => Array.from(document.querySelectorAll<HTMLElement>("[data-action]")).map((b) => b.dataset.action);
    expect(buttons()).toEqual(["cleanup_metadata", "purge_user_data"]);

    fireEvent.click(screen.getByRole("button", { name: /Retry cleanup only/ }));
    await waitFor(() => expect(buttons()).toEqual(["purge_user_data"]));
    screen.getByText("Some recovery steps are still incomplete. Retry only the remaining steps below.");
    expect(bridge.calls.filter((c) => c.command === "retry_ancillary")[0].args).toEqual({
      request: { actions: ["cleanup_metadata"], path: "C:\\Morva", purgeUserData: false },
      confirm: null,
      token: null,
    });

    fireEvent.click(screen.getByRole("button", { name: "Retry purging user data only" }));
    const dialog = await screen.findByRole("dialog", { name: "Erase all data?" });
    expect(bridge.calls.filter((c) => c.command === "retry_ancillary")).toHaveLength(1);
    fireEvent.click(within(dialog).getByRole("button", { name: "Retry purging user data only" }));
    await screen.findByText("The selected recovery step completed.");
    expect(bridge.calls.filter((c) => c.command === "retry_ancillary")[1].args).toEqual({
      request: { actions: ["purge_user_data"], path: "C:\\Morva", purgeUserData: true },
      confirm: true,
      token: "token-uninstall",
    });
    expect(buttons()).toEqual([]);
  });
});

describe("merging a retry into the held uninstall outcome", () => {
  const step = (state: string) => ({ state, detail: null });
  const outcome = (change: Partial<HeldOutcome>): HeldOutcome => ({
    primaryOk: true,
    path: null,
    provenance: step("ok"),
    cleanup: step("ok"),
    warnings: [],
    recoveryActions: [],
    ...change,
  });

  it.each([
    [
      "a provenance retry that worked keeps the cleanup step still open",
      outcome({ path: "C:\\M", cleanup: step("failed"), provenance: step("failed"), warnings: ["w1"], recoveryActions: ["cleanup_metadata", "clear_provenance"] }),
      ["clear_provenance"],
      outcome({ warnings: ["w1", "w2"] }),
      { path: "C:\\M", provenance: step("ok"), cleanup: step("failed"), warnings: ["w1", "w2"], recoveryActions: ["cleanup_metadata"] },
    ],
    [
      "an action failing again comes back once, after those the answer lists",
      outcome({ cleanup: step("failed"), recoveryActions: ["cleanup_metadata"] }),
      ["cleanup_metadata", "cleanup_metadata"],
      outcome({ path: "C:\\N", cleanup: step("failed"), recoveryActions: ["purge_user_data"] }),
      { path: "C:\\N", cleanup: step("failed"), recoveryActions: ["purge_user_data", "cleanup_metadata"] },
    ],
    [
      "the answer's path wins; the held one fills in",
      outcome({ path: "C:\\Old", recoveryActions: ["record_provenance"] }),
      ["record_provenance"],
      outcome({ path: null }),
      { path: "C:\\Old", recoveryActions: [] },
    ],
    [
      "a step whose action stays open keeps its held state",
      outcome({ provenance: step("failed"), cleanup: step("failed"), recoveryActions: ["record_provenance", "purge_user_data"] }),
      ["purge_user_data"],
      outcome({ provenance: step("ok"), cleanup: step("ok") }),
      { provenance: step("failed"), cleanup: step("ok"), recoveryActions: ["record_provenance"] },
    ],
  ])("%s", (_name, held, retried, answer, expected) => {
    expect(mergeRetryOutcome(held, retried, answer)).toMatchObject(expected);
  });

  it("offers the retry buttons in a fixed order, only for the open actions", () => {
    const open = ["record_provenance", "purge_user_data", "cleanup_metadata", "unknown_step"];
    expect(retryButtons({ recoveryActions: open }).map((b) => b.action)).toEqual([
      "cleanup_metadata",
      "purge_user_data",
      "record_provenance",
    ]);
    expect(retryButtons(null)).toEqual([]);
  });
});
