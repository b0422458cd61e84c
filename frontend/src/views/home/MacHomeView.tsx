// The home page on macOS: the Windows page's layout and rules through the
// mac_* commands, with a plain busy kind, no recovery marker, ambiguous
// installs, notices as a result bar and a done screen after a fresh install.
import { useCallback, useEffect, useRef, useState } from "react";
import { languageDirection } from "../../i18n/languages";
import { useI18n } from "../../i18n";
import {
  defaultSettings,
  errorCode,
  isDownloadCancelled,
  managerApi,
  SETTINGS_CHANGED_EVENT,
  type AncillaryOutcome,
  type FrontendSettings,
  type HistoricalRelease,
  type Json,
} from "../../managerApi";
import { TopBar } from "../../shell/TitleBars";
import {
  Banner,
  describeFailure,
  FailureBanner,
  formatDateTime,
  formatMegabytes,
  Icon,
  overrideFailure,
  plainFailure,
  ResultBar,
  StatusRing,
  useHeroEntrance,
  type Failure,
} from "../../ui";
import { ActionRow, HomeFooter, HomeHero, MetaList, SkipLine, UpdateConfirmSheet, type MetaRow } from "./HomeParts";
import {
  actionButtons,
  deriveHomeState,
  installIdentity,
  isSameSkip,
  periodicIntervalMs,
  RESULT_DISMISS_MS,
  shownInstall,
  type BusyKind,
  type ShownInstall,
  type SkipRecord,
} from "./homeModel";
import { ManualExistingEntry } from "./ManualExistingEntry";
import { ManualExistingSheet } from "./ManualExistingSheet";
import { OperationProgressView } from "./OperationProgressView";
import type { HistoricalSelection, OperationSnapshot, PausedContext, ResumeKind } from "./operationRecords";
import { OtherVersionEntry } from "./OtherVersionEntry";
import { useDownloadProgress } from "./useDownloadProgress";
import { useFocusRecheck } from "./useFocusRecheck";
import { macCandidate, useManualExisting } from "./useManualExisting";
import { VersionPicker } from "./VersionPicker";
import type { HomeVariantProps } from "./WindowsHomeView";

export interface MacInstall extends ShownInstall {
  build: number;
  shortVersion: string;
}

export interface MacStatus {
  installed: MacInstall | null;
  status: string;
  running: boolean;
  ambiguousPaths?: string[];
  outcome?: AncillaryOutcome;
}

export interface MacPlanDetail {
  upToDate: boolean;
  currentBuild: number;
  latestBuild: number;
  latestShortVersion: string;
  downloadSize: number;
}

export interface MacPlan {
  installed: MacInstall | null;
  plan: MacPlanDetail | null;
  installedPubDate: string | null;
  latestPubDate: string | null;
}

export interface MacResult {
  rolledBack?: boolean;
  relaunchFailed?: boolean;
  warning?: string | null;
}

interface MacNotice {
  title: string;
  detail: string | null;
}

interface MacExpectation {
  platform: "macos";
  [key: string]: unknown;
}

const versionOf = (install: MacInstall | null | undefined) =>
  install ? install.shortVersion || `build ${install.build}` : "";
const latestOf = (detail: MacPlanDetail) => detail.latestShortVersion || `build ${detail.latestBuild}`;

export function macSkipRecord(detail: MacPlanDetail | null, now = Date.now()): SkipRecord | null {
  if (!detail || detail.upToDate) return null;
  return { platform: "macos", target: `macos:${detail.latestBuild}`, version: latestOf(detail), skippedAt: now };
}

const needsRecord = (outcome: AncillaryOutcome | null | undefined) =>
  Array.isArray(outcome?.recoveryActions) && (outcome.recoveryActions as string[]).includes("record_provenance");

export function MacHomeView({ onOpenSettings, hostArchitecture }: HomeVariantProps) {
  const { t, lang } = useI18n();
  const describe = useCallback((error: unknown) => describeFailure(error, t), [t]);
  const [settings, setSettingsState] = useState<FrontendSettings>(() => defaultSettings());
  const settingsRef = useRef(settings);
  const storeSettings = (next: FrontendSettings) => {
    settingsRef.current = next;
    setSettingsState(next);
  };
  const [status, setStatusState] = useState<MacStatus | null>(null);
  const statusRef = useRef<MacStatus | null>(null);
  const [statusAnswered, setStatusAnswered] = useState(false);
  const [statusFailed, setStatusFailed] = useState(false);
  const [plan, setPlanState] = useState<MacPlan | null>(null);
  const planRef = useRef<MacPlan | null>(null);
  const [planFailure, setPlanFailure] = useState<Failure | null>(null);
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const [notice, setNotice] = useState<MacNotice | null>(null);
  const [result, setResult] = useState<MacResult | null>(null);
  const [flow, setFlow] = useState<{ from: string; to: string } | null>(null);
  const [paused, setPausedState] = useState<PausedContext | null>(null);
  const pausedRef = useRef<PausedContext | null>(null);
  const [busyKind, setBusyKindState] = useState<BusyKind | null>(null);
  const busyRef = useRef<BusyKind | null>(null);
  const checks = useRef(0);
  const [launching, setLaunching] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [done, setDone] = useState(false);
  const [adopting, setAdopting] = useState(false);
  const resumeInFlight = useRef(false);
  const discardInFlight = useRef(false);
  const [discarding, setDiscarding] = useState(false);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const setBusy = (kind: BusyKind | null) => {
    busyRef.current = kind;
    setBusyKindState(kind);
  };
  const storeStatus = (next: MacStatus) => {
    statusRef.current = next;
    setStatusState(next);
    if (next.status === "external") setPickerOpen(false);
  };
  const storePlan = (next: MacPlan | null) => {
    planRef.current = next;
    setPlanState(next);
  };
  const setPaused = (next: PausedContext | null) => {
    pausedRef.current = next;
    setPausedState(next);
  };

  const progress = useDownloadProgress({
    eventName: "mac://download-progress",
    pause: (id) => managerApi.macPauseDownload(id),
    cancel: (id) => managerApi.macCancelDownload(id),
    readSnapshot: () => managerApi.getOperationSnapshot<OperationSnapshot>(),
    onError: setActionFailure,
  });

  const refreshStatus = async (): Promise<MacStatus | null> => {
    try {
      const next = await managerApi.macStatus<MacStatus>();
      storeStatus(next);
      setStatusFailed(false);
      return next;
    } catch {
      setStatusFailed(true);
      return null;
    } finally {
      setStatusAnswered(true);
    }
  };

  // Clears the page's messages, then reads plan and status together; only
  // the newest check empties the busy kind.
  const planCheck = async (): Promise<boolean> => {
    if (busyRef.current !== null && busyRef.current !== "plan") return false;
    const check = ++checks.current;
    setBusy("plan");
    setPlanFailure(null);
    setActionFailure(null);
    setNotice(null);
    let planned = false;
    await Promise.all([
      managerApi.macPlanUpdate<MacPlan>().then(
        (next) => {
          storePlan(next);
          planned = true;
        },
        (error) => {
          storePlan(null);
          setPlanFailure(describe(error));
        },
      ),
      refreshStatus(),
    ]);
    if (check === checks.current && busyRef.current === "plan") setBusy(null);
    return planned;
  };

  const endFlow = (stopListening: () => void, owns = true) => {
    stopListening();
    if (owns) setBusy(null);
    progress.resetStop();
  };

  // The failure branches the three flows share.
  const flowFailed = async (error: unknown, pausedContext: () => PausedContext, resume: PausedContext | undefined, putBack: boolean) => {
    const cancelled = isDownloadCancelled(error);
    if (progress.stopRequestRef.current === "pause" && cancelled) {
      setPaused(pausedContext());
    } else if (cancelled) {
      setNotice({ title: t("progress.cancelled"), detail: null });
    } else if (errorCode(error) === "stale_expectation") {
      setBusy(null);
      if (await planCheck()) setNotice({ title: t("home.stale.rechecked"), detail: null });
    } else {
      if (resume && putBack) setPaused(resume);
      setActionFailure(describe(error));
    }
  };

  const installFlow = async (expectation?: MacExpectation, resume?: PausedContext) => {
    if (busyRef.current !== null) return;
    setBusy("install");
    setActionFailure(null);
    if (!resume) setPaused(null);
    let expected = expectation;
    if (!expected) {
      try {
        let held = planRef.current;
        if (!held) {
          held = await managerApi.macPlanUpdate<MacPlan>();
          storePlan(held);
        }
        const detail = held?.plan;
        if (!detail) throw new Error("macOS appcast has no install target");
        expected = {
          platform: "macos",
          currentBuild: null,
          targetBuild: detail.latestBuild,
          installPath: null,
          currentVersion: null,
          targetVersion: latestOf(detail),
        };
      } catch (error) {
        setActionFailure(describe(error));
        setBusy(null);
        return;
      }
    }
    const stopListening = progress.startListening({});
    try {
      const answer = await managerApi.macInstall<MacStatus>({ targetBuild: expected.targetBuild, targetVersion: expected.targetVersion });
      if (resume) setPaused(null);
      storeStatus(answer);
      setDone(true);
      setBusy(null);
      await planCheck();
      if (answer.outcome?.primaryOk === true && needsRecord(answer.outcome))
        setNotice({ title: t("install.partial.note", { action: t("install.partial.record") }), detail: null });
    } catch (error) {
      const expectedNow = expected;
      await flowFailed(
        error,
        () => ({ kind: "install", dl: progress.lastProgress.current, resume: { kind: "install", installRoot: null, expectation: expectedNow as Json } }),
        resume,
        true,
      );
    } finally {
      endFlow(stopListening);
    }
  };

  const updateFlow = async (expectation?: MacExpectation, resume?: PausedContext) => {
    let expected = expectation;
    const held = planRef.current;
    if (!expected && held?.installed && held.plan && !held.plan.upToDate) {
      const install = held.installed;
      expected = {
        platform: "macos",
        currentBuild: install.build,
        targetBuild: held.plan.latestBuild,
        installPath: install.path,
        currentVersion: versionOf(install),
        targetVersion: latestOf(held.plan),
      };
    }
    if (!expected || expected.currentBuild == null || !expected.installPath || busyRef.current !== null) return;
    setBusy("perform");
    setActionFailure(null);
    if (!resume) setPaused(null);
    const stopListening = progress.startListening({});
    const from = String(expected.currentVersion ?? "");
    const to = String(expected.targetVersion ?? "");
    try {
      const answer = await managerApi.macPerformUpdate<MacResult>({
        fromBuild: expected.currentBuild,
        toBuild: expected.targetBuild,
        path: expected.installPath,
        fromVersion: expected.currentVersion,
        toVersion: expected.targetVersion,
      });
      if (resume) setPaused(null);
      setResult(answer);
      setFlow(from && to ? { from, to } : null);
      setConfirmOpen(false);
      setBusy(null);
      await planCheck();
    } catch (error) {
      setConfirmOpen(false);
      const expectedNow = expected;
      await flowFailed(
        error,
        () => ({ kind: "perform", dl: progress.lastProgress.current, resume: { kind: "perform", installRoot: null, expectation: expectedNow as Json } }),
        resume,
        true,
      );
    } finally {
      endFlow(stopListening);
    }
  };

  const historicalFlow = async (selection: HistoricalSelection, blockUpdates: boolean, expectation?: MacExpectation, resume?: PausedContext) => {
    if (busyRef.current !== null) throw new Error(t("error.busy"));
    const held = statusRef.current;
    const managedInstall = held?.status === "managed" ? held.installed : null;
    const expected: MacExpectation = expectation ?? {
      platform: "macos",
      currentPath: managedInstall?.path ?? null,
      currentBuild: managedInstall?.build ?? null,
    };
    const fresh = !expected.currentPath;
    const kind: ResumeKind = fresh ? "install" : "perform";
    const mine = ++checks.current;
    setBusy(kind);
    setPickerOpen(false);
    setActionFailure(null);
    setNotice(null);
    if (!resume) setPaused(null);
    const stopListening = progress.startListening({});
    let token: string | null = null;
    try {
      token = fresh ? await managerApi.beginTrackedOperation("install") : await managerApi.armDestructive("update");
      const answer = await managerApi.macInstallHistoricalRelease<MacStatus>(
        selection as unknown as HistoricalRelease,
        blockUpdates,
        { path: (expected.currentPath as string | null) ?? null, build: (expected.currentBuild as number | null) ?? null },
        token,
      );
      if (resume) setPaused(null);
      storeStatus(answer);
      try {
        storeSettings(await managerApi.getSettings());
      } catch {
        // The held settings stay.
      }
      const warnings = ((answer.outcome?.warnings as string[] | undefined) ?? []).filter((w) => w !== "").join(" · ") || null;
      const record = needsRecord(answer.outcome);
      setBusy(null);
      await planCheck();
      if (fresh) {
        setDone(true);
        if (record || warnings)
          setNotice({
            title: record ? t("install.partial.note", { action: t("install.partial.record") }) : t("install.done.title"),
            detail: warnings,
          });
      } else {
        setNotice({
          title: record
            ? t("install.partial.note", { action: t("install.partial.record") })
            : t("success.flow", { from: versionOf(managedInstall), to: selection.version }),
          detail: warnings,
        });
      }
    } catch (error) {
      let completion: { state?: string } | null = null;
      if (resume && token) {
        try {
          completion = await managerApi.getOperationCompletion<{ state?: string }>(token);
        } catch {
          completion = null;
        }
      }
      const putBack = token === null || (completion?.state === "failed-before-commit" || completion?.state === "rolled-back");
      await flowFailed(
        error,
        () => ({
          kind,
          dl: progress.lastProgress.current,
          historical: { selection, blockUpdates, expectation: expected as Json, installRoot: null },
        }),
        resume,
        putBack,
      );
      if (!isDownloadCancelled(error) && errorCode(error) !== "stale_expectation") void refreshStatus();
    } finally {
      endFlow(stopListening, mine === checks.current);
    }
  };

  const resume = async () => {
    setActionFailure(null);
    const context = pausedRef.current;
    // While a check still runs the flow could not start: the paused
    // download stays on the page instead of being dropped unseen.
    if (!context || resumeInFlight.current || busyRef.current !== null) return;
    const historical = context.historical;
    const expectation = (historical ? historical.expectation : context.resume?.expectation) as MacExpectation | null;
    if (!expectation || expectation.platform !== "macos") {
      setActionFailure(describe(new Error(historical ? "invalid macOS resume context" : "missing exact macOS resume target")));
      return;
    }
    resumeInFlight.current = true;
    setPaused(null);
    try {
      if (historical) await historicalFlow(historical.selection, historical.blockUpdates, expectation, context);
      else if (context.kind === "install") await installFlow(expectation, context);
      else await updateFlow(expectation, context);
    } catch (error) {
      setPaused(context);
      setActionFailure(describe(error));
    } finally {
      resumeInFlight.current = false;
    }
  };

  const discard = async () => {
    if (discardInFlight.current || resumeInFlight.current) return;
    discardInFlight.current = true;
    setDiscarding(true);
    setActionFailure(null);
    try {
      await managerApi.macDiscardDownload();
      setPaused(null);
      setNotice({ title: t("progress.cancelled"), detail: null });
    } catch (error) {
      setActionFailure(overrideFailure(error, t, t("progress.discardFailed"), "paused_discard_failed"));
    } finally {
      discardInFlight.current = false;
      setDiscarding(false);
    }
  };

  const launch = async () => {
    if (busyRef.current !== null || launching) return;
    setLaunching(true);
    setActionFailure(null);
    try {
      if (statusRef.current?.running) await managerApi.macRestart();
      else await managerApi.macLaunch();
      if (statusRef.current) storeStatus({ ...statusRef.current, running: true });
    } catch (error) {
      setActionFailure(describe(error));
    } finally {
      setLaunching(false);
    }
  };

  const adopt = async () => {
    setBusy("adopt");
    setPlanFailure(null);
    setActionFailure(null);
    setNotice(null);
    try {
      storeStatus(await managerApi.macAdopt<MacStatus>());
    } catch (error) {
      setActionFailure(describe(error));
    } finally {
      setBusy(null);
    }
  };

  const skip = async (record: SkipRecord) => {
    setActionFailure(null);
    try {
      storeSettings(await managerApi.setSettings({ ...settingsRef.current, skippedMorvaUpdate: { ...record, skippedAt: Date.now() } }));
      setNotice({ title: t("home.skip.toast", { version: record.version }), detail: null });
    } catch (error) {
      setActionFailure(describe(error));
    }
  };

  const manual = useManualExisting<MacStatus>({
    pick: async () => macCandidate(await managerApi.macPickExistingInstall<MacInstall | null>()),
    adopt: (path) => managerApi.macAdoptPath<MacStatus>(path),
    onAdopted: (next) => {
      storeStatus(next);
      setStatusAnswered(true);
      setStatusFailed(false);
      void planCheck();
    },
  });

  useEffect(() => {
    let gone = false;
    void (async () => {
      const loaded = await managerApi.getSettings().catch(() => defaultSettings());
      if (gone) return;
      storeSettings(loaded);
      void refreshStatus();
      const snapshot = await managerApi.getOperationSnapshot<OperationSnapshot>().catch(() => null);
      if (gone || (snapshot && (snapshot.kind === "install" || snapshot.kind === "update"))) return;
      if (loaded.checkOnStartup) void planCheck();
    })();
    const onSettings = (event: Event) => {
      const detail = (event as CustomEvent<FrontendSettings>).detail;
      if (detail) storeSettings(detail);
    };
    window.addEventListener(SETTINGS_CHANGED_EVENT, onSettings);
    return () => {
      gone = true;
      window.removeEventListener(SETTINGS_CHANGED_EVENT, onSettings);
    };
  }, []);

  useEffect(() => {
    if (!settings.periodicCheck) return;
    const timer = window.setInterval(() => {
      if (busyRef.current === null) void planCheck();
    }, periodicIntervalMs(settings.periodicCheckIntervalSeconds));
    return () => window.clearInterval(timer);
  }, [settings.periodicCheck, settings.periodicCheckIntervalSeconds]);

  useFocusRecheck(
    async () => {
      const next = await managerApi.macStatus<MacStatus>().catch(() => null);
      if (!next) return;
      storeStatus(next);
      setStatusAnswered(true);
      setStatusFailed(false);
      const held = planRef.current;
      if (held && installIdentity(held.installed, "macos") !== installIdentity(next.installed, "macos")) {
        setConfirmOpen(false);
        manual.reset();
        void planCheck();
      }
    },
    () => busyRef.current !== null,
  );

  // --- derived values
  const detail = plan?.plan ?? null;
  const shown = shownInstall(plan, status) as MacInstall | null;
  const managed = !!shown && status?.status === "managed";
  const skipRecord = macSkipRecord(detail);
  const skipped = isSameSkip(settings.skippedMorvaUpdate, skipRecord);
  const updateAvailable = !!detail && detail.upToDate === false && !skipped;
  const checking = busyKind === "plan" && !!shown;
  const state = deriveHomeState({
    shown,
    statusAnswered,
    statusFailed,
    externalHere: status?.status === "external",
    busyKind,
    hasPlan: !!plan,
    planFailed: !!planFailure,
    skipped,
    updateAvailable,
  });
  const ambiguous = (status?.ambiguousPaths?.length ?? 0) > 1;
  const currentVersion = shown ? versionOf(shown) : detail ? latestOf(detail) : "";
  const updateDate = updateAvailable ? formatDateTime(plan?.latestPubDate ?? null, lang) : null;
  const upToDateDate = detail?.upToDate === true ? formatDateTime(plan?.installedPubDate ?? null, lang) : null;
  const operating = busyKind === "perform" || busyKind === "install";
  const sceneKey = `${lang}/${paused ? `paused-${paused.kind}` : operating ? `progress-${busyKind}` : done ? "done" : `${state}${checking ? "-checking" : ""}`}`;
  useHeroEntrance(scrollRef, sceneKey, {
    splitHeadline: !operating && !paused && !checking && state !== "loading" && languageDirection(lang) === "ltr",
    success: !checking && (state === "uptodate" || done),
  });

  if (operating || paused) {
    return (
      <OperationProgressView
        sceneKey={sceneKey}
        scrollRef={scrollRef}
        paused={paused}
        progress={progress.progress}
        easedPercent={progress.easedPercent}
        easedBytes={progress.easedBytes}
        easedSpeed={progress.easedSpeed}
        installing={paused ? paused.kind === "install" : busyKind === "install"}
        stopRequest={progress.stopRequest}
        stopBusy={progress.stopBusy || discarding}
        resumeHeld={!!paused && busyKind !== null}
        failure={actionFailure}
        onResume={() => void resume()}
        onPause={() => void progress.requestStop("pause")}
        onCancel={() => (pausedRef.current ? void discard() : void progress.requestStop("cancel"))}
      />
    );
  }

  const gear = (
    <TopBar>
      <button type="button" className="iconbtn" title={t("nav.settings")} aria-label={t("nav.settings")} data-page-focus="" onClick={onOpenSettings}>
        <Icon name="gear" />
      </button>
    </TopBar>
  );

  if (done) {
    const recordCase = needsRecord(status?.outcome) || status?.status === "external";
    const warning = notice
      ? [notice.title, notice.detail].filter(Boolean).join(" · ")
      : recordCase
        ? t("install.partial.note", { action: t("install.partial.record") })
        : null;
    return (
      <>
        {gear}
        <div className="scroll" ref={scrollRef} data-home="done">
          {actionFailure && <FailureBanner failure={actionFailure} />}
          {warning && <Banner tone="warn">{warning}</Banner>}
          <section className="hero">
            <StatusRing icon="check" variant="success" className="pop" />
            <h1 className="headline">{t("install.done.title")}</h1>
            <p className="sub">{t("home.uptodate.sub", { version: currentVersion })}</p>
          </section>
          <div className="actions">
            {recordCase && (
              <button
                type="button"
                className="btn primary big"
                disabled={busyKind === "adopt"}
                onClick={() => {
                  setDone(false);
                  setAdopting(true);
                  void adopt().finally(() => setAdopting(false));
                }}
              >
                {t("install.partial.record")}
              </button>
            )}
            <button type="button" className="btn primary big" disabled={launching || adopting} onClick={() => void launch()}>
              {launching ? t("home.launching") : t("install.done.open")}
            </button>
            <button type="button" className="btn ghost" onClick={() => setDone(false)}>
              {t("success.done")}
            </button>
          </div>
        </div>
      </>
    );
  }

  const busy = busyKind !== null;
  const metaRows: MetaRow[] = [];
  if (updateAvailable && detail) metaRows.push({ title: "home.update.title", value: latestOf(detail), className: "version latest", update: true });
  if (updateDate) metaRows.push({ title: "home.releaseDate", value: updateDate, update: true });
  if (updateAvailable && detail)
    metaRows.push({ title: "home.updateSize", value: t("home.update.size", { size: formatMegabytes(detail.downloadSize) }), update: true });
  if (currentVersion) metaRows.push({ title: "home.currentVersion", value: currentVersion, className: "version" });
  if (upToDateDate) metaRows.push({ title: "home.releaseDate", value: upToDateDate });
  if (shown) metaRows.push({ title: "home.installLocation", value: shown.path, className: "mono", tooltip: true });
  const showMeta = !!shown && (checking || state !== "loading");
  const rolledBack = result?.rolledBack === true;
  const resultDetail = result && !rolledBack ? [result.relaunchFailed ? t("success.manualLaunch") : null, result.warning || null].filter(Boolean).join(" · ") : "";
  const resultStays = rolledBack || result?.relaunchFailed === true || !!result?.warning;
  const openManual = manual.openSheet;
  const showOtherVersions = !checking && !statusFailed && (state === "none" || state === "error" || (!!shown && state !== "external"));
  const sheetOpen = confirmOpen || manual.open || pickerOpen;

  return (
    <>
      {gear}
      <div className="scroll home-scroll" ref={scrollRef} inert={sheetOpen || undefined} data-home={state} data-checking={checking || undefined}>
        {result && (
          <ResultBar
            tone={rolledBack ? "err" : "ok"}
            title={rolledBack ? t("success.rolledBack") : flow ? t("success.flow", flow) : t("success.title")}
            detail={resultDetail || undefined}
            autoDismissMs={resultStays ? undefined : RESULT_DISMISS_MS}
            onClose={() => {
              setResult(null);
              setFlow(null);
            }}
          />
        )}
        {notice && (
          <ResultBar
            tone="ok"
            title={notice.title}
            detail={notice.detail ?? undefined}
            autoDismissMs={notice.detail ? undefined : RESULT_DISMISS_MS}
            onClose={() => setNotice(null)}
          />
        )}
        {actionFailure && <FailureBanner failure={actionFailure} />}
        <HomeHero
          state={state}
          checking={checking}
          managed={managed}
          planFailure={planFailure}
          fallbackFailure={plainFailure(t("home.error.sub"))}
          extraLine={state === "external" && ambiguous ? <p className="mono ambiguous-paths">{status?.ambiguousPaths?.join(" · ")}</p> : null}
        />
        {showMeta && <MetaList rows={metaRows} />}
        <ActionRow
          buttons={actionButtons(state, checking, false, !!shown)}
          busy={busy}
          updateLayout={!checking && state === "update"}
          handlers={{
            launch: { running: status?.running === true, launching, disabled: launching, onLaunch: () => void launch() },
            onRecheck: () => void planCheck(),
            onReconcile: () => void planCheck(),
            onUpdate: () => (settingsRef.current.askBefore ? setConfirmOpen(true) : void updateFlow()),
            onAdopt: ambiguous ? openManual : () => void adopt(),
            onInstall: () => void installFlow(),
            adoptLabel: ambiguous ? "home.manualExisting.title" : undefined,
            adoptIcon: ambiguous ? "folder" : undefined,
          }}
        />
        {!checking && (state === "none" || (state === "external" && !ambiguous)) && (
          <ManualExistingEntry disabled={busy || manual.busy !== null} onOpen={openManual} />
        )}
        {!checking && state === "update" && skipRecord && <SkipLine version={skipRecord.version} disabled={busy} onSkip={() => void skip(skipRecord)} />}
        {showOtherVersions && <OtherVersionEntry disabled={busy} onOpen={() => setPickerOpen(true)} />}
        {shown && <HomeFooter source={settings.source} onOpenSettings={onOpenSettings} />}
      </div>
      <UpdateConfirmSheet
        open={confirmOpen && !!detail}
        version={detail ? latestOf(detail) : ""}
        body={t("confirm.body")}
        routeLine={null}
        onDismiss={() => setConfirmOpen(false)}
        onConfirm={() => void updateFlow()}
      />
      <ManualExistingSheet
        open={manual.open}
        candidate={manual.candidate}
        error={manual.error}
        busy={manual.busy}
        onDismiss={manual.dismiss}
        onPick={() => void manual.pick()}
        onAdopt={() => void manual.adopt()}
      />
      <VersionPicker
        open={pickerOpen}
        platform="macos"
        currentVersion={shown ? versionOf(shown) : ""}
        architecture={hostArchitecture ?? shown?.arch ?? null}
        onDismiss={() => setPickerOpen(false)}
        onInstall={(selection, blockUpdates) => historicalFlow(selection, blockUpdates)}
      />
    </>
  );
}
