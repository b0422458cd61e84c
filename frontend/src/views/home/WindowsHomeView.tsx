// The home page on Windows: the install's status and plan, the actions that
// fit, and the update and install flows with their progress page, paused
// downloads and the record of installs whose managed record may be missing.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { defaultSettings, errorCode, isDownloadCancelled, managerApi, type HistoricalRelease, type Json } from "../../api/client";
import type {
  HistoricalSelection,
  OperationCompletion,
  OperationSnapshot,
  ResumeKind,
} from "../../api/records/operations";
import type { WinPerformResult, WinPlan, WinStatus } from "../../api/records/windows";
import { useI18n } from "../../i18n";
import { Banner, describeFailure, FailureBanner, formatDateTime, formatMegabytes, plainFailure, type Failure } from "../../ui";
import { BusySlot } from "./busySlot";
import {
  actionButtons,
  homeSituation,
  installsAgree,
  offersOtherVersions,
  recordNeeded,
  resultLine,
  shownInstall,
  skipRecordForPlan,
  type BusyKind,
} from "./homeModel";
import {
  ActionRow,
  HomeFooter,
  HomeHero,
  HomeProgressPage,
  HomeResult,
  HomeTopBar,
  homeMetaRows,
  ManualExistingEntry,
  MetaList,
  OtherVersionEntry,
  SkipLine,
  UpdateConfirmSheet,
} from "./HomeParts";
import { installLocationDecision, msixRisk, planNeedsLocation, switchToPortable, useInstallLocation } from "./installLocation";
import { InstallLocationSheet } from "./InstallLocationSheet";
import { ManualExistingSheet } from "./ManualExistingSheet";
import { MsixRiskBanner } from "./MsixRiskBanner";
import type { PausedContext } from "./pausedContext";
import { clearedMarker, readMarker, writeMarker, type RecoveryMarker } from "./recoveryMarker";
import { useDownloadProgress } from "./useDownloadProgress";
import { useHeldState } from "./useHeldState";
import { useHomeChecks, useHomeSettings, useSkipUpdate } from "./useHomeChecks";
import { useHomeScene } from "./useHomeScene";
import { useHomeStatus } from "./useHomeStatus";
import { manualSheetProps, useManualExisting, windowsCandidate } from "./useManualExisting";
import { useWindowsOperationReattach } from "./useOperationReattach";
import { usePausedDownload } from "./usePausedDownload";
import { VersionPicker } from "./VersionPicker";

export interface HomeVariantProps {
  onOpenSettings: () => void;
  hostArchitecture: string | null;
}

// The Windows expectation of the perform flow, and as win_perform_update takes it.
interface PerformExpectation {
  platform: "windows";
  currentVersion: string | null;
  targetVersion: string;
  packageMoniker: string;
  route: string;
}
interface HistoricalExpectation {
  platform: "windows";
  currentPath: string | null;
  currentVersion: string | null;
  currentSource: string | null;
}

const NOTHING_CHANGED = new Set(["failed-before-commit", "rolled-back"]);

function sentExpectation(e: PerformExpectation) {
  return { currentVersion: e.currentVersion, latestVersion: e.targetVersion, packageMoniker: e.packageMoniker, route: e.route };
}

export function WindowsHomeView({ onOpenSettings, hostArchitecture }: HomeVariantProps) {
  const { t, lang } = useI18n();
  const describe = useCallback((error: unknown) => describeFailure(error, t), [t]);

  // --- state, with refs for the flows that read it after an await
  const home = useHomeSettings();
  const { settings, settingsRef, storeSettings } = home;
  const [defaultRoot, setDefaultRoot] = useState<string | null>(null);
  const installStatus = useHomeStatus<WinStatus>({ read: () => managerApi.winStatus<WinStatus>() });
  const { status, statusRef, statusAnswered, statusFailed } = installStatus;
  const storeStatus = installStatus.store;
  const [plan, planRef, storePlan] = useHeldState<WinPlan | null>(null);
  const [planFailure, setPlanFailure] = useState<Failure | null>(null);
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [result, setResult] = useState<WinPerformResult | null>(null);
  const [flow, setFlow] = useState<{ from: string; to: string } | null>(null);
  const [marker, markerRef, setMarker] = useHeldState<RecoveryMarker | null>(() => readMarker());
  const startedTokens = useRef(new Set<string>());
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [launching, setLaunching] = useState(false);
  const launchingRef = useRef(false);

  const [busyKind, setBusyKind] = useState<BusyKind | null>(null);
  const slot = useMemo(() => new BusySlot(setBusyKind), []);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const download = usePausedDownload({
    platform: "windows",
    busy: () => slot.kind !== null,
    setActionFailure,
    run: (context, expectation) => {
      const historical = context.historical;
      if (historical) {
        const { selection, blockUpdates, installRoot } = historical;
        return historicalFlow(selection, blockUpdates, installRoot, true, expectation as HistoricalExpectation, context);
      }
      const installRoot = context.resume?.installRoot ?? context.installRoot ?? null;
      return performFlow(context.kind, installRoot, expectation as PerformExpectation, context);
    },
    discardDownload: () => managerApi.winDiscardDownload(),
    onDiscarded: () => setNotice(t("progress.cancelled")),
  });
  const { paused, setPaused } = download;

  const progress = useDownloadProgress({
    eventName: "win://download-progress",
    pause: (id) => managerApi.winPauseDownload(id),
    cancel: (id) => managerApi.winCancelDownload(id),
    readSnapshot: () => managerApi.getOperationSnapshot<OperationSnapshot>(),
    onError: setActionFailure,
  });

  // --- reading status and plan
  const refreshStatus = (generation?: number): Promise<WinStatus | null> =>
    installStatus.refresh(() => generation === undefined || slot.isCurrent(generation));

  // The plan load under a generation; true when the plan arrived.
  const loadPlan = async (generation: number): Promise<boolean> => {
    setPlanFailure(null);
    setActionFailure(null);
    setNotice(null);
    try {
      const next = await managerApi.winPlanUpdate<WinPlan>();
      if (slot.isCurrent(generation)) storePlan(next);
      return true;
    } catch (error) {
      if (slot.isCurrent(generation)) {
        storePlan(null);
        setPlanFailure(describe(error));
      }
      return false;
    }
  };

  const planCheck = async (): Promise<boolean> => {
    if (slot.kind !== null) return false;
    const generation = slot.begin("plan");
    await loadPlan(generation);
    slot.release(generation);
    return true;
  };

  const refreshAll = async () => {
    const generation = slot.begin("plan");
    await Promise.all([refreshStatus(generation), loadPlan(generation)]);
    slot.release(generation);
  };

  // --- the recovery marker
  const holdMarker = (next: RecoveryMarker) => {
    writeMarker(next);
    setMarker(next);
  };
  const clearMarkerOf = (token: string) => {
    setMarker(clearedMarker(markerRef.current, token));
    startedTokens.current.delete(token);
  };
  const markerToken = () => readMarker()?.token ?? markerRef.current?.token ?? null;

  const reconcile = async (token: string, given?: number): Promise<OperationCompletion | null> => {
    const generation = given ?? slot.begin("plan");
    let record: OperationCompletion | null = null;
    try {
      const answer = await managerApi.getOperationCompletion<OperationCompletion | null>(token);
      record = answer && answer.id === token ? answer : null;
    } catch {
      record = null;
    }
    if (!slot.isCurrent(generation)) return record;
    if (record && NOTHING_CHANGED.has(record.state)) clearMarkerOf(token);
    const [next] = await Promise.all([refreshStatus(generation), loadPlan(generation)]);
    if (slot.isCurrent(generation) && next?.installed && next.status === "managed") clearMarkerOf(token);
    if (given === undefined) slot.release(generation);
    return record;
  };

  const recheckMarker = () => {
    const token = markerRef.current?.token;
    if (token) void reconcile(token);
    else void refreshAll();
  };

  // Writes the marker an answered install leaves: present or unknown when a
  // record is still needed, else none for this token.
  const settleMarker = (answer: WinPerformResult, token: string, current: boolean) => {
    if (!recordNeeded(answer)) {
      clearMarkerOf(token);
      return;
    }
    if (!current) return;
    const present = answer.outcome?.appState === "present" || !!answer.installed;
    holdMarker({ state: present ? "present" : "unknown", token });
  };

  // --- the sheets of a fresh install
  const location = useInstallLocation({
    settings,
    storeSettings,
    setActionFailure,
    runInstall: (root) => performFlow("install", root),
    runHistorical: (pending, root) =>
      historicalFlow(pending.selection, pending.blockUpdates, root, true, (pending.expectation as HistoricalExpectation | null) ?? undefined),
  });

  // --- the perform flow: an update, or a fresh install
  const performFlow = async (
    kind: ResumeKind,
    installRoot?: string | null,
    expectation?: PerformExpectation,
    resume?: PausedContext,
  ): Promise<void> => {
    if (slot.kind !== null) return;
    const generation = slot.begin(kind);
    progress.resetStop();
    setActionFailure(null);
    setNotice(null);
    if (!resume) setPaused(null);
    let expected = expectation;
    if (!expected) {
      try {
        let held = planRef.current;
        if (!held) {
          held = await managerApi.winPlanUpdate<WinPlan>();
          if (slot.isCurrent(generation)) storePlan(held);
        }
        const detail = held?.plan;
        if (!detail) throw new Error(t("error.generic"));
        expected = {
          platform: "windows",
          currentVersion: detail.currentVersion ?? null,
          targetVersion: detail.latestVersion,
          packageMoniker: detail.packageMoniker,
          route: detail.route,
        };
      } catch (error) {
        if (slot.isCurrent(generation)) setActionFailure(describe(error));
        if (slot.release(generation)) progress.resetStop();
        return;
      }
    }
    const from = kind === "perform" ? (expected.currentVersion ?? "") : "";
    const to = expected.targetVersion;
    const root = installRoot ?? null;
    let stopListening: () => void = () => {};
    let token: string | null = null;
    try {
      stopListening = progress.startListening({});
      if (!slot.isCurrent(generation)) return;
      token = await managerApi.armDestructive("update");
      if (resume) setPaused(null);
      startedTokens.current.add(token);
      holdMarker({ state: "unknown", token });
      const answer = await managerApi.winPerformUpdate<WinPerformResult>(true, sentExpectation(expected), root, token, kind);
      const current = slot.isCurrent(generation);
      if (current) {
        setResult(answer);
        setFlow(kind === "perform" && from !== "" && to !== "" ? { from, to } : null);
        setConfirmOpen(false);
        location.close();
      }
      settleMarker(answer, token, current);
      await refreshStatus(generation);
      await loadPlan(generation);
    } catch (error) {
      await flowFailed(error, token, generation, {
        kind,
        resume,
        pausedContext: () => ({
          kind,
          dl: progress.lastProgress.current,
          installRoot: root,
          resume: { kind, installRoot: root, expectation: expected as unknown as Json },
        }),
        closeSheets: true,
      });
    } finally {
      stopListening();
      if (slot.release(generation)) progress.resetStop();
    }
  };

  // The failure steps both flows share.
  const flowFailed = async (
    error: unknown,
    token: string | null,
    generation: number,
    how: { kind: ResumeKind; resume?: PausedContext; pausedContext: () => PausedContext; closeSheets: boolean; historical?: boolean },
  ) => {
    const code = errorCode(error);
    const cancelled = isDownloadCancelled(error);
    const benign = code === "stale_expectation" || cancelled;
    let completion: OperationCompletion | null = null;
    if (token !== null) {
      if (benign) clearMarkerOf(token);
      else completion = await reconcile(token, generation);
    }
    if (!slot.isCurrent(generation)) return;
    if (how.closeSheets) {
      setConfirmOpen(false);
      location.close();
    }
    const stop = progress.stopRequestRef.current;
    if (stop === "pause" && cancelled) {
      setPaused(how.pausedContext());
    } else if (cancelled) {
      setNotice(t("progress.cancelled"));
    } else if (code === "stale_expectation") {
      if (how.historical) setPaused(null);
      await refreshStatus(generation);
      const planned = await loadPlan(generation);
      if (planned && slot.isCurrent(generation)) setNotice(t("home.stale.rechecked"));
    } else {
      if (how.resume && (token === null || (completion !== null && NOTHING_CHANGED.has(completion.state)))) setPaused(how.resume);
      setActionFailure(describe(error));
    }
  };

  // --- the historical flow: an older release or a local package
  const historicalFlow = async (
    selection: HistoricalSelection,
    blockUpdates: boolean,
    installRoot?: string | null,
    skipLocation = false,
    expectation?: HistoricalExpectation,
    resume?: PausedContext,
  ): Promise<void> => {
    if (slot.kind !== null) throw { code: "operation_busy", message: t("error.busy") };
    setPickerOpen(false);
    const held = statusRef.current;
    const current = held?.status === "managed" ? held.installed : null;
    const expected: HistoricalExpectation = expectation ?? {
      platform: "windows",
      currentPath: current?.path ?? null,
      currentVersion: current?.version ?? null,
      currentSource: current?.source ?? null,
    };
    const fresh = !expected.currentPath;
    if (fresh && !skipLocation) {
      location.openSheet({ selection, blockUpdates, expectation: expected as unknown as Json });
      return;
    }
    const kind: ResumeKind = fresh ? "install" : "perform";
    const generation = slot.begin(kind);
    const from = expected.currentVersion ?? "";
    const root = installRoot ?? null;
    progress.resetStop();
    location.close();
    setActionFailure(null);
    setNotice(null);
    if (!resume) setPaused(null);
    let stopListening: () => void = () => {};
    let token: string | null = null;
    try {
      stopListening = progress.startListening({});
      if (!slot.isCurrent(generation)) return;
      token = fresh ? await managerApi.beginTrackedOperation("install") : await managerApi.armDestructive("update");
      if (resume) setPaused(null);
      startedTokens.current.add(token);
      holdMarker({ state: "unknown", token });
      const { platform: _platform, ...sent } = expected;
      const answer = await managerApi.winInstallHistoricalRelease<WinPerformResult>(
        selection as unknown as HistoricalRelease,
        blockUpdates,
        sent,
        token,
        root,
      );
      const stillCurrent = slot.isCurrent(generation);
      if (stillCurrent) {
        setResult(answer);
        setFlow(!fresh && from !== "" ? { from, to: selection.version } : null);
      }
      settleMarker(answer, token, stillCurrent);
      await refreshStatus(generation);
      await loadPlan(generation);
      const reread = await managerApi.getSettings();
      if (slot.isCurrent(generation)) storeSettings(reread);
    } catch (error) {
      await flowFailed(error, token, generation, {
        kind,
        resume,
        historical: true,
        closeSheets: false,
        pausedContext: () => ({
          kind,
          dl: progress.lastProgress.current,
          historical: { selection, blockUpdates, expectation: expected as unknown as Json, installRoot: root },
        }),
      });
    } finally {
      stopListening();
      if (slot.release(generation)) progress.resetStop();
    }
  };

  useWindowsOperationReattach({
    slot,
    progress,
    setPaused,
    afterOperation: () => {
      const token = markerToken();
      if (token) void reconcile(token);
      else void refreshAll();
    },
    busyKind: () => slot.kind,
  });

  // --- the page's own actions
  const startInstall = async () => {
    const decision = installLocationDecision(settingsRef.current, planRef.current);
    if (decision === "location") return location.openSheet(null);
    if (decision === "direct") return void performFlow("install");
    if (slot.kind !== null) return;
    const generation = slot.begin("plan");
    setPlanFailure(null);
    setActionFailure(null);
    let needsLocation: boolean | null = null;
    try {
      const next = await managerApi.winPlanUpdate<WinPlan>();
      if (slot.isCurrent(generation)) {
        storePlan(next);
        needsLocation = planNeedsLocation(next);
      }
    } catch (error) {
      if (slot.isCurrent(generation)) setPlanFailure(describe(error));
    }
    slot.release(generation);
    if (needsLocation === true) location.openSheet(null);
    else if (needsLocation === false) void performFlow("install");
  };

  const startUpdate = () => {
    if (settingsRef.current.askBefore) setConfirmOpen(true);
    else void performFlow("perform");
  };

  const skipUpdate = useSkipUpdate(home, setActionFailure, setNotice);
  const skip = () => {
    const record = skipRecordForPlan(planRef.current?.plan ?? null);
    if (record) void skipUpdate(record);
  };

  const launch = async () => {
    if (slot.kind !== null || launchingRef.current) return;
    launchingRef.current = true;
    setLaunching(true);
    setActionFailure(null);
    const generation = slot.begin("launch");
    try {
      if (statusRef.current?.running) await managerApi.winRestart();
      else await managerApi.winLaunch();
      if (statusRef.current) storeStatus({ ...statusRef.current, running: true });
    } catch (error) {
      if (slot.isCurrent(generation)) setActionFailure(describe(error));
    } finally {
      launchingRef.current = false;
      setLaunching(false);
      slot.release(generation);
    }
  };

  const adopt = async () => {
    const generation = slot.begin("adopt");
    const token = markerToken();
    setPlanFailure(null);
    setActionFailure(null);
    setNotice(null);
    try {
      const next = await managerApi.winAdopt<WinStatus>();
      storeStatus(next);
      if (token) clearMarkerOf(token);
    } catch (error) {
      setActionFailure(describe(error));
    } finally {
      slot.release(generation);
    }
  };

  // --- the manual choice of an existing install
  const upToDateRef = useRef<string | null>(null);
  const manual = useManualExisting<WinStatus>({
    pick: async () =>
      windowsCandidate(await managerApi.winPickExistingInstall<{ path: string; version: string } | null>(), upToDateRef.current),
    adopt: (path) => managerApi.winAdoptPath<WinStatus>(path),
    markerToken,
    onAdopted: (next, token) => {
      installStatus.accept(next);
      if (token) clearMarkerOf(token);
      void planCheck();
    },
  });

  // --- start-up, periodic and focus checks
  useHomeChecks({
    platform: "windows",
    home,
    status: installStatus,
    alongside: (alive) =>
      managerApi.winDefaultInstallRoot<string>().then(
        (root) => alive() && setDefaultRoot(root),
        () => {},
      ),
    planCheck,
    busy: () => slot.kind !== null,
    heldPlan: () => planRef.current,
    onInstallChanged: () => {
      setConfirmOpen(false);
      location.close();
      manual.reset();
      void planCheck();
    },
  });

  // A marker left by an earlier page: reconcile its token once no running
  // operation carries it.
  const examined = useRef(new Set<string>());
  useEffect(() => {
    const token = marker?.token;
    if (!token || startedTokens.current.has(token) || examined.current.has(token)) return;
    examined.current.add(token);
    void (async () => {
      let running: OperationSnapshot | null = null;
      try {
        running = await managerApi.getOperationSnapshot<OperationSnapshot>();
      } catch {
        running = null;
      }
      if (!running || running.id !== token) void reconcile(token);
    })();
  }, [marker]);

  // --- derived values
  const detail = plan?.plan ?? null;
  const shown = shownInstall(plan, status);
  const agreement = installsAgree(shown, status);
  const managed = agreement && status?.status === "managed";
  const skipRecord = skipRecordForPlan(detail);
  const { updateAvailable, checking, state, showMeta } = homeSituation({
    shown,
    detail,
    storedSkip: settings.skippedMorvaUpdate,
    skipRecord,
    statusAnswered,
    statusFailed,
    externalHere: agreement && status?.status === "external",
    busyKind,
    hasPlan: !!plan,
    planFailed: !!planFailure,
  });
  const routeLabel = detail?.route === "portable-fallback" ? t("win.route.portable") : t("win.route.msix");
  const currentVersion = shown?.version || detail?.latestVersion || "";
  const releasedAt = formatDateTime(plan?.release?.releasedAt ?? null, lang);
  const updateDate = updateAvailable ? releasedAt : null;
  const upToDateDate = detail?.upToDate === true ? releasedAt : null;
  upToDateRef.current = upToDateDate;
  const sizeText = updateAvailable && detail?.downloadSize != null ? t("home.update.size", { size: formatMegabytes(detail.downloadSize) }) : null;

  useEffect(() => {
    if (marker && marker.token === null && managed) {
      writeMarker(null);
      setMarker(null);
    }
  }, [marker, managed]);

  const { sceneKey, operating } = useHomeScene(scrollRef, { lang, paused, busyKind, state, checking });

  if (operating || paused) {
    return (
      <HomeProgressPage sceneKey={sceneKey} scrollRef={scrollRef} progress={progress} download={download} busyKind={busyKind} failure={actionFailure} />
    );
  }

  const busy = busyKind !== null;
  const metaRows = homeMetaRows({
    latestVersion: updateAvailable ? detail?.latestVersion || null : null,
    updateDate,
    sizeText,
    currentVersion,
    upToDateDate,
    path: shown?.path ?? null,
  });
  const line = result ? resultLine(result, flow) : null;
  const markerAction = state === "external" ? t("home.external.cta") : t("home.recheck");
  const markerText =
    marker && (marker.state === "unknown" && state !== "external" ? t("install.partial.pending", { action: markerAction }) : t("install.partial.note", { action: markerAction }));
  const sheetOpen = confirmOpen || location.open || manual.open || pickerOpen;
  const showOtherVersions = offersOtherVersions(state, checking, statusFailed, !!shown);

  return (
    <>
      <HomeTopBar onOpenSettings={onOpenSettings} />
      <div className="scroll home-scroll" ref={scrollRef} inert={sheetOpen || undefined} data-home={state} data-checking={checking || undefined}>
        {line && (
          <HomeResult
            line={line}
            onClose={() => {
              setResult(null);
              setFlow(null);
            }}
          />
        )}
        {markerText && <Banner tone="warn">{markerText}</Banner>}
        {notice && <Banner tone="info">{notice}</Banner>}
        {actionFailure && <FailureBanner failure={actionFailure} />}
        <HomeHero state={state} checking={checking} managed={managed} planFailure={planFailure} fallbackFailure={plainFailure(t("home.error.sub"))} />
        {showMeta && <MetaList rows={metaRows} />}
        {!checking && msixRisk(settings, plan) && (state === "none" || state === "update") && (
          <MsixRiskBanner
            disabled={busy}
            onSwitch={() =>
              void switchToPortable(settingsRef.current, { storeSettings, setActionFailure, recheck: planCheck, describe })
            }
          />
        )}
        <ActionRow
          buttons={actionButtons(state, checking, marker !== null, !!shown)}
          busy={busy}
          updateLayout={!checking && marker === null && state === "update"}
          handlers={{
            launch: { running: status?.running === true, launching, onLaunch: () => void launch() },
            onRecheck: () => void planCheck(),
            onReconcile: recheckMarker,
            onUpdate: startUpdate,
            onAdopt: () => void adopt(),
            onInstall: () => void startInstall(),
          }}
        />
        {!checking && state === "none" && (
          <ManualExistingEntry disabled={busy || manual.busy !== null} onOpen={manual.openSheet} />
        )}
        {!checking && state === "update" && skipRecord && <SkipLine version={skipRecord.version} disabled={busy} onSkip={skip} />}
        {showOtherVersions && <OtherVersionEntry disabled={busy} onOpen={() => setPickerOpen(true)} />}
        {shown && <HomeFooter source={settings.source} onOpenSettings={onOpenSettings} />}
      </div>
      <UpdateConfirmSheet
        open={confirmOpen && !!detail}
        version={detail?.latestVersion ?? ""}
        body={t("win.confirm.body")}
        routeLine={routeLabel}
        onDismiss={() => setConfirmOpen(false)}
        onConfirm={() => void performFlow("perform")}
      />
      <InstallLocationSheet
        open={location.open}
        installRoot={settings.installRoot}
        defaultRoot={defaultRoot ?? defaultSettings().installRoot}
        picking={location.picking}
        onDismiss={location.dismiss}
        onUseRoot={location.useRoot}
        onBrowse={() => void location.browse()}
      />
      <ManualExistingSheet {...manualSheetProps(manual)} />
      <VersionPicker
        open={pickerOpen}
        platform="windows"
        currentVersion={shown?.version ?? ""}
        architecture={hostArchitecture ?? shown?.arch ?? null}
        onDismiss={() => setPickerOpen(false)}
        onInstall={(selection, blockUpdates) => historicalFlow(selection, blockUpdates)}
      />
    </>
  );
}
