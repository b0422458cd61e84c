// The page that replaces the home page while an install or update downloads
// and installs, and while its download is paused: status ring, headline,
// percentage, bar, byte counts and speed, pause or resume, and cancel.
import { useEffect, useId, type RefObject } from "react";
import type { DownloadProgress } from "../../api/records/operations";
import { useI18n } from "../../i18n";
import { FailureBanner, formatMegabytes, Icon, StatusRing, TopBar, type Failure } from "../../ui";
import { acquireNavigationLock } from "../../ui/navigationLock";
import type { PausedContext } from "./pausedContext";
import { percentOf, STOP_UNINTERRUPTIBLE, type StopKind } from "./useDownloadProgress";
import "./home.css";

export interface OperationProgressViewProps {
  sceneKey: string;
  scrollRef: RefObject<HTMLDivElement | null>;
  paused: PausedContext | null;
  progress: DownloadProgress | null;
  easedPercent: number;
  easedBytes: number;
  easedSpeed: number;
  installing: boolean;
  stopRequest: StopKind | null;
  stopBusy: boolean;
  // A check of the home page still holds its slot: a resume could not start
  // yet, so its button waits instead of swallowing the click.
  resumeHeld?: boolean;
  failure: Failure | null;
  onResume: () => void;
  onPause: () => void;
  onCancel: () => void;
}

// What the page shows, worked out from its properties alone.
export function progressFigures({
  paused,
  progress,
  easedPercent,
  stopBusy,
  failure,
}: Pick<OperationProgressViewProps, "paused" | "progress" | "easedPercent" | "stopBusy" | "failure">) {
  const isPaused = paused !== null;
  const shown = isPaused ? paused.dl : progress;
  const determinate = !!shown && shown.total > 0;
  const raw = determinate ? percentOf(shown) : 0;
  const percent = determinate ? Math.round(isPaused ? raw : easedPercent) : null;
  const barWidth = isPaused ? raw : easedPercent;
  const complete = !isPaused && !!shown && shown.total > 0 && shown.downloaded >= shown.total;
  const uninterruptible = failure?.code === STOP_UNINTERRUPTIBLE;
  const pauseEnabled =
    !isPaused &&
    !uninterruptible &&
    !stopBusy &&
    !!progress &&
    progress.total > 0 &&
    progress.downloaded < progress.total;
  const cancelEnabled = !isPaused && !complete && !uninterruptible && !stopBusy;
  return { isPaused, shown, determinate, percent, barWidth, complete, pauseEnabled, cancelEnabled };
}

export function OperationProgressView(props: OperationProgressViewProps) {
  const { t } = useI18n();
  const { sceneKey, scrollRef, installing, stopRequest, stopBusy, failure, easedBytes, easedSpeed } = props;
  const figures = progressFigures(props);
  const { isPaused, shown, determinate, percent, barWidth, complete } = figures;
  const statusId = useId();

  useEffect(() => acquireNavigationLock(), []);

  const status = isPaused
    ? t("progress.paused.title")
    : complete
      ? t("progress.finishing")
      : shown
        ? t("progress.downloadingFrom", { source: shown.source })
        : t("progress.preparing");
  const working = installing ? t("progress.installing") : t("progress.title");
  const headline = isPaused ? t("progress.paused.title") : working;
  const bytes = shown ? (isPaused ? shown.downloaded : easedBytes) : 0;

  return (
    <>
      <TopBar />
      <div className="scroll" ref={scrollRef}>
        {failure && <FailureBanner failure={failure} />}
        <section className="hero progress-hero" key={sceneKey} data-progress={isPaused ? "paused" : "running"}>
          <StatusRing icon={isPaused ? "pause" : "loader"} spin={!isPaused} className="glow" />
          <h1 className={isPaused ? "headline" : "headline shimmer"} data-page-focus="" tabIndex={-1}>
            {headline}
          </h1>
          {!isPaused && (
            <p className="sub progress-status" id={statusId} aria-live="polite">
              {status}
            </p>
          )}
          {percent !== null && (
            <div className="pctbig" data-progress-percent="">
              {percent}
              <span className="pctsign">%</span>
            </div>
          )}
          <div
            className="bar"
            role="progressbar"
            aria-label={working}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={percent ?? undefined}
            aria-valuetext={percent === null ? status : `${percent}% · ${status}`}
          >
            <div
              className={percent === null ? "bar-fill indeterminate" : "bar-fill"}
              style={percent === null ? undefined : { width: `${barWidth}%` }}
            />
          </div>
          {determinate && shown && (
            <div className="dlmeta" data-progress-bytes="">
              {formatMegabytes(bytes)} / {formatMegabytes(shown.total)}
              {!isPaused && easedSpeed > 0 && ` · ${formatMegabytes(easedSpeed)}/s`}
            </div>
          )}
          <div className="progress-actions">
            {isPaused ? (
              <button type="button" className="btn primary" disabled={stopBusy || props.resumeHeld} onClick={props.onResume}>
                <Icon name="play" />
                {t("progress.resume")}
              </button>
            ) : (
              <button
                type="button"
                className="btn ghost"
                disabled={!figures.pauseEnabled}
                onClick={props.onPause}
              >
                <Icon name="pause" />
                {stopRequest === "pause" ? t("progress.pausePending") : t("progress.pause")}
              </button>
            )}
            <button
              type="button"
              className="btn danger"
              disabled={stopBusy || (!isPaused && !figures.cancelEnabled)}
              onClick={props.onCancel}
            >
              <Icon name="close" />
              {stopRequest === "cancel" ? t("progress.cancelPending") : t("progress.cancel")}
            </button>
          </div>
        </section>
      </div>
    </>
  );
}
