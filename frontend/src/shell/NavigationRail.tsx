// The navigation rail of the expanded window: the four sections and the
// collapse button. While the navigation lock is held the sections are
// disabled; collapsing stays possible.
import { useEffect, useState } from "react";
import { useI18n, type TextKey } from "../i18n";
import { Icon, Logo, type IconName } from "../ui";
import { isNavigationLocked, subscribeNavigationLock } from "../ui/navigationLock";
import { useWindowMode } from "../ui/windowModeContext";

export type RailSection = "home" | "themes" | "config" | "settings";

const SECTIONS: { section: RailSection; icon: IconName; label: TextKey }[] = [
  { section: "home", icon: "house", label: "rail.home" },
  { section: "themes", icon: "palette", label: "themes.title" },
  { section: "config", icon: "sliders", label: "nav.config" },
  { section: "settings", icon: "gear", label: "nav.settings" },
];

export function useNavigationLocked(): boolean {
  const [locked, setLocked] = useState(isNavigationLocked);
  useEffect(() => {
    setLocked(isNavigationLocked());
    return subscribeNavigationLock(setLocked);
  }, []);
  return locked;
}

export function NavigationRail({
  section,
  onNavigate,
}: {
  section: RailSection;
  onNavigate: (section: RailSection) => void;
}) {
  const { t } = useI18n();
  const windowMode = useWindowMode();
  const locked = useNavigationLocked();
  if (!windowMode || windowMode.mode !== "expanded") return null;
  return (
    <aside className="pop rail" data-app-drag="">
      <div className="rail-brand" data-app-drag="">
        <Logo className="mark" drag />
        <span className="wordmark" data-app-drag="">
          {t("app.name")}
        </span>
      </div>
      <nav className="rail-nav" aria-label={t("rail.nav")}>
        {SECTIONS.map(({ section: item, icon, label }) => (
          <button
            key={item}
            type="button"
            className={item === section ? "rail-item active" : "rail-item"}
            aria-current={item === section ? "page" : undefined}
            disabled={locked}
            onClick={() => onNavigate(item)}
          >
            <Icon name={icon} />
            <span>{t(label)}</span>
          </button>
        ))}
      </nav>
      <div className="rail-spacer" data-app-drag="" />
      <button
        type="button"
        className="rail-item rail-collapse"
        disabled={windowMode.switching}
        onClick={() => windowMode.setMode("compact")}
      >
        <Icon name="collapse" />
        <span>{t("nav.collapse")}</span>
      </button>
    </aside>
  );
}
