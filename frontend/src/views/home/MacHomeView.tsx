// The home page on macOS: the Windows page's layout and rules through the
// mac_* commands, with a plain busy kind, no recovery marker, ambiguous
// installs, notices as a result bar and a done screen after a fresh install.
import { useCallback, useRef, useState } from "react";
import { errorCode, isDownloadCancelled, managerApi, type HistoricalRelease, type Json } from "../../api/client";
import type { MacInstall, MacPlan, MacPlanDetail, MacResult, MacStatus } from "../../api/records/mac";
import type {
  AncillaryOutcome,
  HistoricalSelection,
  OperationSnapshot,
  ResumeKind,
} from "../../api/records/operations";
import { useI18n } from "../../i18n";
import { Banner, describeFailure, FailureBanner, formatDateTime, formatMegabytes, plainFailure, ResultBar, StatusRing, type Failure } from "../../ui";
import {
  actionButtons,
  homeSituation,
  offersOtherVersions,
  RESULT_DISMISS_MS,
  shownInstall,
  type BusyKind,
  type SkipRecord,
} from "./homeModel";
import {
  ActionRow,
  HomeFooter,
  HomeHero,
  HomeProgressPage,
  HomeTopBar,
  homeMetaRows,
  ManualExistingEntry,
  MetaList,
  OtherVersionEntry,
  SkipLine,
  UpdateConfirmSheet,
} from "./HomeParts";
import { ManualExistingSheet } from "./ManualExistingSheet";
import type { PausedContext } from "./pausedContext";
import { useDownloadProgress } from "./useDownloadProgress";
import { useHeldState } from "./useHeldState";
import { useHomeChecks, useHomeSettings, useSkipUpdate } from "./useHomeChecks";
import { useHomeScene } from "./useHomeScene";
import { useHomeStatus } from "./useHomeStatus";
import { macCandidate, manualSheetProps, useManualExisting } from "./useManualExisting";
import { usePausedDownload } from "./usePausedDownload";
import { VersionPicker } from "./VersionPicker";
import type { HomeVariantProps } from "./WindowsHomeView";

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
  const home = useHomeSettings();
  const { settings, settingsRef, storeSettings } = home;
  const [pickerOpen, setPickerOpen] = useState(false);
  const installStatus = useHomeStatus<MacStatus>({
    read: () => managerApi.macStatus<MacStatus>(),
    onStored: (next) => {
      if (next.status === "external") setPickerOpen(false);
    },
  });
  const { status, statusRef, statusAnswered, statusFailed } = installStatus;
  const storeStatus = installStatus.store;
  const [plan, planRef, storePlan] = useHeldState<MacPlan | null>(null);
  const [planFailure, setPlanFailure] = useState<Failure | null>(null);
  const [actionFailure, setActionFailure] = useState<Failure | null>(null);
  const [notice, setNotice] = useState<MacNotice | null>(null);
  const [result, setResult] = useState<MacResult | null>(null);
  const [flow, setFlow] = useState<{ from: string; to: string } | null>(null);
  const [busyKind, busyRef, setBusy] = useHeldState<BusyKind | null>(null);
  const checks = useRef(0);
  const [launching, setLaunching] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [done, setDone] = useState(false);
  const [adopting, setAdopting] = useState(false);
  const scrollRef = useRef<HTMLDivElement | null>(null);

  const download = usePausedDownload({
    platform: "macos",
    busy: () => busyRef.current !== null,
    setActionFailure,
    run: (context, expectation) => {
      const historical = context.historical;
      if (historical) return historicalFlow(historical.selection, historical.blockUpdates, expectation, context);
      if (context.kind === "install") return installFlow(expectation, context);
      return updateFlow(expectation, context);
    },
    discardDownload: () => managerApi.macDiscardDownload(),
    onDiscarded: () => setNotice({ title: t("progress.cancelled"), detail: null }),
  });
  const { paused, setPaused } = download;

  const progress = useDownloadProgress({
    eventName: "mac://download-progress",
    pause: (id) => managerApi.macPauseDownload(id),
    cancel: (id) => managerApi.macCancelDownload(id),
    readSnapshot: () => managerApi.getOperationSnapshot<OperationSnapshot>(),
    onError: setActionFailure,
  });

  const refreshStatus = () => installStatus.refresh();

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

  // What a delivered pause of the install or update flow leaves to resume.
  const pausedAt = (kind: ResumeKind, expected: MacExpectation) => (): PausedContext => ({
    kind,
    dl: progress.lastProgress.current,
    resume: { kind, installRoot: null, expectation: expected as Json },
  });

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
      await flowFailed(error, pausedAt("install", expected), resume, true);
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
      await flowFailed(error, pausedAt("perform", expected), resume, true);
    } finally {
      endFlow(stopListening);
    }
  };

  const historicalFlow = async (selection: HistoricalSelection, blockUpdates: boolean, expectation?: MacExpectation, resume?: PausedContext) => {
    if (busyRef.current !== null) throw { code: "operation_busy", message: t("error.busy") };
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

  const skip = useSkipUpdate(home, setActionFailure, (title) => setNotice({ title, detail: null }));

  const manual = useManualExisting<MacStatus>({
    pick: async () => macCandidate(await managerApi.macPickExistingInstall<MacInstall | null>()),
    adopt: (path) => managerApi.macAdoptPath<MacStatus>(path),
    onAdopted: (next) => {
      installStatus.accept(next);
      void planCheck();
    },
  });

  useHomeChecks({
    platform: "macos",
    home,
    status: installStatus,
    planCheck,
    busy: () => busyRef.current !== null,
    heldPlan: () => planRef.current,
    onInstallChanged: () => {
      setConfirmOpen(false);
      manual.reset();
      void planCheck();
    },
  });

  // --- derived values
  const detail = plan?.plan ?? null;
  const shown = shownInstall(plan, status) as MacInstall | null;
  const managed = !!shown && status?.status === "managed";
  const skipRecord = macSkipRecord(detail);
  const { updateAvailable, checking, state, showMeta } = homeSituation({
    shown,
    detail,
    storedSkip: settings.skippedMorvaUpdate,
    skipRecord,
    statusAnswered,
    statusFailed,
    externalHere: status?.status === "external",
    busyKind,
    hasPlan: !!plan,
    planFailed: !!planFailure,
  });
  const ambiguous = (status?.ambiguousPaths?.length ?? 0) > 1;
  const currentVersion = shown ? versionOf(shown) : detail ? latestOf(detail) : "";
  const updateDate = updateAvailable ? formatDateTime(plan?.latestPubDate ?? null, lang) : null;
  const upToDateDate = detail?.upToDate === true ? formatDateTime(plan?.installedPubDate ?? null, lang) : null;
  const { sceneKey, operating } = useHomeScene(scrollRef, { lang, paused, busyKind, state, checking, done });

  if (operating || paused) {
    return (
      <HomeProgressPage sceneKey={sceneKey} scrollRef={scrollRef} progress={progress} download={download} busyKind={busyKind} failure={actionFailure} />
    );
  }

  const gear = <HomeTopBar onOpenSettings={onOpenSettings} />;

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
  const offered = updateAvailable ? detail : null;
  const metaRows = homeMetaRows({
    latestVersion: offered ? latestOf(offered) : null,
    updateDate,
    sizeText: offered ? t("home.update.size", { size: formatMegabytes(offered.downloadSize) }) : null,
    currentVersion,
    upToDateDate,
    path: shown?.path ?? null,
  });
  const rolledBack = result?.rolledBack === true;
  const resultDetail = result && !rolledBack ? [result.relaunchFailed ? t("success.manualLaunch") : null, result.warning || null].filter(Boolean).join(" · ") : "";
  const resultStays = rolledBack || result?.relaunchFailed === true || !!result?.warning;
  const openManual = manual.openSheet;
  const showOtherVersions = offersOtherVersions(state, checking, statusFailed, !!shown);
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
      <ManualExistingSheet {...manualSheetProps(manual)} />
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
