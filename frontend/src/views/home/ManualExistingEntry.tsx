// The line under the home page's actions that opens the manual choice of an
// existing install.
import { useI18n } from "../../i18n";
import { Icon } from "../../ui";

export function ManualExistingEntry({ disabled, onOpen }: { disabled: boolean; onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <div className="manual-existing-entry">
      <button type="button" className="linkbtn" disabled={disabled} onClick={onOpen}>
        <Icon name="folder" />
        {t("home.manualExisting")}
      </button>
    </div>
  );
}
