// The home view. Its body (status, plan, update and install flow) is its
// own piece of work; until then it shows its title bar.
import { useI18n } from "../i18n";
import { TopBar } from "../shell/TitleBars";
import { Icon } from "../ui";
import type { ViewProps } from "./types";

export function HomeView({ navigate }: ViewProps) {
  const { t } = useI18n();
  return (
    <TopBar>
      <button
        type="button"
        className="iconbtn"
        title={t("nav.settings")}
        aria-label={t("nav.settings")}
        data-page-focus=""
        onClick={() => navigate("settings")}
      >
        <Icon name="gear" />
      </button>
    </TopBar>
  );
}
