// The home view: its state table and the rules beside it, the recovery
// marker's storage, and the update and install flows of the Windows page
// over a stand-in bridge (failure routing, resume, marker), with the macOS
// page's own differences over the same stand-in.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings } from "../../../src/api/client";
import type { WinPerformResult, WinPlanDetail } from "../../../src/api/records/windows";
import { I18nProvider, translate } from "../../../src/i18n";
import {
  actionButtons,
  deriveHomeState,
  installIdentity,
  installsAgree,
  isSameSkip,
  periodicIntervalMs,
  resultLine,
  shownInstall,
  skipRecordForPlan,
  type StateInputs,
} from "../../../src/views/home/homeModel";
import { MacHomeView, macSkipRecord } from "../../../src/views/home/MacHomeView";
import { clearedMarker, MARKER_KEY, parseMarker, readMarker, writeMarker } from "../../../src/views/home/recoveryMarker";
import { WindowsHomeView } from "../../../src/views/home/WindowsHomeView";
import { installBridge, matchMediaWith, Refusal, removeBridge, type Answer, type FakeBridge } from "../../fakeBridge";

const t = (key: string, params?: Record<string, string>) => translate("en", key, params);

const flush = () =>
  act(async () => {
    for (let i = 0; i < 12; i++) await Promise.resolve();
  });

beforeEach(() => {
  matchMediaWith(["(prefers-reduced-motion: reduce)"]);
  sessionStorage.clear();
});
afterEach(() => {
  cleanup();
  removeBridge();
});

describe("the home state", () => {
  const base: StateInputs = {
    shown: { path: "C:\\Morva", version: "1.4.2" },
    statusAnswered: true,
    statusFailed: false,
    externalHere: false,
    busyKind: null,
    hasPlan: true,
    planFailed: false,
    skipped: false,
    updateAvailable: false,
  };
  const rows: [string, Partial<StateInputs>, string][] = [
    ["an install before any status answer", { statusAnswered: false }, "loading"],
    ["an agreed external install, even while planning", { externalHere: true, busyKind: "plan" }, "external"],
    ["an install while the first plan runs", { hasPlan: false, busyKind: "plan" }, "loading"],
    ["an install whose plan failed", { hasPlan: false, planFailed: true }, "error"],
    ["an install without a plan", { hasPlan: false }, "idle"],
    ["an install whose update was skipped", { skipped: true, updateAvailable: false }, "idle"],
    ["an install with an update", { updateAvailable: true }, "update"],
    ["an install that is current", {}, "uptodate"],
    ["nothing installed while planning", { shown: null, busyKind: "plan" }, "loading"],
    ["nothing installed before the status", { shown: null, statusAnswered: false }, "loading"],
    ["nothing installed and the status failed", { shown: null, statusFailed: true }, "error"],
    ["nothing installed and the plan failed", { shown: null, planFailed: true, hasPlan: false }, "error"],
    ["nothing installed", { shown: null }, "none"],
  ];
  it.each(rows)("%s", (_name, change, state) => expect(deriveHomeState({ ...base, ...change })).toBe(state));

  it("follows the plan's install, and agrees on paths that differ in case or a trailing backslash only", () => {
    const status = { installed: { path: "c:\\morva\\", version: "1.4.2" }, status: "external", running: false };
    const plan = { installed: { path: "C:/Morva", version: "1.4.2" }, plan: null };
    expect(installsAgree(shownInstall(plan, status), status)).toBe(true);
    const elsewhere = { installed: { path: "D:\\Other", version: "1.4.2" }, plan: null };
    expect(installsAgree(shownInstall(elsewhere, status), status)).toBe(false);
    expect(shownInstall({ installed: null }, status)).toBeNull();
    expect(shownInstall(null, status)).toBe(status.installed);
    expect(installIdentity({ path: "C:\\Morva\\", version: "1.4.2" })).toBe(installIdentity({ path: "c:/morva", version: "1.4.2" }));
    expect(installIdentity({ path: "C:\\Morva", version: "1.4.2" })).not.toBe(installIdentity({ path: "C:\\Morva", version: "1.5.0" }));
    expect(installIdentity({ path: "/Applications/Morva.app", build: 812 }, "macos")).toBe("812|/Applications/Morva.app");
    expect(installIdentity(null)).toBeNull();
  });

  it("skips by moniker, by version when the moniker is empty, and never an up-to-date plan", () => {
    const detail = (change: Partial<WinPlanDetail>): WinPlanDetail => ({
      upToDate: false,
      currentVersion: "1.4.2",
      latestVersion: "1.5.0.0",
      packageMoniker: "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t",
      downloadSize: 1,
      route: "msix-sideload",
      ...change,
    });
    expect(skipRecordForPlan(detail({}), 7)).toEqual({
      platform: "windows",
      target: "windows:Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t",
      version: "1.5.0.0",
      skippedAt: 7,
    });
    expect(skipRecordForPlan(detail({ packageMoniker: "" }), 7)?.target).toBe("windows:1.5.0.0");
    expect(skipRecordForPlan(detail({ upToDate: true }))).toBeNull();
    expect(skipRecordForPlan(detail({ packageMoniker: "", latestVersion: "" }))).toBeNull();
    expect(skipRecordForPlan(null)).toBeNull();
    const stored = skipRecordForPlan(detail({}), 1)!;
    expect(isSameSkip({ ...stored, version: "other", skippedAt: 99 }, skipRecordForPlan(detail({}), 2))).toBe(true);
    expect(isSameSkip(stored, skipRecordForPlan(detail({ packageMoniker: "Tavren.Morva_1.6.0.0_x64__m7r2kq0vx9h3t" })))).toBe(false);
    expect(isSameSkip(null, stored)).toBe(false);
    expect(macSkipRecord({ upToDate: false, currentBuild: 1, latestBuild: 812, latestShortVersion: "", downloadSize: 1 }, 3)).toEqual({
      platform: "macos",
      target: "macos:812",
      version: "build 812",
      skippedAt: 3,
    });
  });

  it("checks at most once a minute", () => {
    expect([30, 60, 900].map(periodicIntervalMs)).toEqual([60_000, 60_000, 900_000]);
  });

  it("offers the action row of each state", () => {
    const kinds = (...args: Parameters<typeof actionButtons>) => actionButtons(...args).map((b) => b.kind + ("primary" in b && b.primary ? "!" : ""));
    expect(kinds("update", true, false, true)).toEqual(["launch!", "checking"]);
    expect(kinds("update", false, true, true)).toEqual(["recheck!"]);
    expect(kinds("external", false, true, true)).toEqual(["adopt", "launch"]);
    expect(kinds("update", false, false, true)).toEqual(["recheck", "update"]);
    expect(kinds("idle", false, false, true)).toEqual(["launch!", "recheck"]);
    expect(kinds("uptodate", false, false, true)).toEqual(["launch!", "recheck"]);
    expect(kinds("none", false, false, false)).toEqual(["install"]);
    expect(kinds("error", false, false, true)).toEqual(["launch!", "recheck"]);
    expect(kinds("error", false, false, false)).toEqual(["recheck!"]);
    expect(kinds("loading", false, false, false)).toEqual([]);
  });

  it("titles a clean, a partial and a failed result", () => {
    const result = (change: Partial<WinPerformResult>): WinPerformResult => ({
      success: true,
      action: "msix-sideload",
      message: "Add-AppxPackage succeeded",
      stage: { upToDate: false },
      installed: null,
      fallbackAttempted: false,
      notes: ["a", ""],
      outcome: { primaryOk: true, provenance: { state: "ok" }, cleanup: { state: "ok" } },
      ...change,
    });
    const clean = resultLine(result({}), { from: "1.4.2", to: "1.5.0.0" });
    expect(clean).toMatchObject({ tone: "ok", detail: null, autoDismissMs: 6000, details: null });
    expect(clean.title).toEqual({ key: "success.flow", params: { from: "1.4.2", to: "1.5.0.0" } });
    expect(resultLine(result({}), null).title).toEqual({ key: "install.done.title" });
    const partial = resultLine(result({ outcome: { primaryOk: true, provenance: { state: "failed" } } }), null);
    expect(partial).toMatchObject({ tone: "ok", title: { key: "install.done.title" }, autoDismissMs: undefined, details: "Add-AppxPackage succeeded\na" });
    const failed = resultLine(result({ success: false, message: "Portable install failed", notes: ["x", "y"] }), null);
    expect(failed).toMatchObject({ tone: "err", title: { text: "Portable install failed" }, detail: "x · y", autoDismissMs: undefined });
    expect(resultLine(result({ fallbackAttempted: true }), null).autoDismissMs).toBeUndefined();
    expect(resultLine(result({ stage: { upToDate: true } }), null).title).toEqual({ text: "Add-AppxPackage succeeded" });
  });
});

describe("the recovery marker", () => {
  it("reads the JSON form and the bare texts, and nothing else", () => {
    const cases: [string | null, unknown][] = [
      ['{"state":"present","token":"t1"}', { state: "present", token: "t1" }],
      ['{"state":"unknown"}', { state: "unknown", token: null }],
      ["present", { state: "present", token: null }],
      ["unknown", { state: "unknown", token: null }],
      ['{"state":"gone","token":"t1"}', null],
      ['{"state":"present","token":3}', null],
      ["[1]", null],
      ["{", null],
      ["", null],
      [null, null],
    ];
    for (const [text, marker] of cases) expect(parseMarker(text), String(text)).toEqual(marker);
  });

  it("clears only the marker of the given token, in storage and in memory", () => {
    writeMarker({ state: "unknown", token: "t2" });
    expect(clearedMarker({ state: "unknown", token: "t1" }, "t1")).toEqual({ state: "unknown", token: "t2" });
    expect(readMarker()).toEqual({ state: "unknown", token: "t2" });
    expect(clearedMarker({ state: "present", token: "t3" }, "t2")).toEqual({ state: "present", token: "t3" });
    expect(sessionStorage.getItem(MARKER_KEY)).toBeNull();
    expect(clearedMarker({ state: "present", token: "t3" }, "t3")).toBeNull();
    writeMarker(null);
    expect(readMarker()).toBeNull();
  });
});

// A Windows machine with a managed 1.4.2 and release 1.5.0.0 published.
const INSTALLED = { path: "C:\\Users\\ana\\AppData\\Local\\Programs\\Morva", version: "1.4.2", arch: "x64", source: "portable" };
const PLAN = {
  release: { releasedAt: null },
  installed: INSTALLED,
  capabilities: { appInstaller: { state: "available" } },
  plan: {
    upToDate: false,
    currentVersion: "1.4.2",
    latestVersion: "1.5.0.0",
    packageMoniker: "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t",
    downloadSize: 1_500_000,
    route: "msix-sideload",
  },
};
const EXPECTED = { currentVersion: "1.4.2", latestVersion: "1.5.0.0", packageMoniker: "Tavren.Morva_1.5.0.0_x64__m7r2kq0vx9h3t", route: "msix-sideload" };
const RESULT = {
  success: true,
  action: "msix-sideload",
  message: "Add-AppxPackage succeeded",
  stage: { upToDate: false },
  installed: INSTALLED,
  fallbackAttempted: false,
  notes: [],
  outcome: { primaryOk: true, appState: "present", provenance: { state: "ok" }, cleanup: { state: "ok" }, recoveryActions: [] },
};

// The answer of a call the test settles later.
function later() {
  let settle!: (value: unknown) => void;
  let refuse!: (error: unknown) => void;
  const promise = new Promise((resolve, reject) => {
    settle = resolve;
    refuse = reject;
  });
  return { answer: () => promise, settle, refuse };
}

function windows(answers: Record<string, Answer>, status: unknown = { installed: INSTALLED, status: "managed", running: false }) {
  const bridge = installBridge({
    get_settings: { ...defaultSettings(), askBefore: false, periodicCheck: false },
    win_default_install_root: "C:\\Users\\ana\\AppData\\Local\\Programs\\Morva",
    win_status: status,
    get_operation_snapshot: null,
    get_paused_operation_snapshot: null,
    get_operation_completion: null,
    win_plan_update: PLAN,
    arm_destructive: "token-1",
    ...answers,
  });
  render(
    <I18nProvider initial="en">
      <WindowsHomeView onOpenSettings={() => {}} hostArchitecture="x86_64" />
    </I18nProvider>,
  );
  return bridge;
}
// A fresh install paused before the page was loaded.
const PAUSED_SNAPSHOT = {
  id: "token-0",
  kind: "install",
  phase: "downloading",
  paused: true,
  cancellable: true,
  progress: { downloaded: 10, total: 100, source: "downloads.morva.test" },
  resume: { kind: "install", installRoot: null, expectation: { platform: "windows", ...EXPECTED } },
  historical: null,
};
const callsOf = (bridge: FakeBridge, command: string) => bridge.calls.filter((c) => c.command === command);
const cancelled = new Refusal({ code: "cancelled", message: "Windows update failed: download cancelled" });

describe("the Windows update and install flows", () => {
  it("installs fresh with resumeKind install and a token of kind update, and updates with perform", async () => {
    const bridge = windows(
      {
        win_plan_update: { ...PLAN, installed: null, plan: { ...PLAN.plan, currentVersion: null } },
        win_perform_update: RESULT,
      },
      { installed: null, status: "none", running: false },
    );
    fireEvent.click(await screen.findByText(t("home.none.cta")));
    await flush();
    expect(callsOf(bridge, "arm_destructive")[0].args).toEqual({ kind: "update" });
    expect(callsOf(bridge, "win_perform_update")[0].args).toEqual({
      confirm: true,
      token: "token-1",
      installRoot: null,
      expected: { ...EXPECTED, currentVersion: null },
      resumeKind: "install",
    });
    await screen.findByText(t("install.done.title"));
    cleanup();
    const update = windows({ win_perform_update: RESULT });
    fireEvent.click(await screen.findByText(t("home.update.cta")));
    await screen.findByText(t("success.flow", { from: "1.4.2", to: "1.5.0.0" }));
    expect(callsOf(update, "win_perform_update")[0].args).toMatchObject({ expected: EXPECTED, resumeKind: "perform" });
  });

  it("pauses into the paused page and resumes with the same expectation and kind", async () => {
    const first = later();
    const running = { id: "token-1", kind: "update", phase: "downloading", cancellable: true, paused: false };
    const bridge = windows({
      win_perform_update: () => (callsOf(bridge, "win_perform_update").length === 1 ? first.answer() : RESULT),
      get_operation_snapshot: () => (callsOf(bridge, "win_perform_update").length > 0 ? running : null),
      win_pause_download: true,
    });
    fireEvent.click(await screen.findByText(t("home.update.cta")));
    await vi.waitFor(() => expect(bridge.listening("win://download-progress")).toBe(1));
    bridge.emit("win://download-progress", { downloaded: 500, total: 1000, source: "downloads.morva.test", operationId: "token-1" });
    fireEvent.click(await screen.findByRole("button", { name: t("progress.pause") }));
    await vi.waitFor(() => expect(callsOf(bridge, "win_pause_download").map((c) => c.args)).toEqual([{ operationId: "token-1" }]));
    await act(async () => first.refuse({ code: "cancelled", message: "Windows update failed: download cancelled" }));
    await flush();
    await screen.findByText(t("progress.paused.title"), { selector: "h1" });
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByText(t("progress.resume")));
    await screen.findByText(t("success.flow", { from: "1.4.2", to: "1.5.0.0" }));
    const [paused, resumed] = callsOf(bridge, "win_perform_update");
    expect(resumed.args).toMatchObject({ expected: paused.args!.expected, resumeKind: "perform", installRoot: null });
  });

  it("routes a cancel, a stale plan and an ordinary failure each to one place", async () => {
    const cases: [string, Refusal, () => Promise<unknown>][] = [
      ["cancelled", cancelled, () => screen.findByText(t("progress.cancelled"))],
      [
        "stale",
        new Refusal({ code: "stale_expectation", message: "the plan changed" }),
        () => screen.findByText(t("home.stale.rechecked")),
      ],
      ["failed", new Refusal({ code: "network", message: "curl: (7) refused" }), () => screen.findByText(t("error.network"))],
    ];
    for (const [name, refusal, shown] of cases) {
      const bridge = windows({ win_perform_update: refusal, get_operation_completion: { id: "token-1", state: "failed-before-commit" } });
      fireEvent.click(await screen.findByText(t("home.update.cta")));
      await shown();
      await flush();
      expect(document.querySelectorAll(".failure-banner").length, name).toBe(name === "failed" ? 1 : 0);
      expect(readMarker(), name).toBeNull();
      // Only a stale plan and a failure look again; a cancel changed nothing.
      expect(callsOf(bridge, "win_plan_update").length > 1, name).toBe(name !== "cancelled");
      cleanup();
      sessionStorage.clear();
    }
  });

  it("puts a failed resume back only when nothing was changed or no token was obtained", async () => {
    const cases: [string, Record<string, Answer>, boolean][] = [
      ["failed before commit", { get_operation_completion: { id: "token-1", state: "failed-before-commit" } }, true],
      ["rolled back", { get_operation_completion: { id: "token-1", state: "rolled-back" } }, true],
      ["no token", { arm_destructive: new Refusal({ code: "operation_busy", message: "busy" }) }, true],
      ["committed", { get_operation_completion: { id: "token-1", state: "committed" } }, false],
    ];
    for (const [name, answers, pausedAgain] of cases) {
      const bridge = windows({
        get_paused_operation_snapshot: {
          id: "token-0",
          kind: "update",
          phase: "downloading",
          paused: true,
          cancellable: true,
          progress: { downloaded: 10, total: 100, source: "downloads.morva.test" },
          resume: { kind: "perform", installRoot: null, expectation: { platform: "windows", ...EXPECTED, targetVersion: "1.5.0.0" } },
          historical: null,
        },
        win_perform_update: new Refusal({ code: "install", message: "Add-AppxPackage failed" }),
        ...answers,
      });
      await screen.findByText(t("progress.resume"));
      await flush();
      fireEvent.click(screen.getByText(t("progress.resume")));
      await screen.findByText(name === "no token" ? t("error.busy") : t("error.install"));
      await flush();
      expect(!!screen.queryByText(t("progress.resume")), name).toBe(pausedAgain);
      expect(callsOf(bridge, "win_perform_update").length, name).toBe(name === "no token" ? 0 : 1);
      cleanup();
      sessionStorage.clear();
    }
  });

  it("keeps the marker of an install whose record was not written, and clears it once managed", async () => {
    const needing = { ...RESULT, outcome: { ...RESULT.outcome, provenance: { state: "failed" }, recoveryActions: ["record_provenance"] } };
    let status: unknown = { installed: INSTALLED, status: "external", running: false };
    const bridge = windows({
      win_perform_update: needing,
      win_status: () => status,
      win_adopt: () => ({ installed: INSTALLED, status: "managed" }),
    });
    status = { installed: INSTALLED, status: "managed", running: false };
    await screen.findByText(t("home.update.cta"));
    status = { installed: INSTALLED, status: "external", running: false };
    fireEvent.click(screen.getByText(t("home.update.cta")));
    await screen.findByText(t("install.partial.note", { action: t("home.external.cta") }));
    expect(readMarker()).toEqual({ state: "present", token: "token-1" });
    expect(screen.queryByText(t("home.update.cta"))).toBeNull();
    status = { installed: INSTALLED, status: "managed", running: false };
    fireEvent.click(screen.getByText(t("home.external.cta")));
    await flush();
    expect(readMarker()).toBeNull();
    expect(callsOf(bridge, "win_adopt").length).toBe(1);
  });

  it("reads the status once for focus events 2 s apart, twice 4 s apart, and re-plans for a changed install", async () => {
    let now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    let status: unknown = { installed: INSTALLED, status: "managed", running: false };
    const bridge = windows({ win_status: () => status });
    await screen.findByText(t("home.update.cta"));
    const reads = () => callsOf(bridge, "win_status").length;
    const before = reads();
    const focus = async (at: number) => {
      now = at;
      await act(async () => bridge.emit("window://focus", true));
      await flush();
    };
    await focus(20_000);
    await focus(22_000);
    expect(reads()).toBe(before + 1);
    await focus(24_000);
    expect(reads()).toBe(before + 2);
    const plans = callsOf(bridge, "win_plan_update").length;
    status = { installed: { ...INSTALLED, path: "D:\\Morva" }, status: "managed", running: false };
    await focus(30_000);
    expect(callsOf(bridge, "win_plan_update").length).toBe(plans + 1);
    vi.restoreAllMocks();
  });

  it("keeps Resume of a download paused before a reload waiting until the start-up check ends", async () => {
    const settings = later();
    const plan = later();
    const bridge = windows({
      get_settings: settings.answer,
      get_paused_operation_snapshot: () => (callsOf(bridge, "win_perform_update").length === 0 ? PAUSED_SNAPSHOT : null),
      win_plan_update: plan.answer,
      win_perform_update: RESULT,
    });
    const resume = await screen.findByRole("button", { name: t("progress.resume") });
    await act(async () => settings.settle({ ...defaultSettings(), askBefore: false, periodicCheck: false, checkOnStartup: true }));
    await vi.waitFor(() => expect(callsOf(bridge, "win_plan_update").length).toBe(1));
    expect((resume as HTMLButtonElement).disabled).toBe(true);
    await act(async () => plan.settle(PLAN));
    await vi.waitFor(() => expect((resume as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(resume);
    await vi.waitFor(() => expect(callsOf(bridge, "win_perform_update").length).toBe(1));
    expect(callsOf(bridge, "win_perform_update")[0].args).toMatchObject({ resumeKind: "install" });
  });

  it("discards a paused download, and says so when the discard fails", async () => {
    let refuse = true;
    windows({
      get_paused_operation_snapshot: PAUSED_SNAPSHOT,
      win_discard_download: () => (refuse ? new Refusal({ code: "disk_write", message: "EACCES" }) : null),
    });
    fireEvent.click(await screen.findByText(t("progress.cancel")));
    await screen.findByText(t("progress.discardFailed"));
    expect(screen.getByText(t("progress.resume"))).toBeTruthy();
    refuse = false;
    fireEvent.click(screen.getByText(t("progress.cancel")));
    await screen.findByText(t("progress.cancelled"));
  });
});

describe("the macOS home", () => {
  const MAC = { path: "/Applications/Morva.app", build: 800, shortVersion: "26.1.0", arch: "arm64", installedAt: null };
  function mac(answers: Record<string, Answer>) {
    const bridge = installBridge({
      get_settings: { ...defaultSettings(), askBefore: false, periodicCheck: false },
      get_operation_snapshot: null,
      get_paused_operation_snapshot: null,
      mac_status: { installed: MAC, status: "managed", running: false },
      mac_plan_update: {
        installed: MAC,
        plan: { upToDate: false, currentBuild: 800, latestBuild: 812, latestShortVersion: "26.2.0", downloadSize: 1_000_000 },
        installedPubDate: null,
        latestPubDate: null,
      },
      arm_destructive: "token-1",
      ...answers,
    });
    render(
      <I18nProvider initial="en">
        <MacHomeView onOpenSettings={() => {}} hostArchitecture="aarch64" />
      </I18nProvider>,
    );
    return bridge;
  }

  it("lists ambiguous installs and opens the manual sheet in place of adopting", async () => {
    const bridge = mac({
      mac_status: { installed: MAC, status: "external", running: false, ambiguousPaths: ["/Applications/Morva.app", "/Users/ana/Applications/Morva.app"] },
    });
    await screen.findByText("/Applications/Morva.app · /Users/ana/Applications/Morva.app");
    fireEvent.click(screen.getByText(t("home.manualExisting.title"), { selector: "button" }));
    await screen.findByText(t("home.manualExisting.body"));
    expect(callsOf(bridge, "mac_adopt").length).toBe(0);
  });

  it("updates with its own expectation and shows the done screen after a fresh install", async () => {
    const bridge = mac({ mac_perform_update: { rolledBack: false, relaunchFailed: true, warning: null } });
    fireEvent.click(await screen.findByText(t("home.update.cta")));
    await screen.findByText(t("success.flow", { from: "26.1.0", to: "26.2.0" }));
    screen.getByText(t("success.manualLaunch"));
    expect(callsOf(bridge, "mac_perform_update")[0].args).toMatchObject({
      confirm: true,
      token: "token-1",
      expected: { fromBuild: 800, toBuild: 812, path: "/Applications/Morva.app", fromVersion: "26.1.0", toVersion: "26.2.0" },
    });
    cleanup();
    let installed = false;
    const fresh = mac({
      mac_status: () => (installed ? { installed: MAC, status: "managed", running: false } : { installed: null, status: "none", running: false }),
      mac_plan_update: () => ({
        installed: installed ? MAC : null,
        plan: { upToDate: installed, currentBuild: 0, latestBuild: 812, latestShortVersion: "26.2.0", downloadSize: 1 },
        installedPubDate: null,
        latestPubDate: null,
      }),
      mac_install: () => {
        installed = true;
        return { installed: MAC, status: "managed", running: false, outcome: { primaryOk: true, recoveryActions: [] } };
      },
    });
    fireEvent.click(await screen.findByText(t("home.none.cta")));
    await screen.findByText(t("install.done.open"));
    expect(callsOf(fresh, "mac_install")[0].args).toEqual({ expectedTargetBuild: 812, expectedTargetVersion: "26.2.0" });
    fireEvent.click(screen.getByText(t("success.done")));
    await screen.findByText(t("home.uptodate.title"));
  });
});
