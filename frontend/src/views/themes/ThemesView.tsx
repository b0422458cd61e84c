// The skins view; until its body lands it shows its title bar.
import { useI18n } from "../../i18n";
import { NavBar } from "../../ui";
import type { ViewProps } from "../types";

export function ThemesView({ navigate }: ViewProps) {
  const { t } = useI18n();
  return <NavBar title={t("themes.title")} onBack={() => navigate("settings")} />;
}
