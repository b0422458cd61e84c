// Where a portable install goes: the settings' install root, kept or changed
// through the folder picker. The sheet only asks; the home view runs the
// install with the answer (see useInstallLocation).
import { useId } from "react";
import { useI18n } from "../../i18n";
import { Sheet, StatusRing, samePath } from "../../ui";
import "./home.css";

export interface InstallLocationSheetProps {
  open: boolean;
  // The settings' `installRoot` and the back end's default root.
  installRoot: string;
  defaultRoot: string | null;
  picking: boolean;
  onDismiss: () => void;
  // "Install to default" / "Install here": install into `installRoot`.
  onUseRoot: () => void;
  onBrowse: () => void;
}

export function InstallLocationSheet({
  open,
  installRoot,
  defaultRoot,
  picking,
  onDismiss,
  onUseRoot,
  onBrowse,
}: InstallLocationSheetProps) {
  const { t } = useI18n();
  const id = useId();
  const isDefault = defaultRoot !== null && samePath(installRoot, defaultRoot);
  return (
    <Sheet
      open={open}
      onDismiss={onDismiss}
      dismissable={!picking}
      labelledBy={`${id}-title`}
      describedBy={`${id}-body`}
      initialFocus="primary"
      centeredInExpanded
    >
      <div className="install-location-sheet" data-sheet="install-location">
        <StatusRing icon="download" />
        <h2 id={`${id}-title`}>{t("win.installDir.title")}</h2>
        <p className="desc" id={`${id}-body`}>
          {t("win.installDir.body")}
        </p>
        <div className="sheet-path" title={installRoot}>
          {installRoot}
        </div>
        <div className="sheet-actions row2">
          <button type="button" className="btn ghost" disabled={picking} onClick={onUseRoot}>
            {isDefault ? t("win.installDir.useDefault") : t("win.installDir.useCurrent")}
          </button>
          <button type="button" className="btn primary" disabled={picking} onClick={onBrowse}>
            {t("win.installDir.browse")}
          </button>
        </div>
      </div>
    </Sheet>
  );
}
