// The interface: its providers, the title bar the frameless window needs,
// the quit questions, and the answer to the back end's readiness handshake
// that lets the hidden window show.
import { useEffect, useRef } from "react";
import logo from "./assets/logo-ilvo.png";
import { I18nProvider, useI18n } from "./i18n";
import { managerApi } from "./managerApi";
import { whenReady } from "./readiness";
import { QuitDialogs } from "./shell/QuitDialogs";
import { windowOperation } from "./shell/windowClient";

function TitleBar() {
  const { t } = useI18n();
  return (
    <header
      className="titlebar"
      onMouseDown={(event) => {
        if (event.button === 0 && event.target === event.currentTarget) windowOperation("startDragging").catch(() => {});
      }}
    >
      <span className="titlebar-name">{t("app.name")}</span>
      <div className="titlebar-buttons">
        <button type="button" className="icon-btn" aria-label={t("nav.minimize")} title={t("nav.minimize")}
          onClick={() => windowOperation("minimize").catch(() => {})}>
          <svg viewBox="0 0 12 12" aria-hidden="true"><path d="M2 6h8" /></svg>
        </button>
        <button type="button" className="icon-btn close" aria-label={t("nav.close")} title={t("nav.close")}
          onClick={() => windowOperation("close").catch(() => {})}>
          <svg viewBox="0 0 12 12" aria-hidden="true"><path d="M3 3l6 6M9 3l-6 6" /></svg>
        </button>
      </div>
    </header>
  );
}

function Shell() {
  const { t, lang } = useI18n();
  const answered = useRef(false);

  // The handshake is answered once per page load, in the language chosen at start.
  useEffect(
    () =>
      whenReady(({ generation, token }) => {
        if (answered.current) return;
        answered.current = true;
        managerApi.frontendReady(lang, generation, token).catch(() => {});
      }),
    [],
  );

  return (
    <div className="app pop">
      <TitleBar />
      <main className="view" data-page-focus>
        <section className="hero">
          <img className="brand" src={logo} alt="" width={72} height={72} />
          <h1 className="headline">{t("app.name")}</h1>
        </section>
      </main>
      <QuitDialogs />
    </div>
  );
}

export default function App() {
  return (
    <I18nProvider>
      <Shell />
    </I18nProvider>
  );
}
