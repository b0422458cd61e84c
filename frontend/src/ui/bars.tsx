// The custom title bars of the frameless window: the top bar of the home
// view and the navigation bar of every other view, each with the four
// window buttons. Only elements that themselves carry `data-app-drag` move
// the window; the buttons inside never do.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { managerApi, shellBridge } from "../api/client";
import { windowOperation } from "../api/windowClient";
import { useI18n } from "../i18n";
import { focusWithoutScroll } from "./focusMoves";
import { Icon } from "./icons";
import { Logo } from "./marks";
import { useWindowMode } from "./windowModeContext";
import "./bars.css";

export const CONFIRM_QUIT_EVENT = "jxo:confirm-quit";

export function ExpandButton() {
  const { t } = useI18n();
  const windowMode = useWindowMode();
  if (!windowMode || windowMode.mode !== "compact") return null;
  return (
    <button
      type="button"
      className="iconbtn"
      title={t("nav.expand")}
      aria-label={t("nav.expand")}
      disabled={windowMode.switching}
      onClick={() => windowMode.setMode("expanded")}
    >
      <Icon name="expand" />
    </button>
  );
}

export function MaximizeButton() {
  const { t } = useI18n();
  const windowMode = useWindowMode();
  if (!windowMode || windowMode.mode !== "expanded") return null;
  return (
    <button
      type="button"
      className="iconbtn winmax"
      title={t("nav.maximize")}
      aria-label={t("nav.maximize")}
      onClick={() => windowOperation("toggleMaximize").catch(() => {})}
    >
      <Icon name="maximize" />
    </button>
  );
}

export function MinimizeButton() {
  const { t } = useI18n();
  return (
    <button
      type="button"
      className="winmin"
      title={t("nav.minimize")}
      aria-label={t("nav.minimize")}
      onClick={() => windowOperation("minimize").catch(() => {})}
    >
      <Icon name="minimize" />
    </button>
  );
}

// In the desktop shell the close goes to the back end's close handling,
// which applies the quit policy; in a plain browser the page asks itself.
export function CloseButton() {
  const { t } = useI18n();
  const close = async () => {
    if (shellBridge()) {
      await windowOperation("close").catch(() => {});
      return;
    }
    const settings = await managerApi.getSettings();
    if (settings.confirmClose) window.dispatchEvent(new CustomEvent(CONFIRM_QUIT_EVENT));
  };
  return (
    <button
      type="button"
      className="winclose"
      title={t("nav.close")}
      aria-label={t("nav.close")}
      onClick={() => void close()}
    >
      <Icon name="close" />
    </button>
  );
}

function WindowButtons() {
  return (
    <>
      <ExpandButton />
      <MaximizeButton />
      <MinimizeButton />
      <CloseButton />
    </>
  );
}

export function TopBar({ children }: { children?: ReactNode }) {
  const { t } = useI18n();
  return (
    <header className="topbar" data-app-drag="">
      <Logo className="mark" drag />
      <span className="wordmark" data-app-drag="">
        {t("app.name")}
      </span>
      <span className="spacer" data-app-drag="" />
      {children}
      <WindowButtons />
    </header>
  );
}

export function NavBar({
  title,
  onBack,
  disableBack = false,
  children,
}: {
  title: string;
  onBack: () => void;
  disableBack?: boolean;
  children?: ReactNode;
}) {
  const { t } = useI18n();
  const back = useRef<HTMLButtonElement>(null);
  // The back button takes focus on first layout when nothing else has it.
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (!disableBack && (!active || active === document.body || active === document.getElementById("root")))
      focusWithoutScroll(back.current);
    // first layout only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <header className="navbar" data-app-drag="">
      <button ref={back} type="button" className="navback" data-page-focus="" disabled={disableBack} onClick={onBack}>
        <Icon name="back" />
        {t("nav.back")}
      </button>
      {/* The view's heading: cut to one line on screen, whole as its name. */}
      <h1 className="navtitle" data-app-drag="">
        {title}
      </h1>
      <span className="spacer" data-app-drag="" />
      {children}
      <WindowButtons />
    </header>
  );
}
