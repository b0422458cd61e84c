// The install-location road and the manual choice of an existing install
// over a stand-in bridge: the route decision, the MSIX risk, the location
// sheet with its folder picker, the switch to portable, and the sheet that
// hands over an install the manager did not find.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultSettings, managerApi, type FrontendSettings } from "../../../src/api/client";
import { I18nProvider, translate } from "../../../src/i18n";
import type { Failure } from "../../../src/ui";
import {
  installLocationDecision,
  msixRisk,
  planNeedsLocation,
  switchToPortable,
  useInstallLocation,
  type PendingSelection,
  type PlanRoute,
} from "../../../src/views/home/installLocation";
import { InstallLocationSheet } from "../../../src/views/home/InstallLocationSheet";
import { ManualExistingSheet, type ExistingCandidate, type ManualBusy } from "../../../src/views/home/ManualExistingSheet";
import { macCandidate, useManualExisting, windowsCandidate } from "../../../src/views/home/useManualExisting";
import { installBridge, matchMediaWith, Refusal, removeBridge, type Answer, type FakeBridge } from "../../fakeBridge";

const t = (key: string) => translate("en", key);
const DEFAULT_ROOT = "C:\\Users\\ana\\AppData\\Local\\Programs\\Morva";

const flush = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });

const plan = (route: string | null, appInstaller: string | null = "available"): PlanRoute => ({
  plan: route === null ? null : { route },
  capabilities: appInstaller === null ? null : { appInstaller: { state: appInstaller } },
});

let bridge: FakeBridge;
beforeEach(() => matchMediaWith(["(prefers-reduced-motion: reduce)"]));
afterEach(() => {
  cleanup();
  removeBridge();
});

describe("route decision and MSIX risk", () => {
  it.each([
    { mode: "portable", route: "msix-sideload", decision: "location" },
    { mode: "portable", route: null, decision: "location" },
    { mode: "msix", route: "portable-fallback", decision: "location" },
    { mode: "msix", route: "msix-sideload", decision: "direct" },
    { mode: "msix", route: null, decision: "plan" },
    { mode: "msix", route: "none", decision: "plan" },
  ])("mode $mode, route $route: $decision", ({ mode, route, decision }) => {
    expect(installLocationDecision({ windowsInstallMode: mode }, route === null ? null : plan(route))).toBe(decision);
  });

  it("a fresh plan asks for a location only on the portable route", () => {
    expect(planNeedsLocation(plan("portable-fallback"))).toBe(true);
    expect(planNeedsLocation(plan("msix-sideload"))).toBe(false);
    expect(planNeedsLocation(null)).toBe(false);
  });

  it.each([
    ["msix", plan("msix-sideload", "unknown"), true],
    ["portable", plan("msix-sideload", "unknown"), false],
    ["msix", plan("msix-sideload", "available"), false],
    ["msix", plan("portable-fallback", "unknown"), false],
    ["msix", plan("msix-sideload", null), false],
    ["msix", null, false],
  ])("risk in mode %s of %j is %s", (mode, held, risk) => {
    expect(msixRisk({ windowsInstallMode: mode }, held)).toBe(risk);
  });
});

interface Harness {
  installs: string[];
  historical: [PendingSelection, string][];
  failures: (Failure | null)[];
  stored: FrontendSettings[];
}

const PENDING: PendingSelection = {
  selection: {
    releaseTag: "v25.1.0",
    version: "25.1.0",
    assetName: "Morva-25.1.0-x64.msix",
    architecture: "x64",
    format: "msix",
    packageVersion: "25.1.0.0",
    localPath: null,
    localFileName: null,
  },
  blockUpdates: true,
  expectation: { platform: "windows", currentPath: null, currentVersion: null, currentSource: null },
};

function LocationHarness({
  root,
  harness,
  pending,
}: {
  root: string;
  harness: Harness;
  pending: PendingSelection | null;
}) {
  const [settings, setSettings] = useState<FrontendSettings>({ ...defaultSettings(), installRoot: root });
  const location = useInstallLocation({
    settings,
    storeSettings: (next) => {
      harness.stored.push(next);
      setSettings(next);
    },
    setActionFailure: (failure) => harness.failures.push(failure),
    runInstall: async (installRoot) => {
      harness.installs.push(installRoot);
      location.close();
    },
    runHistorical: async (held, installRoot) => {
      harness.historical.push([held, installRoot]);
    },
  });
  return (
    <>
      <button type="button" data-testid="open" onClick={() => location.openSheet(pending)} />
      <InstallLocationSheet
        open={location.open}
        installRoot={settings.installRoot}
        defaultRoot={DEFAULT_ROOT}
        picking={location.picking}
        onDismiss={location.dismiss}
        onUseRoot={location.useRoot}
        onBrowse={() => void location.browse()}
      />
    </>
  );
}

function location(answers: Record<string, Answer>, root = DEFAULT_ROOT, pending: PendingSelection | null = null) {
  bridge = installBridge(answers);
  const harness: Harness = { installs: [], historical: [], failures: [], stored: [] };
  render(
    <I18nProvider initial="en">
      <LocationHarness root={root} harness={harness} pending={pending} />
    </I18nProvider>,
  );
  fireEvent.click(screen.getByTestId("open"));
  return harness;
}
const sheet = () => document.querySelector('[data-sheet="install-location"]');
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("install location sheet", () => {
  it.each([
    [DEFAULT_ROOT, "win.installDir.useDefault"],
    ["c:\\users\\ANA\\appdata\\local\\programs\\morva\\", "win.installDir.useDefault"],
    ["C:/Users/ana/AppData/Local/Programs/Morva", "win.installDir.useDefault"],
    ["D:\\Apps\\Morva", "win.installDir.useCurrent"],
  ])("root %s offers %s", (root, key) => {
    location({}, root);
    expect(button(t(key))).toBeTruthy();
    expect(screen.getByText(root)).toBeTruthy();
  });

  it("installs into the settings' root", async () => {
    const harness = location({}, "D:\\Apps\\Morva");
    fireEvent.click(button(t("win.installDir.useCurrent")));
    await flush();
    expect(harness.installs).toEqual(["D:\\Apps\\Morva"]);
  });

  it("a cancelled folder picker keeps the sheet open and changes nothing", async () => {
    const harness = location({ win_pick_install_dir: null });
    fireEvent.click(button(t("win.installDir.browse")));
    await flush();
    expect(sheet()).not.toBeNull();
    expect(harness.installs).toEqual([]);
    expect(bridge.commands()).toEqual(["win_pick_install_dir"]);
    expect(button(t("win.installDir.browse")).disabled).toBe(false);
  });

  it("installs into the picked folder and reads the stored root back", async () => {
    const picked = "E:\\Tools\\Morva";
    const harness = location({
      win_pick_install_dir: picked,
      get_settings: { ...defaultSettings(), installRoot: picked },
    });
    fireEvent.click(button(t("win.installDir.browse")));
    await flush();
    expect(harness.installs).toEqual([picked]);
    expect(bridge.commands()).toEqual(["win_pick_install_dir", "get_settings"]);
    expect(harness.stored.map((s) => s.installRoot)).toEqual([picked]);
    expect(harness.failures).toEqual([null]);
  });

  it("a refused root becomes the action failure and closes the sheet", async () => {
    const harness = location({
      win_pick_install_dir: new Refusal({ code: "permission", message: "C:\\Program Files is a system folder" }),
    });
    fireEvent.click(button(t("win.installDir.browse")));
    await flush();
    expect(harness.failures.at(-1)).toEqual({
      code: "permission",
      message: t("error.permission"),
      detail: "C:\\Program Files is a system folder",
    });
    expect(harness.installs).toEqual([]);
    expect(sheet()).toBeNull();
  });

  it("cannot be dismissed while the picker is open", async () => {
    let answer: (value: string | null) => void = () => {};
    location({ win_pick_install_dir: () => new Promise((resolve) => (answer = resolve)) });
    fireEvent.click(button(t("win.installDir.browse")));
    await flush();
    expect(button(t("win.installDir.useDefault")).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(sheet()).not.toBeNull();
    await act(async () => answer(null));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await flush();
    expect(sheet()).toBeNull();
  });

  it.each([
    { name: "the settings' root", click: "win.installDir.useDefault", answers: {}, root: DEFAULT_ROOT },
    {
      name: "a picked folder",
      click: "win.installDir.browse",
      answers: { win_pick_install_dir: "F:\\M", get_settings: defaultSettings() },
      root: "F:\\M",
    },
  ])("a pending selection goes to the historical flow with $name", async ({ click, answers, root }) => {
    const harness = location(answers, DEFAULT_ROOT, PENDING);
    fireEvent.click(button(t(click)));
    await flush();
    expect(harness.historical).toEqual([[PENDING, root]]);
    expect(harness.installs).toEqual([]);
    expect(sheet()).toBeNull();
  });
});

describe("switch to portable", () => {
  it("saves the portable mode, then plans again", async () => {
    bridge = installBridge({ set_settings: (args: unknown) => (args as { settings: FrontendSettings }).settings });
    const stored: FrontendSettings[] = [];
    const recheck = vi.fn();
    await switchToPortable(defaultSettings(), {
      storeSettings: (s) => stored.push(s),
      setActionFailure: () => {},
      recheck,
      describe: () => ({ code: "x", message: "x", detail: null }),
    });
    expect((bridge.calls[0].args as { settings: FrontendSettings }).settings.windowsInstallMode).toBe("portable");
    expect(stored[0].windowsInstallMode).toBe("portable");
    expect(recheck).toHaveBeenCalledOnce();
  });

  it("a failed save keeps the route and shows the action failure", async () => {
    const refusal = new Refusal({ code: "disk_write", message: "settings.json is read-only" });
    bridge = installBridge({ set_settings: refusal });
    const failures: (Failure | null)[] = [];
    const recheck = vi.fn();
    await switchToPortable(defaultSettings(), {
      storeSettings: () => {},
      setActionFailure: (f) => failures.push(f),
      recheck,
      describe: (error) => ({
        code: "disk_write",
        message: String((error as { message: string }).message),
        detail: null,
      }),
    });
    expect(failures).toEqual([null, { code: "disk_write", message: "settings.json is read-only", detail: null }]);
    expect(recheck).not.toHaveBeenCalled();
  });
});

describe("manual existing-install sheet", () => {
  const CANDIDATE: ExistingCandidate = { path: "D:\\Portable\\Morva", version: "26.1.0", releaseDate: "2026-02-01" };

  function manual(candidate: ExistingCandidate | null, busy: ManualBusy, error: string | null = null) {
    const handlers = { onDismiss: vi.fn(), onPick: vi.fn(), onAdopt: vi.fn() };
    render(
      <I18nProvider initial="en">
        <ManualExistingSheet open candidate={candidate} error={error} busy={busy} {...handlers} />
      </I18nProvider>,
    );
    return handlers;
  }

  it.each([
    { name: "nothing chosen", candidate: null, busy: null, adopt: false, pick: true },
    { name: "a candidate", candidate: CANDIDATE, busy: null, adopt: true, pick: true },
    { name: "picking", candidate: CANDIDATE, busy: "pick", adopt: false, pick: false },
    { name: "adopting", candidate: CANDIDATE, busy: "adopt", adopt: false, pick: false },
  ] as const)("$name", ({ candidate, busy, adopt, pick }) => {
    const handlers = manual(candidate, busy);
    expect(button(t("home.manualExisting.adopt")).disabled).toBe(!adopt);
    expect(button(t("home.manualExisting.pick")).disabled).toBe(!pick);
    expect(button(t("confirm.cancel")).disabled).toBe(busy !== null);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(handlers.onDismiss).toHaveBeenCalledTimes(busy === null ? 1 : 0);
    if (candidate === null) expect(screen.getByText(t("home.manualExisting.empty"))).toBeTruthy();
  });

  it("shows what was recognised and a failed adoption below it, still offering to adopt", () => {
    const handlers = manual(CANDIDATE, null, "This folder does not hold Morva.");
    const meta = document.querySelector(".manual-existing-meta")!;
    expect(Array.from(meta.querySelectorAll("dd")).map((dd) => dd.textContent)).toEqual([
      "26.1.0",
      "2026-02-01",
      "D:\\Portable\\Morva",
    ]);
    expect(screen.getByRole("alert").textContent).toBe("This folder does not hold Morva.");
    fireEvent.click(button(t("home.manualExisting.adopt")));
    expect(handlers.onAdopt).toHaveBeenCalledOnce();
  });
});

describe("manual existing-install choice", () => {
  interface Adopted {
    status: unknown;
    token: string | null;
  }

  function ManualHarness({ adopted, releaseDate }: { adopted: Adopted[]; releaseDate: string | null }) {
    const manual = useManualExisting({
      pick: async () =>
        windowsCandidate(await managerApi.winPickExistingInstall<{ path: string; version: string }>(), releaseDate),
      adopt: (path) => managerApi.winAdoptPath(path),
      markerToken: () => "marker-token",
      onAdopted: (status, token) => adopted.push({ status, token }),
    });
    return (
      <>
        <button type="button" data-testid="open" onClick={manual.openSheet} />
        <ManualExistingSheet
          open={manual.open}
          candidate={manual.candidate}
          error={manual.error}
          busy={manual.busy}
          onDismiss={manual.dismiss}
          onPick={() => void manual.pick()}
          onAdopt={() => void manual.adopt()}
        />
      </>
    );
  }

  function manual(answers: Record<string, Answer>, releaseDate: string | null = "2026-02-01") {
    bridge = installBridge(answers);
    const adopted: Adopted[] = [];
    render(
      <I18nProvider initial="en">
        <ManualHarness adopted={adopted} releaseDate={releaseDate} />
      </I18nProvider>,
    );
    fireEvent.click(screen.getByTestId("open"));
    return adopted;
  }
  const shown = () => document.querySelector('[data-sheet="manual-existing"]');
  const INSTALLED = { path: "D:\\Portable\\Morva", version: "26.1.0.0", arch: "x64", source: "portable" };

  it("a cancelled picker changes nothing; a refused folder shows the text of its code", async () => {
    let answer: unknown = null;
    manual({ win_pick_existing_install: () => answer });
    fireEvent.click(button(t("home.manualExisting.pick")));
    await flush();
    expect(screen.getByText(t("home.manualExisting.empty"))).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    answer = new Refusal({ code: "install", message: "no Morva.exe in D:\\Empty" });
    fireEvent.click(button(t("home.manualExisting.pick")));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(t("error.install"));
  });

  it("keeps a candidate whose adoption failed, and hands over one that succeeds", async () => {
    let adoptAnswer: unknown = new Refusal({ code: "permission", message: "access denied" });
    const adopted = manual({ win_pick_existing_install: INSTALLED, win_adopt_path: () => adoptAnswer });
    fireEvent.click(button(t("home.manualExisting.pick")));
    await flush();
    expect(Array.from(document.querySelectorAll(".manual-existing-meta dd")).map((dd) => dd.textContent)).toEqual([
      "26.1.0.0",
      "2026-02-01",
      INSTALLED.path,
    ]);
    fireEvent.click(button(t("home.manualExisting.adopt")));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(t("error.permission"));
    expect(button(t("home.manualExisting.adopt")).disabled).toBe(false);
    expect(adopted).toEqual([]);

    // Dismissed and opened again, the candidate is still there.
    fireEvent.click(button(t("confirm.cancel")));
    await flush();
    fireEvent.click(screen.getByTestId("open"));
    expect(screen.queryByRole("alert")).toBeNull();
    adoptAnswer = { state: "managed" };
    fireEvent.click(button(t("home.manualExisting.adopt")));
    await flush();
    expect(bridge.calls.at(-1)).toEqual({ command: "win_adopt_path", args: { path: INSTALLED.path } });
    expect(adopted).toEqual([{ status: { state: "managed" }, token: "marker-token" }]);
    expect(shown()).toBeNull();
    fireEvent.click(screen.getByTestId("open"));
    expect(screen.getByText(t("home.manualExisting.empty"))).toBeTruthy();
  });

  it.each([
    [macCandidate({ path: "/Applications/Morva.app", shortVersion: "3.2.1", build: 900 }), "3.2.1"],
    [macCandidate({ path: "/Applications/Morva.app", shortVersion: null, build: 900 }), "build 900"],
    [windowsCandidate({ path: "C:\\M", version: "26.1.0.0" }, null), "26.1.0.0"],
  ])("candidate %j reads version %s", (candidate, version) => {
    expect(candidate?.version).toBe(version);
  });
});
