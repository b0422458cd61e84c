// The install-location road of a fresh install on Windows: whether a
// location is needed, the MSIX risk, the location sheet's state and its
// two answers, and the switch to the portable install.
import { useCallback, useRef, useState } from "react";
import { managerApi, type FrontendSettings, type Json } from "../../api/client";
import type { HistoricalSelection } from "../../api/records/operations";
import { useI18n } from "../../i18n";
import { describeFailure, useLatest, type Failure } from "../../ui";

// The parts of a `win_plan_update` answer read here.
export interface PlanRoute {
  plan?: { route?: string | null } | null;
  capabilities?: { appInstaller?: { state?: string | null } | null } | null;
}

// "location": open the sheet; "direct": install by MSIX at once; "plan": no
// route is known yet, so plan first and decide by its route.
export type LocationDecision = "location" | "direct" | "plan";

export function installLocationDecision(
  settings: Pick<FrontendSettings, "windowsInstallMode">,
  plan: PlanRoute | null,
): LocationDecision {
  const route = plan?.plan?.route;
  if (settings.windowsInstallMode === "portable" || route === "portable-fallback") return "location";
  if (route === "msix-sideload") return "direct";
  return "plan";
}

// What a fresh plan answers for the "plan" decision.
export function planNeedsLocation(plan: PlanRoute | null): boolean {
  return plan?.plan?.route === "portable-fallback";
}

// The plan keeps naming the MSIX route once the user chose the portable build
// (the install skips MSIX then), so that choice ends the risk too.
export function msixRisk(settings: Pick<FrontendSettings, "windowsInstallMode">, plan: PlanRoute | null): boolean {
  return (
    settings.windowsInstallMode !== "portable" &&
    plan?.plan?.route === "msix-sideload" &&
    plan?.capabilities?.appInstaller?.state === "unknown"
  );
}

// A historical install waiting for its location.
export interface PendingSelection {
  selection: HistoricalSelection;
  blockUpdates: boolean;
  expectation: Json | null;
}

export interface InstallLocationFlows {
  settings: FrontendSettings;
  storeSettings: (settings: FrontendSettings) => void;
  setActionFailure: (failure: Failure | null) => void;
  // The perform flow with kind "install" (it closes the sheet when it ends).
  runInstall: (installRoot: string) => Promise<unknown> | void;
  // The historical flow with the location already chosen.
  runHistorical: (pending: PendingSelection, installRoot: string) => Promise<unknown> | void;
  api?: Pick<typeof managerApi, "winPickInstallDir" | "getSettings">;
}

export interface InstallLocationHandle {
  open: boolean;
  picking: boolean;
  pending: PendingSelection | null;
  // Opens the sheet for a fresh install (no selection) or for a historical one.
  openSheet: (pending?: PendingSelection | null) => void;
  // Closes the sheet and drops the pending selection.
  close: () => void;
  dismiss: () => void;
  useRoot: () => void;
  browse: () => Promise<void>;
}

export function useInstallLocation(flows: InstallLocationFlows): InstallLocationHandle {
  const { t } = useI18n();
  const latest = useLatest(flows);
  const [open, setOpen] = useState(false);
  const [picking, setPickingState] = useState(false);
  const [pending, setPendingState] = useState<PendingSelection | null>(null);
  const pendingRef = useRef<PendingSelection | null>(null);
  const pickingRef = useRef(false);

  const setPending = (next: PendingSelection | null) => {
    pendingRef.current = next;
    setPendingState(next);
  };
  const setPicking = (next: boolean) => {
    pickingRef.current = next;
    setPickingState(next);
  };

  const openSheet = useCallback((next: PendingSelection | null = null) => {
    setPending(next);
    setOpen(true);
  }, []);
  const close = useCallback(() => {
    setPending(null);
    setOpen(false);
  }, []);
  const dismiss = useCallback(() => {
    if (!pickingRef.current) close();
  }, [close]);

  // Runs the install into a root: a pending selection goes to the
  // historical flow (the sheet closes first), else the perform flow.
  const installInto = (root: string) => {
    const held = pendingRef.current;
    if (held) {
      close();
      return latest.current.runHistorical(held, root);
    }
    return latest.current.runInstall(root);
  };

  const useRoot = useCallback(() => {
    void installInto(latest.current.settings.installRoot);
  }, []);

  const browse = useCallback(async () => {
    if (pickingRef.current) return;
    const api = latest.current.api ?? managerApi;
    setPicking(true);
    latest.current.setActionFailure(null);
    try {
      const root = await api.winPickInstallDir<string | null>();
      if (root === null || root === undefined) return;
      await installInto(root);
      latest.current.storeSettings(await api.getSettings());
    } catch (error) {
      latest.current.setActionFailure(describeFailure(error, t));
      close();
    } finally {
      setPicking(false);
    }
  }, [t, close]);

  return { open, picking, pending, openSheet, close, dismiss, useRoot, browse };
}

// "Switch to portable": saves the portable mode and plans again, which
// yields the portable route.
export async function switchToPortable(
  settings: FrontendSettings,
  handlers: {
    storeSettings: (settings: FrontendSettings) => void;
    setActionFailure: (failure: Failure | null) => void;
    recheck: () => unknown;
    describe: (error: unknown) => Failure;
    api?: Pick<typeof managerApi, "setSettings">;
  },
): Promise<void> {
  const api = handlers.api ?? managerApi;
  handlers.setActionFailure(null);
  try {
    handlers.storeSettings(await api.setSettings({ ...settings, windowsInstallMode: "portable" }));
  } catch (error) {
    handlers.setActionFailure(handlers.describe(error));
    return;
  }
  await handlers.recheck();
}
