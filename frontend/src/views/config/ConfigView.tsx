// The configuration view; until its body lands it shows its title bar.
import { useI18n } from "../../i18n";
import { NavBar } from "../../ui";
import type { ViewProps } from "../types";

export function ConfigView({ navigate }: ViewProps) {
  const { t } = useI18n();
  return <NavBar title={t("nav.config")} onBack={() => navigate("settings")} />;
}
