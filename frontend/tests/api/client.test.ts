import { afterEach, describe, expect, it, vi } from "vitest";
import { BACKEND_UNAVAILABLE, managerApi } from "../../src/api/client";
import { installBridge, Refusal, removeBridge } from "../fakeBridge";

afterEach(() => {
  removeBridge();
  localStorage.clear();
  vi.unstubAllEnvs();
});

const tokens = {
  arm_destructive: (args: Record<string, unknown> | undefined) => `armed-${args?.kind}`,
  begin_operation: (args: Record<string, unknown> | undefined) => `begun-${args?.kind}`,
};

describe("tokens of destructive commands", () => {
  it("refuses an unconfirmed update or uninstall without sending or arming anything", async () => {
    const bridge = installBridge({ ...tokens, win_perform_update: {}, win_uninstall: {} });
    await expect(managerApi.winPerformUpdate(false, { latestVersion: "1.9.0" })).rejects.toThrow(
      "explicit confirmation is required",
    );
    await expect(managerApi.winUninstall(false, true)).rejects.toThrow("explicit confirmation is required");
    expect(bridge.calls).toEqual([]);
  });

  it("arms a token right before the command, unless one is given", async () => {
    const bridge = installBridge({ ...tokens, win_perform_update: { success: true }, win_uninstall: { success: true } });
    await managerApi.winPerformUpdate(true, { latestVersion: "1.9.0" });
    await managerApi.winPerformUpdate(true, { latestVersion: "1.9.0" }, "D:\\Morva", "paused-token", "resume");
    await managerApi.winUninstall(true, false);
    expect(bridge.calls).toEqual([
      { command: "arm_destructive", args: { kind: "update" } },
      {
        command: "win_perform_update",
        args: { confirm: true, token: "armed-update", installRoot: null, expected: { latestVersion: "1.9.0" }, resumeKind: "perform" },
      },
      {
        command: "win_perform_update",
        args: { confirm: true, token: "paused-token", installRoot: "D:\\Morva", expected: { latestVersion: "1.9.0" }, resumeKind: "resume" },
      },
      { command: "arm_destructive", args: { kind: "uninstall" } },
      { command: "win_uninstall", args: { confirm: true, token: "armed-uninstall", purgeUserData: false } },
    ]);
  });

  it("sends no command when the token cannot be had", async () => {
    const refusal = { code: "operation_busy", message: "busy" };
    const bridge = installBridge({ arm_destructive: new Refusal(refusal), win_uninstall: {} });
    await expect(managerApi.winUninstall(true, true)).rejects.toEqual(refusal);
    expect(bridge.commands()).toEqual(["arm_destructive"]);
  });

  it.each([
    ["both purge flag and purge action", { actions: ["purge_user_data"], purgeUserData: true }, true],
    ["the purge flag without the purge action", { actions: ["cleanup"], purgeUserData: true }, false],
    ["the purge action without the purge flag", { actions: ["purge_user_data"], purgeUserData: false }, false],
  ])("retries follow-up steps with %s", async (_name, request, confirmed) => {
    const bridge = installBridge({ ...tokens, retry_ancillary: { outcome: {} } });
    await managerApi.retryAncillary(request);
    const sent = bridge.calls.at(-1);
    expect(sent?.args).toEqual(
      confirmed ? { request, confirm: true, token: "armed-uninstall" } : { request, confirm: null, token: null },
    );
    expect(bridge.commands()).toEqual(confirmed ? ["arm_destructive", "retry_ancillary"] : ["retry_ancillary"]);
  });

  it("installs an older release fresh under a tracked operation and over an install as destructive", async () => {
    const bridge = installBridge({ ...tokens, win_install_historical_release: { success: true } });
    const release = { releaseTag: "v1.7.5", assetName: "Morva-1.7.5-x64.msix", localPath: null, architecture: "x86_64" };
    await managerApi.winInstallHistoricalRelease(release, true, { currentPath: null });
    await managerApi.winInstallHistoricalRelease(release, false, { currentPath: "C:\\Morva" });
    expect(bridge.commands()).toEqual([
      "begin_operation",
      "win_install_historical_release",
      "arm_destructive",
      "win_install_historical_release",
    ]);
    expect(bridge.calls[1].args).toEqual({
      confirm: true,
      token: "begun-install",
      ...release,
      blockUpdates: true,
      installRoot: null,
      expected: { currentPath: null },
    });
    expect(bridge.calls[3].args?.token).toBe("armed-update");
  });
});

describe("shape checks", () => {
  it.each([
    ["winStatus", "win_status", { status: "none", installed: null }, { status: "none", installed: null, running: false }],
    ["winStatus", "win_status", { status: "managed", installed: { version: "1.8.2" }, running: "yes" }, { running: false }],
    ["winStatus", "win_status", { status: "managed", installed: { version: "1.8.2" }, running: true }, { running: true }],
    ["macStatus", "mac_status", { status: "managed", installed: { build: 812 } }, { running: false }],
    ["winPlanUpdate", "win_plan_update", { installed: null, plan: { upToDate: true } }, { plan: { upToDate: true } }],
    ["macPlanUpdate", "mac_plan_update", { installed: null, plan: null }, { plan: null }],
  ] as const)("passes a well-formed %s answer", async (operation, command, answer, expected) => {
    installBridge({ [command]: answer });
    await expect((managerApi[operation] as () => Promise<unknown>)()).resolves.toMatchObject(expected);
  });

  it.each([
    ["winStatus", "win_status", { installed: { version: 3 } }, "Windows install status"],
    ["winStatus", "win_status", { status: "managed", installed: { version: 3 } }, "Windows install status"],
    ["winStatus", "win_status", null, "Windows install status"],
    ["winPlanUpdate", "win_plan_update", { installed: null, plan: { upToDate: "no" } }, "Windows update report"],
    ["macStatus", "mac_status", { status: "managed", installed: { build: "812" } }, "macOS install status"],
    ["macPlanUpdate", "mac_plan_update", { installed: null, plan: { upToDate: 1 } }, "macOS update report"],
  ] as const)("rejects a %s answer of the wrong shape", async (operation, command, answer, what) => {
    installBridge({ [command]: answer });
    await expect((managerApi[operation] as () => Promise<unknown>)()).rejects.toEqual({
      code: "contract_mismatch",
      message: `Backend returned an unexpected ${what} shape — the app and its engine may be out of sync. Reinstalling the manager usually fixes this.`,
    });
  });
});

describe("the manager's own update", () => {
  it("answers unavailable on a failed check and none without an update", async () => {
    installBridge({ manager_check_update: new Refusal({ code: "network", message: "offline" }) });
    await expect(managerApi.checkManagerUpdate()).resolves.toEqual({ kind: "unavailable" });
    installBridge({ manager_check_update: null });
    await expect(managerApi.checkManagerUpdate()).resolves.toEqual({ kind: "none" });
  });

  it("installs the checked versions and then restarts", async () => {
    const bridge = installBridge({
      manager_check_update: { version: "0.6.0", currentVersion: "0.5.3", body: "notes" },
      manager_install_update: null,
    });
    const handle = await managerApi.checkManagerUpdate();
    expect(handle).toMatchObject({ kind: "available", version: "0.6.0", currentVersion: "0.5.3", body: "notes" });
    if (handle.kind !== "available") throw new Error("no update handle");
    await handle.installAndRelaunch();
    expect(bridge.calls.at(-1)).toEqual({
      command: "manager_install_update",
      args: { expectedVersion: "0.6.0", expectedCurrentVersion: "0.5.3" },
    });
    expect(bridge.restarts).toBe(1);
  });

  it("does not restart when the install is refused", async () => {
    const refusal = { code: "update_changed", message: "the update changed since the check" };
    const bridge = installBridge({
      manager_check_update: { version: "0.6.0", currentVersion: "0.5.3", body: null },
      manager_install_update: new Refusal(refusal),
    });
    const handle = await managerApi.checkManagerUpdate();
    if (handle.kind !== "available") throw new Error("no update handle");
    await expect(handle.installAndRelaunch()).rejects.toEqual(refusal);
    expect(bridge.restarts).toBe(0);
  });

  it("is the development handle in a development build without the bridge", async () => {
    await expect(managerApi.checkManagerUpdate()).resolves.toEqual({ kind: "development" });
  });
});

describe("without the desktop bridge", () => {
  it("refuses every operation in a build for users, except the three that never reject", async () => {
    vi.stubEnv("DEV", false);
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("jxo.settings", JSON.stringify({ autoCheck: false }));

    await expect(managerApi.winStatus()).rejects.toThrow(BACKEND_UNAVAILABLE);
    await expect(managerApi.winPerformUpdate(true, {})).rejects.toThrow(BACKEND_UNAVAILABLE);
    await expect(managerApi.winUninstall(true, false)).rejects.toThrow(BACKEND_UNAVAILABLE);
    await expect(managerApi.setSettings({})).rejects.toThrow(BACKEND_UNAVAILABLE);
    await expect(managerApi.morvaThemeList()).rejects.toThrow(BACKEND_UNAVAILABLE);
    await expect(managerApi.armDestructive("update")).rejects.toThrow(BACKEND_UNAVAILABLE);

    await expect(managerApi.checkManagerUpdate()).resolves.toEqual({ kind: "unavailable" });
    await expect(managerApi.getSettings()).resolves.toMatchObject({ autoCheck: false });
    const payload = { kind: "probe", message: "m", stack: null, componentStack: null };
    await expect(managerApi.reportFrontendError(payload)).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith("[frontend]", payload, BACKEND_UNAVAILABLE);
  });

  it("answers from sample data in a development build, keeping the confirmation refusal", async () => {
    await expect(managerApi.winStatus()).resolves.toMatchObject({ status: "managed" });
    await expect(managerApi.armDestructive("update")).resolves.toBe("browser-dev-token-update");
    await expect(managerApi.winPerformUpdate(false, {})).rejects.toThrow("explicit confirmation is required");
    await expect(managerApi.morvaThemeInstallOnline("x")).rejects.toThrow("catalog requires the desktop app");
    await expect(managerApi.morvaThemeCatalogPreview("../etc/passwd")).rejects.toThrow("invalid browser catalog path");
  });

  it("logs a report the back end refuses, and resolves", async () => {
    installBridge({ log_frontend_error: new Refusal({ code: "io", message: "log closed" }) });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const payload = { kind: "probe", message: "m", stack: null, componentStack: null };
    await expect(managerApi.reportFrontendError(payload)).resolves.toBeUndefined();
    expect(errors).toHaveBeenCalledWith("[frontend]", payload, { code: "io", message: "log closed" });
  });

  it("sends window sizes only when given", async () => {
    const bridge = installBridge({ set_window_mode: (args: unknown) => args });
    await managerApi.setWindowMode("compact");
    await managerApi.setWindowMode("expanded", { width: 1100, height: 720 });
    expect(bridge.calls.map((c) => c.args)).toEqual([{ mode: "compact" }, { mode: "expanded", width: 1100, height: 720 }]);
  });
});
