// What both home views do around their checks: the settings they hold and
// follow, the skip of an offered update, and the start-up, periodic and focus
// checks. Each view gives its own status, plan check and busy test.
import { useCallback, useEffect } from "react";
import { defaultSettings, managerApi, SETTINGS_CHANGED_EVENT, type FrontendSettings } from "../../api/client";
import type { OperationSnapshot } from "../../api/records/operations";
import type { ShownInstall } from "../../api/records/windows";
import { useI18n } from "../../i18n";
import { describeFailure, useLatest, type Failure } from "../../ui";
import { periodicIntervalMs, type Platform, type SkipRecord } from "./homeModel";
import { useInstallFocusRecheck } from "./useFocusRecheck";
import { useHeldState } from "./useHeldState";
import type { HomeStatus } from "./useHomeStatus";

export interface HomeSettings {
  settings: FrontendSettings;
  settingsRef: { readonly current: FrontendSettings };
  storeSettings: (next: FrontendSettings) => void;
}

// The settings the page holds: the defaults until the start-up read, then
// every copy announced by "jxo:settings-changed" and every answer of a save.
export function useHomeSettings(): HomeSettings {
  const [settings, settingsRef, storeSettings] = useHeldState<FrontendSettings>(() => defaultSettings());
  useEffect(() => {
    const onSettings = (event: Event) => {
      const detail = (event as CustomEvent<FrontendSettings>).detail;
      if (detail) storeSettings(detail);
    };
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettings);
    return () => window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettings);
  }, [storeSettings]);
  return { settings, settingsRef, storeSettings };
}

// "Skip current": saves the skip record, renewed to now, and tells the user
// through `notify`; a failed save becomes the action failure.
export function useSkipUpdate(
  { settingsRef, storeSettings }: HomeSettings,
  setActionFailure: (failure: Failure | null) => void,
  notify: (text: string) => void,
): (record: SkipRecord) => Promise<void> {
  const { t } = useI18n();
  const latest = useLatest({ setActionFailure, notify });
  return useCallback(
    async (record: SkipRecord) => {
      latest.current.setActionFailure(null);
      try {
        storeSettings(await managerApi.setSettings({ ...settingsRef.current, skippedMorvaUpdate: { ...record, skippedAt: Date.now() } }));
        latest.current.notify(t("home.skip.toast", { version: record.version }));
      } catch (error) {
        latest.current.setActionFailure(describeFailure(error, t));
      }
    },
    [settingsRef, storeSettings, t],
  );
}

interface StartupCheckOptions {
  storeSettings: (next: FrontendSettings) => void;
  // Started right after the settings are stored, without waiting; `alive`
  // turns false once the view is gone.
  alongside?: (alive: () => boolean) => void;
  refreshStatus: () => unknown;
  planCheck: () => unknown;
}

// Once, at mount: the settings (the defaults when they cannot be read), a
// status refresh, and a plan check when `checkOnStartup` asks for one,
// unless an install or update is running, which the reattachment follows.
function useStartupCheck(options: StartupCheckOptions): void {
  const latest = useLatest(options);
  useEffect(() => {
    let gone = false;
    void (async () => {
      const loaded = await managerApi.getSettings().catch(() => defaultSettings());
      if (gone) return;
      latest.current.storeSettings(loaded);
      latest.current.alongside?.(() => !gone);
      void latest.current.refreshStatus();
      const snapshot = await managerApi.getOperationSnapshot<OperationSnapshot>().catch(() => null);
      if (gone || (snapshot && (snapshot.kind === "install" || snapshot.kind === "update"))) return;
      if (loaded.checkOnStartup) void latest.current.planCheck();
    })();
    return () => {
      gone = true;
    };
  }, []);
}

// While `periodicCheck` is on, a plan check every interval the settings give
// (never under a minute), skipped while an activity holds the page.
function usePeriodicCheck(settings: FrontendSettings, busy: () => boolean, planCheck: () => unknown): void {
  const latest = useLatest({ busy, planCheck });
  useEffect(() => {
    if (!settings.periodicCheck) return;
    const timer = window.setInterval(() => {
      if (!latest.current.busy()) void latest.current.planCheck();
    }, periodicIntervalMs(settings.periodicCheckIntervalSeconds));
    return () => window.clearInterval(timer);
  }, [settings.periodicCheck, settings.periodicCheckIntervalSeconds]);
}

export interface HomeChecksOptions<Status extends { installed: ShownInstall | null }> {
  platform: Platform;
  home: HomeSettings;
  status: HomeStatus<Status>;
  // Started at mount right after the settings, without waiting.
  alongside?: (alive: () => boolean) => void;
  planCheck: () => unknown;
  // An activity holds the page: no periodic or focus check now.
  busy: () => boolean;
  // The plan held at the moment a focus re-check's status arrives.
  heldPlan: () => { installed: ShownInstall | null } | null;
  // The focus re-check found another install: close the sheets, plan again.
  onInstallChanged: () => void;
}

export function useHomeChecks<Status extends { installed: ShownInstall | null }>(options: HomeChecksOptions<Status>): void {
  const { platform, home, status, alongside, planCheck, busy, heldPlan, onInstallChanged } = options;
  useStartupCheck({ storeSettings: home.storeSettings, alongside, refreshStatus: () => status.refresh(), planCheck });
  usePeriodicCheck(home.settings, busy, planCheck);
  useInstallFocusRecheck({ platform, read: status.read, accept: status.accept, heldPlan, onInstallChanged, busy });
}
