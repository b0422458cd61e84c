// The pieces of the home page that both home views draw the same way: the
// top bar, the hero of each state, the meta list, the action row with its
// launch button, the entry lines, the skip line, the footer, the result bar,
// the update confirmation and the progress page of a running operation.
import { useId, type ReactNode, type RefObject } from "react";
import type { FrontendSettings } from "../../api/client";
import { useI18n, type TextKey } from "../../i18n";
import {
  DetailsToggle,
  ErrorHero,
  Icon,
  MorvaMark,
  ResultBar,
  Sheet,
  StatusRing,
  TopBar,
  type Failure,
  type IconName,
} from "../../ui";
import type { ActionButton, BusyKind, HomeState, ResultLine } from "./homeModel";
import { OperationProgressView } from "./OperationProgressView";
import type { DownloadProgressHandle } from "./useDownloadProgress";
import type { PausedDownload } from "./usePausedDownload";
import "./home.css";

// The top bar with the gear button, the page's first focus.
export function HomeTopBar({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useI18n();
  return (
    <TopBar>
      <button type="button" className="iconbtn" title={t("nav.settings")} aria-label={t("nav.settings")} data-page-focus="" onClick={onOpenSettings}>
        <Icon name="gear" />
      </button>
    </TopBar>
  );
}

export function HomeHero({
  state,
  checking,
  managed,
  planFailure,
  fallbackFailure,
  extraLine,
}: {
  state: HomeState;
  checking: boolean;
  managed: boolean;
  planFailure: Failure | null;
  fallbackFailure: Failure;
  extraLine?: ReactNode;
}) {
  const { t } = useI18n();
  if (checking || state === "loading") {
    return (
      <section className="hero" data-home-state={checking ? "checking" : "loading"}>
        <StatusRing icon="loader" spin className="glow" />
        <h1 className="headline shimmer">{t("home.checking")}</h1>
        {checking && (
          <div className="microcue invisible-line" aria-hidden="true">
            <Icon name="shield" /> {t("home.official")}
          </div>
        )}
      </section>
    );
  }
  if (state === "error") {
    return <ErrorHero failure={planFailure ?? fallbackFailure} />;
  }
  const hero: Record<Exclude<HomeState, "loading" | "error">, { ring: ReactNode; title: TextKey; lines: ReactNode }> = {
    none: {
      ring: <StatusRing icon="download" variant="muted" />,
      title: "home.none.title",
      lines: <p className="sub">{t("home.none.sub")}</p>,
    },
    idle: {
      ring: <StatusRing icon="shield" variant="muted" />,
      title: "home.idle.title",
      lines: (
        <span className="prov">
          <span className={managed ? "dot managed" : "dot external"} />
          {managed ? t("prov.managed") : t("prov.external")}
        </span>
      ),
    },
    update: { ring: <StatusRing icon="arrowUp" className="glow" />, title: "home.update.title", lines: null },
    external: {
      ring: <StatusRing icon="shield" variant="amber" />,
      title: "home.external.title",
      lines: (
        <>
          <span className="prov">
            <span className="dot external" />
            {t("prov.external")}
          </span>
          <p className="desc">{t("home.external.desc")}</p>
        </>
      ),
    },
    uptodate: {
      ring: <StatusRing icon="check" variant="success" />,
      title: "home.uptodate.title",
      lines: (
        <div className="microcue">
          <Icon name="shield" /> {t("home.official")} · {t("home.checkedJustNow")}
        </div>
      ),
    },
  };
  const shown = hero[state];
  return (
    <section className="hero" data-home-state={state}>
      {shown.ring}
      <h1 className="headline">{t(shown.title)}</h1>
      {shown.lines}
      {extraLine}
    </section>
  );
}

export interface MetaRow {
  title: TextKey;
  value: string;
  className?: string;
  update?: boolean;
  tooltip?: boolean;
}

// The meta list's rows, in their order; a value that is not known gives no row.
export function homeMetaRows(values: {
  latestVersion: string | null;
  updateDate: string | null;
  sizeText: string | null;
  currentVersion: string;
  upToDateDate: string | null;
  path: string | null;
}): MetaRow[] {
  const rows: MetaRow[] = [];
  if (values.latestVersion) rows.push({ title: "home.update.title", value: values.latestVersion, className: "version latest", update: true });
  if (values.updateDate) rows.push({ title: "home.releaseDate", value: values.updateDate, update: true });
  if (values.sizeText) rows.push({ title: "home.updateSize", value: values.sizeText, update: true });
  if (values.currentVersion) rows.push({ title: "home.currentVersion", value: values.currentVersion, className: "version" });
  if (values.upToDateDate) rows.push({ title: "home.releaseDate", value: values.upToDateDate });
  if (values.path !== null) rows.push({ title: "home.installLocation", value: values.path, className: "mono", tooltip: true });
  return rows;
}

export function MetaList({ rows }: { rows: MetaRow[] }) {
  const { t } = useI18n();
  if (rows.length === 0) return null;
  return (
    <div className="list meta">
      {rows.map((row) => (
        <div className={row.update ? "row update-meta" : "row"} key={`${row.title}-${row.value}`}>
          <span className="rtitle">{t(row.title)}</span>
          <span className={["rval", row.className].filter(Boolean).join(" ")} title={row.tooltip ? row.value : undefined} dir="auto">
            {row.value}
          </span>
        </div>
      ))}
    </div>
  );
}

export function LaunchButton({
  primary,
  running,
  launching,
  disabled,
  onLaunch,
}: {
  primary: boolean;
  running: boolean;
  launching: boolean;
  disabled: boolean;
  onLaunch: () => void;
}) {
  const { t } = useI18n();
  const icon = launching ? <Icon name="loader" className="spin" /> : running ? <Icon name="refresh" /> : <MorvaMark className="jxo-icon" />;
  return (
    <button
      type="button"
      className={primary ? "btn primary big" : "btn ghost"}
      disabled={disabled}
      aria-busy={launching || undefined}
      data-action="launch"
      onClick={onLaunch}
    >
      {icon}
      {launching ? t("home.launching") : running ? t("home.restart") : t("home.launch")}
    </button>
  );
}

export interface ActionHandlers {
  launch: { running: boolean; launching: boolean; disabled?: boolean; onLaunch: () => void };
  onRecheck: () => void;
  onReconcile: () => void;
  onUpdate: () => void;
  onAdopt: () => void;
  onInstall: () => void;
  adoptLabel?: TextKey;
  adoptIcon?: "shield" | "folder";
}

export function ActionRow({
  buttons,
  busy,
  updateLayout,
  handlers,
}: {
  buttons: ActionButton[];
  busy: boolean;
  updateLayout: boolean;
  handlers: ActionHandlers;
}) {
  const { t } = useI18n();
  if (buttons.length === 0) return null;
  return (
    <div className={updateLayout ? "actions update-actions" : "actions"}>
      {buttons.map((button) => {
        switch (button.kind) {
          case "launch":
            return (
              <LaunchButton
                key="launch"
                primary={button.primary}
                running={handlers.launch.running}
                launching={handlers.launch.launching}
                disabled={busy || handlers.launch.disabled === true}
                onLaunch={handlers.launch.onLaunch}
              />
            );
          case "checking":
            return (
              <button key="checking" type="button" className="btn ghost" disabled>
                <Icon name="loader" className="spin" />
                {t("home.checking")}
              </button>
            );
          case "recheck":
            return (
              <button
                key="recheck"
                type="button"
                className={button.primary ? "btn primary big" : "btn ghost big"}
                disabled={busy}
                data-action={button.reconcile ? "reconcile" : "recheck"}
                onClick={button.reconcile ? handlers.onReconcile : handlers.onRecheck}
              >
                {button.primary && <Icon name="refresh" />}
                {t("home.recheck")}
              </button>
            );
          case "update":
            return (
              <button key="update" type="button" className="btn primary big" disabled={busy} data-action="update" onClick={handlers.onUpdate}>
                <Icon name="download" />
                {t("home.update.cta")}
              </button>
            );
          case "adopt":
            return (
              <button key="adopt" type="button" className="btn primary big" disabled={busy} data-action="adopt" onClick={handlers.onAdopt}>
                <Icon name={handlers.adoptIcon ?? "shield"} />
                {t(handlers.adoptLabel ?? "home.external.cta")}
              </button>
            );
          case "install":
            return (
              <button key="install" type="button" className="btn primary big" disabled={busy} data-action="install" onClick={handlers.onInstall}>
                <Icon name="download" />
                {t("home.none.cta")}
              </button>
            );
        }
      })}
    </div>
  );
}

// A line under the actions with one link: the manual choice of an existing
// install, or the version picker.
function EntryLine({
  icon,
  label,
  className,
  disabled,
  onOpen,
}: {
  icon: IconName;
  label: TextKey;
  className: string;
  disabled: boolean;
  onOpen: () => void;
}) {
  const { t } = useI18n();
  return (
    <div className={className}>
      <button type="button" className="linkbtn" disabled={disabled} onClick={onOpen}>
        <Icon name={icon} />
        {t(label)}
      </button>
    </div>
  );
}

export function ManualExistingEntry(props: { disabled: boolean; onOpen: () => void }) {
  return <EntryLine icon="folder" label="home.manualExisting" className="manual-existing-entry" {...props} />;
}

export function OtherVersionEntry(props: { disabled: boolean; onOpen: () => void }) {
  return <EntryLine icon="list" label="versionPicker.entry" className="manual-existing-entry version-entry" {...props} />;
}

export function SkipLine({ version, disabled, onSkip }: { version: string; disabled: boolean; onSkip: () => void }) {
  const { t } = useI18n();
  return (
    <div className="update-skip">
      <button type="button" className="linkbtn" disabled={disabled} data-action="skip" onClick={onSkip}>
        {t("home.skipCurrent")}
      </button>
      <span className="update-skip-detail" dir="auto">
        {t("home.skipCurrent.detail", { version })}
      </span>
    </div>
  );
}

const SOURCE_LABELS: Record<FrontendSettings["source"], TextKey> = {
  auto: "source.auto",
  mirror: "source.mirror",
  official: "source.official",
  custom: "source.custom",
};

export function HomeFooter({ source, onOpenSettings }: { source: FrontendSettings["source"]; onOpenSettings: () => void }) {
  const { t } = useI18n();
  return (
    <div className="foot home-foot">
      <span>{t("home.source", { source: t(SOURCE_LABELS[source] ?? "source.auto") })}</span>
      <span aria-hidden="true">·</span>
      <button type="button" className="linkbtn" onClick={onOpenSettings}>
        {t("nav.settings")}
      </button>
    </div>
  );
}

export function HomeResult({ line, onClose }: { line: ResultLine; onClose: () => void }) {
  const { t } = useI18n();
  const title = "key" in line.title ? t(line.title.key, line.title.params) : line.title.text;
  return (
    <>
      <ResultBar tone={line.tone} title={title} detail={line.detail ?? undefined} autoDismissMs={line.autoDismissMs} onClose={onClose} />
      {line.details !== null && (
        <div className="manual-existing-meta result-details">
          <DetailsToggle text={line.details} />
        </div>
      )}
    </>
  );
}

export function UpdateConfirmSheet({
  open,
  version,
  body,
  routeLine,
  onDismiss,
  onConfirm,
}: {
  open: boolean;
  version: string;
  body: string;
  routeLine: string | null;
  onDismiss: () => void;
  onConfirm: () => void;
}) {
  const { t } = useI18n();
  const id = useId();
  return (
    <Sheet open={open} onDismiss={onDismiss} labelledBy={`${id}-title`} describedBy={`${id}-body`} initialFocus="primary" centeredInExpanded>
      <div className="update-confirm-sheet" data-sheet="update-confirm">
        <StatusRing icon="arrowUp" />
        <h2 id={`${id}-title`} dir="auto">
          {t("confirm.title", { version })}
        </h2>
        <p className="desc" id={`${id}-body`}>
          {body}
          {routeLine !== null && (
            <>
              <br />
              {routeLine}
            </>
          )}
        </p>
        <div className="sheet-actions row2">
          <button type="button" className="btn ghost" onClick={onDismiss}>
            {t("confirm.cancel")}
          </button>
          <button type="button" className="btn primary" onClick={onConfirm}>
            {t("confirm.ok")}
          </button>
        </div>
      </div>
    </Sheet>
  );
}

// The progress page in place of the home page while an install or update
// runs or its download is paused.
export function HomeProgressPage({
  sceneKey,
  scrollRef,
  progress,
  download,
  busyKind,
  failure,
}: {
  sceneKey: string;
  scrollRef: RefObject<HTMLDivElement | null>;
  progress: DownloadProgressHandle;
  download: PausedDownload;
  busyKind: BusyKind | null;
  failure: Failure | null;
}) {
  const { paused } = download;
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
      stopBusy={progress.stopBusy || download.discarding}
      resumeHeld={!!paused && busyKind !== null}
      failure={failure}
      onResume={() => void download.resume()}
      onPause={() => void progress.requestStop("pause")}
      onCancel={() => (download.pausedRef.current ? void download.discard() : void progress.requestStop("cancel"))}
    />
  );
}
