// Points the manager at a copy of the managed app it did not find by itself:
// choose its folder, see what was recognised, and hand it over (adopt).
// Shared by both home views; each gives its own pick and adopt.
import { useId } from "react";
import { useI18n, type TextKey } from "../../i18n";
import { Icon, Sheet, StatusRing } from "../../ui";
import "./home.css";

export interface ExistingCandidate {
  path: string;
  version: string;
  releaseDate: string | null;
}

export type ManualBusy = "pick" | "adopt" | null;

export interface ManualExistingSheetProps {
  open: boolean;
  candidate: ExistingCandidate | null;
  error: string | null;
  busy: ManualBusy;
  labelId?: TextKey;
  descriptionId?: TextKey;
  onDismiss: () => void;
  onPick: () => void;
  onAdopt: () => void;
}

export function ManualExistingSheet({
  open,
  candidate,
  error,
  busy,
  labelId = "home.manualExisting.title",
  descriptionId = "home.manualExisting.body",
  onDismiss,
  onPick,
  onAdopt,
}: ManualExistingSheetProps) {
  const { t } = useI18n();
  const id = useId();
  const isBusy = busy !== null;
  return (
    <Sheet
      open={open}
      onDismiss={onDismiss}
      dismissable={!isBusy}
      labelledBy={`${id}-title`}
      describedBy={`${id}-body`}
      initialFocus="first"
      centeredInExpanded
    >
      <div className="manual-existing-sheet" data-sheet="manual-existing">
        <StatusRing icon="folder" />
        <h2 id={`${id}-title`}>{t(labelId)}</h2>
        <p className="desc" id={`${id}-body`}>
          {t(descriptionId)}
        </p>
        <div className="manual-existing-picker">
          <div className="sheet-path" title={candidate?.path}>
            {candidate ? candidate.path : t("home.manualExisting.empty")}
          </div>
          <button type="button" className="btn ghost sm" disabled={isBusy} onClick={onPick}>
            <Icon name={busy === "pick" ? "loader" : "folder"} />
            {t("home.manualExisting.pick")}
          </button>
        </div>
        {candidate && (
          <dl className="manual-existing-meta">
            <div>
              <dt>{t("home.currentVersion")}</dt>
              <dd className="mono">{candidate.version}</dd>
            </div>
            {candidate.releaseDate && (
              <div>
                <dt>{t("home.releaseDate")}</dt>
                <dd>{candidate.releaseDate}</dd>
              </div>
            )}
            <div>
              <dt>{t("home.installLocation")}</dt>
              <dd className="mono" title={candidate.path}>
                {candidate.path}
              </dd>
            </div>
          </dl>
        )}
        {error && (
          <div className="manual-existing-error" role="alert">
            <Icon name="alert" />
            <span>{error}</span>
          </div>
        )}
        <div className="sheet-actions row2">
          <button type="button" className="btn ghost" disabled={isBusy} onClick={onDismiss}>
            {t("confirm.cancel")}
          </button>
          <button type="button" className="btn primary" disabled={!candidate || isBusy} onClick={onAdopt}>
            {busy === "adopt" && <Icon name="loader" />}
            {t("home.manualExisting.adopt")}
          </button>
        </div>
        <p className="manual-existing-hint">{t("home.manualExisting.hint")}</p>
      </div>
    </Sheet>
  );
}
