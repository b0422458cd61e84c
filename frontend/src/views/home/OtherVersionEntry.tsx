// The line under the home page's actions that opens the version picker.
import { useI18n } from "../../i18n";
import { Icon } from "../../ui";

export function OtherVersionEntry({ disabled, onOpen }: { disabled: boolean; onOpen: () => void }) {
  const { t } = useI18n();
  return (
    <div className="manual-existing-entry version-entry">
      <button type="button" className="linkbtn" disabled={disabled} onClick={onOpen}>
        <Icon name="list" />
        {t("versionPicker.entry")}
      </button>
    </div>
  );
}
