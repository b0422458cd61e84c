// The version picker: install an older release from the historical catalog
// or a package file already downloaded. Two steps, browse and confirm; it
// changes nothing itself and hands the choice to the home view's
// historical flow through `onInstall`.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { managerApi } from "../../api/client";
import type {
  CatalogRelease,
  HistoricalCatalog,
  HistoricalPackage,
  HistoricalSelection,
} from "../../api/records/operations";
import { useI18n } from "../../i18n";
import { describeFailure, FailureText, Icon, ltrIsland, Sheet, Toggle, useLatest, type Failure } from "../../ui";
import {
  acceptedFormats,
  assetsInFormatOrder,
  choiceFromPackage,
  dateText,
  isCurrentRelease,
  normalizeArchitecture,
  orderedReleases,
  packageSummary,
  preferredAsset,
  selectionOf,
  sizeText,
  type Architecture,
  type PickerChoice,
  type PickerPlatform,
} from "./versionCatalog";
import "./versionPicker.css";

export type { PickerPlatform } from "./versionCatalog";

export const RELEASE_SOURCE_LABEL = "fennick/morva-app-mirror";
const KICKER = "GitHub Releases";

export interface VersionPickerProps {
  open: boolean;
  platform: PickerPlatform;
  // Empty when nothing is installed.
  currentVersion: string;
  // The host's or the install's architecture text, or null.
  architecture: string | null;
  onDismiss: () => void;
  // The historical flow: closes the picker when it starts; rejects with an
  // "operation_busy" failure when the home view is busy.
  onInstall: (selection: HistoricalSelection, blockUpdates: boolean) => Promise<void>;
}

export function VersionPicker({
  open,
  platform,
  currentVersion,
  architecture,
  onDismiss,
  onInstall,
}: VersionPickerProps) {
  const { t } = useI18n();
  const translate = useLatest(t);
  const id = useId();
  const sheet = useRef<HTMLDivElement>(null);
  const [step, setStep] = useState<"browse" | "confirm">("browse");
  const [choice, setChoice] = useState<PickerChoice | null>(null);
  const [blockUpdates, setBlockUpdates] = useState(true);
  const [chosenArchitecture, setChosenArchitecture] = useState<Architecture | null>(null);
  const [catalog, setCatalog] = useState<HistoricalCatalog | null>(null);
  // The failure shown in the error box, and what failed: only a failed
  // catalog can be checked again.
  const [error, setError] = useState<{ failure: Failure; from: "catalog" | "local" | "install" } | null>(null);
  const [loading, setLoading] = useState(false);
  const [picking, setPicking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const requests = useRef(0);
  const openings = useRef(0);
  const pickingRef = useRef(false);

  const detected = normalizeArchitecture(architecture);
  const effective = chosenArchitecture ?? detected;
  const choiceShown = detected !== "x64";

  // Every opening, and a change of what the picker is for, starts afresh.
  useEffect(() => {
    if (!open) return;
    requests.current += 1;
    openings.current += 1;
    setStep("browse");
    setChoice(null);
    setBlockUpdates(true);
    setChosenArchitecture(null);
    setCatalog(null);
    setError(null);
    setLoading(false);
    setPicking(false);
    pickingRef.current = false;
    setInstalling(false);
  }, [open, architecture, currentVersion, platform]);

  const load = useCallback(
    async (arch: Architecture) => {
      const request = ++requests.current;
      setLoading(true);
      setError(null);
      try {
        const answer = await managerApi.historicalReleaseCatalog<HistoricalCatalog>(platform, arch);
        if (request === requests.current) setCatalog(answer);
      } catch (failure) {
        if (request === requests.current) {
          setCatalog(null);
          setError({ failure: describeFailure(failure, translate.current), from: "catalog" });
        }
      } finally {
        if (request === requests.current) setLoading(false);
      }
    },
    [platform],
  );

  useEffect(() => {
    if (!open || !effective) return;
    void load(effective);
    return () => {
      requests.current += 1;
    };
  }, [open, effective, load, architecture, currentVersion]);

  const releases = catalog ? orderedReleases(catalog.releases, currentVersion, platform) : [];
  const isCurrent = (release: CatalogRelease) => isCurrentRelease(release, currentVersion, platform);
  const recommended = releases.find((release) => !isCurrent(release)) ?? null;
  const focusTarget = releases.find((release) => !isCurrent(release) && release.assets.length > 0) ?? null;

  // The focus follows the step: the first release worth choosing, the
  // architecture when none is known, or the back button.
  useEffect(() => {
    if (!open) return;
    const root = sheet.current;
    if (!root) return;
    const frame = requestAnimationFrame(() => {
      let target: HTMLElement | null = null;
      if (step === "confirm") target = root.querySelector<HTMLElement>(".version-picker-back");
      else if (!effective) target = root.querySelector<HTMLElement>('[data-architecture="arm64"]');
      else if (focusTarget)
        target =
          Array.from(root.querySelectorAll<HTMLElement>("[data-release]")).find(
            (row) => row.getAttribute("data-release") === focusTarget.tag,
          ) ?? null;
      target?.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, [open, loading, effective, step, focusTarget?.tag]);

  const chooseRelease = (release: CatalogRelease) => {
    if (isCurrent(release)) return;
    const asset = preferredAsset(release);
    if (!asset) return;
    setChoice({ release, asset, source: "github", localPath: null, localFileName: null });
    setError(null);
    setStep("confirm");
  };

  const pickLocal = async () => {
    if (!effective || pickingRef.current) return;
    const opening = openings.current;
    pickingRef.current = true;
    setPicking(true);
    setError(null);
    try {
      const picked = await managerApi.historicalPickLocalPackage<HistoricalPackage | null>(platform, effective);
      if (picked && opening === openings.current) {
        setChoice(choiceFromPackage(picked));
        setStep("confirm");
      }
    } catch (failure) {
      if (opening === openings.current) setError({ failure: describeFailure(failure, t), from: "local" });
    } finally {
      pickingRef.current = false;
      setPicking(false);
    }
  };

  const install = async () => {
    if (!choice || installing) return;
    setInstalling(true);
    setError(null);
    try {
      await onInstall(selectionOf(choice), blockUpdates);
    } catch (failure) {
      setError({ failure: describeFailure(failure, t), from: "install" });
      setInstalling(false);
    }
  };

  const back = () => {
    setChoice(null);
    setError(null);
    setStep("browse");
  };

  const device = platform === "macos" ? "macOS" : "Windows";
  const deviceLine = `${device} · ${effective ?? t("versionPicker.chooseArchitecture")}`;
  const errorBox = error && (
    <div className="version-picker-error">
      <span className="version-picker-error-text">
        <FailureText failure={error.failure} />
      </span>
      {step === "browse" && error.from === "catalog" && effective && (
        <button type="button" className="btn sm" onClick={() => void load(effective)}>
          {t("home.recheck")}
        </button>
      )}
    </div>
  );

  return (
    <Sheet
      open={open}
      onDismiss={onDismiss}
      dismissable={!picking && !installing}
      labelledBy={`${id}-title`}
      describedBy={`${id}-body`}
      initialFocus="first"
      centeredInExpanded
    >
      <div
        ref={sheet}
        className={`version-picker-sheet version-step-${step}`}
        data-sheet="version-picker"
        data-step={step}
      >
        {step === "browse" ? (
          <>
            <div className="version-picker-heading">
              <span className="version-picker-kicker">{KICKER}</span>
              <h2 id={`${id}-title`}>{t("versionPicker.title")}</h2>
              <p className="desc" id={`${id}-body`}>
                {t("versionPicker.body")}
              </p>
            </div>
            <div className="version-device">
              <span className="version-device-line">
                <Icon name="shield" />
                {deviceLine}
              </span>
              {choiceShown && (
                <div
                  className="version-architecture-choice"
                  role="group"
                  aria-label={t("versionPicker.chooseArchitecture")}
                >
                  {(["arm64", "x64"] as const).map((arch) => (
                    <button
                      key={arch}
                      type="button"
                      data-architecture={arch}
                      aria-pressed={effective === arch}
                      onClick={() => setChosenArchitecture(arch)}
                    >
                      {arch}
                    </button>
                  ))}
                </div>
              )}
            </div>
            <div className="version-source">
              <Icon name="download" />
              <span className="version-source-label">{RELEASE_SOURCE_LABEL}</span>
              <span className="version-source-hint">
                {effective ? t("versionPicker.sourceHint") : t("versionPicker.chooseArchitecture")}
              </span>
            </div>
            {errorBox}
            <div className="version-list" aria-busy={loading || picking}>
              {loading ? (
                <div className="version-picker-loading">
                  <Icon name="loader" />
                  {t("progress.preparing")}
                </div>
              ) : (
                releases.map((release) => {
                  const current = isCurrent(release);
                  const isRecommended = release === recommended;
                  const asset = preferredAsset(release);
                  const classes = ["version-option", isRecommended ? "recommended" : null, current ? "current" : null];
                  return (
                    <button
                      key={release.tag}
                      type="button"
                      className={classes.filter(Boolean).join(" ")}
                      data-release={release.tag}
                      disabled={current || !effective}
                      onClick={() => chooseRelease(release)}
                    >
                      <span className="version-rail" aria-hidden="true" />
                      <span className="version-option-body">
                        <span className="version-option-head">
                          <span className="version-number">{release.version}</span>
                          {isRecommended && (
                            <span className="version-badge recommended">{t("versionPicker.recommended")}</span>
                          )}
                          {current && <span className="version-badge current">{t("versionPicker.current")}</span>}
                        </span>
                        <span className="version-option-meta">
                          <span>{KICKER}</span> · <span>{dateText(release.publishedAt)}</span> ·{" "}
                          <span>{sizeText(asset?.size ?? 0)}</span>
                        </span>
                      </span>
                      {!current && (
                        <>
                          <span className="version-compatible">
                            <Icon name="check" />
                            {t("versionPicker.compatible")}
                          </span>
                          <span className="version-chevron version-chev">
                            <Icon name="chevron" />
                          </span>
                        </>
                      )}
                    </button>
                  );
                })
              )}
              {!loading && effective && releases.length === 0 && (
                <div className="version-option version-empty">{t("versionPicker.body")}</div>
              )}
              <button
                type="button"
                className="version-offline"
                data-release="local"
                disabled={!effective || picking || installing}
                onClick={() => void pickLocal()}
              >
                <span className="version-offline-icon">
                  <Icon name={picking ? "loader" : "folder"} />
                </span>
                <span className="version-option-body">
                  <span className="version-offline-title">{t("versionPicker.offline")}</span>
                  <span className="version-option-meta">
                    {t("versionPicker.offlineBody")}{" "}
                    <span className="version-format-list">
                      {acceptedFormats(platform).map((format) => (
                        <code key={format}>{format}</code>
                      ))}
                    </span>
                  </span>
                </span>
                <span className="version-chevron version-chev">
                  <Icon name="chevron" />
                </span>
              </button>
            </div>
          </>
        ) : (
          choice && (
            <ConfirmStep
              id={id}
              choice={choice}
              currentVersion={currentVersion}
              blockUpdates={blockUpdates}
              installing={installing}
              errorBox={errorBox}
              onBack={back}
              onChooseAsset={(asset) => setChoice({ ...choice, asset })}
              onBlockUpdates={setBlockUpdates}
              onCancel={onDismiss}
              onInstall={() => void install()}
            />
          )
        )}
      </div>
    </Sheet>
  );
}

function ConfirmStep({
  id,
  choice,
  currentVersion,
  blockUpdates,
  installing,
  errorBox,
  onBack,
  onChooseAsset,
  onBlockUpdates,
  onCancel,
  onInstall,
}: {
  id: string;
  choice: PickerChoice;
  currentVersion: string;
  blockUpdates: boolean;
  installing: boolean;
  errorBox: ReactNode;
  onBack: () => void;
  onChooseAsset: (asset: PickerChoice["asset"]) => void;
  onBlockUpdates: (next: boolean) => void;
  onCancel: () => void;
  onInstall: () => void;
}) {
  const { t } = useI18n();
  const local = choice.source === "local";
  const target = choice.release.version;
  const summary = packageSummary(choice.asset);
  const body =
    currentVersion !== ""
      ? t("versionPicker.confirmBody", { current: ltrIsland(currentVersion), target: ltrIsland(target) })
      : local
        ? t("versionPicker.confirmLocalFreshBody", { target: ltrIsland(target) })
        : t("versionPicker.confirmFreshBody", { target: ltrIsland(target) });
  const fileName = choice.localFileName ?? choice.asset.name;
  return (
    <>
      <button type="button" className="version-picker-back" disabled={installing} onClick={onBack}>
        <Icon name="back" />
        {t("nav.back")}
      </button>
      <div className="version-picker-heading">
        <span className="version-picker-kicker">{KICKER}</span>
        <h2 id={`${id}-title`}>{t("versionPicker.confirmTitle", { version: ltrIsland(target) })}</h2>
        <p className="desc" id={`${id}-body`}>
          {body}
        </p>
      </div>
      <div className={currentVersion !== "" ? "version-transition" : "version-transition single"}>
        {currentVersion !== "" && (
          <>
            <div className="version-transition-part">
              <span className="version-transition-label">{t("versionPicker.current")}</span>
              <span className="version-transition-version">{currentVersion}</span>
            </div>
            <span className="version-chev" aria-hidden="true">
              <Icon name="chevron" />
            </span>
          </>
        )}
        <div className="version-transition-part target">
          <span className="version-transition-label">{t("versionPicker.target")}</span>
          <span className="version-transition-version">{target}</span>
        </div>
      </div>
      {!local && choice.release.assets.length > 1 && (
        <div className="version-package-choice" role="group" aria-label={summary}>
          {assetsInFormatOrder(choice.release.assets).map((asset) => (
            <button
              key={asset.name}
              type="button"
              className={asset === choice.asset ? "selected" : undefined}
              aria-pressed={asset === choice.asset}
              disabled={installing}
              onClick={() => onChooseAsset(asset)}
            >
              <span>{asset.format.toUpperCase()}</span>
              <span>{sizeText(asset.size)}</span>
            </button>
          ))}
        </div>
      )}
      <div className={local ? "version-local-file" : "version-local-file github-asset"} title={fileName}>
        <Icon name={local ? "folder" : "download"} />
        <span className="version-local-file-text">
          <span className="version-local-file-label">
            {local ? t("versionPicker.localPackage") : t("versionPicker.githubAsset")}
          </span>
          <span className="version-local-file-name">{fileName}</span>
        </span>
      </div>
      <div className="version-checks">
        <div>
          <Icon name="shield" />
          <span>{t("home.official")}</span>
          <Icon name="check" />
        </div>
        <div>
          <Icon name="sliders" />
          <span className="mono">{summary}</span>
          <Icon name="check" />
        </div>
        <div>
          <Icon name="check" />
          <span>{t("versionPicker.compatible")}</span>
          <Icon name="check" />
        </div>
      </div>
      <div className="version-update-lock">
        <div>
          <div className="version-update-lock-title" id={`${id}-lock`}>
            {t("settings.general.disableMorvaSelfUpdates")}
          </div>
          <div className="version-update-lock-note">{t("versionPicker.blockUpdatesNote")}</div>
        </div>
        <Toggle checked={blockUpdates} onChange={onBlockUpdates} ariaLabelledBy={`${id}-lock`} />
      </div>
      {errorBox}
      <div className="version-picker-actions row2">
        <button type="button" className="btn ghost" disabled={installing} onClick={onCancel}>
          {t("confirm.cancel")}
        </button>
        <button type="button" className="btn primary" disabled={installing} onClick={onInstall}>
          <Icon name={installing ? "loader" : "download"} />
          {installing
            ? t("progress.preparing")
            : local
              ? t("versionPicker.verifyInstall")
              : t("versionPicker.downloadInstall")}
        </button>
      </div>
    </>
  );
}
