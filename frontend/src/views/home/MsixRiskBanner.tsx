// Suggests the portable install when the machine seems to lack what MSIX
// packages need to start.
import { useI18n } from "../../i18n";
import { Banner } from "../../ui";

export function MsixRiskBanner({ disabled, onSwitch }: { disabled: boolean; onSwitch: () => void }) {
  const { t } = useI18n();
  return (
    <Banner
      tone="warn"
      icon="alert"
      action={
        <button type="button" className="linkbtn" disabled={disabled} onClick={onSwitch}>
          {t("win.msixRisk.switch")}
        </button>
      }
    >
      {t("win.msixRisk.body")}
    </Banner>
  );
}
