// Every shared control with its variants, for the browser cases and the
// screenshots. Each part has a `data-gallery` name the cases find it by.
import { useRef, useState } from "react";
import { useI18n } from "../../src/i18n";
import {
  Banner,
  describeFailure,
  ErrorHero,
  FailureBanner,
  formatMegabytes,
  Icon,
  ICON_NAMES,
  Logo,
  ltrIsland,
  MorvaMark,
  ResultBar,
  Segmented,
  Sheet,
  StatusRing,
  Toggle,
  useHeroEntrance,
  type InitialFocus,
} from "../../src/ui";

const CURL = "curl: (6) Could not resolve host: updates.example.com (exit status 6)";

interface SheetCase {
  name: string;
  centered: boolean;
  dismissable: boolean;
  initialFocus: InitialFocus;
}

const SHEETS: SheetCase[] = [
  { name: "bottom", centered: false, dismissable: true, initialFocus: "dismiss" },
  { name: "centered", centered: true, dismissable: true, initialFocus: "primary" },
  { name: "locked", centered: false, dismissable: false, initialFocus: "container" },
  { name: "radio", centered: true, dismissable: true, initialFocus: "radio" },
];

function SheetDemo({ sheet }: { sheet: SheetCase }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [channel, setChannel] = useState("b");
  const id = `sheet-${sheet.name}`;
  return (
    <>
      <button type="button" className="btn sm" data-gallery={`open-${sheet.name}`} onClick={() => setOpen(true)}>
        {sheet.name}
      </button>
      <Sheet
        open={open}
        onDismiss={() => setOpen(false)}
        dismissable={sheet.dismissable}
        labelledBy={`${id}-title`}
        describedBy={`${id}-body`}
        initialFocus={sheet.initialFocus}
        centeredInExpanded={sheet.centered}
      >
        <StatusRing icon="download" />
        <h2 id={`${id}-title`}>{t("confirm.title", { version: ltrIsland("1.9.0") })}</h2>
        <p className="desc" id={`${id}-body`}>
          {t("confirm.body")}
        </p>
        {sheet.initialFocus === "radio" && (
          <div role="radiogroup" className="langgrid">
            {["a", "b", "c"].map((key) => (
              <button
                key={key}
                type="button"
                role="radio"
                className="btn sm"
                aria-checked={channel === key}
                data-gallery={`radio-${key}`}
                onClick={() => setChannel(key)}
              >
                {key}
              </button>
            ))}
          </div>
        )}
        <div className="sheet-actions">
          <button type="button" className="btn primary" data-gallery="sheet-primary" onClick={() => setOpen(false)}>
            {t("confirm.ok")}
          </button>
          <button type="button" className="btn ghost" data-gallery="sheet-dismiss" onClick={() => setOpen(false)}>
            {t("confirm.cancel")}
          </button>
        </div>
      </Sheet>
    </>
  );
}

function ResultBarDemo() {
  const [shown, setShown] = useState<"ok" | "err" | null>(null);
  const [closedAt, setClosedAt] = useState<number | null>(null);
  const openedAt = useRef(0);
  return (
    <div className="group" data-gallery="resultbars">
      <div className="row2">
        <button
          type="button"
          className="btn sm"
          data-gallery="show-resultbar"
          onClick={() => {
            openedAt.current = performance.now();
            setClosedAt(null);
            setShown("ok");
          }}
        >
          ok
        </button>
        <button type="button" className="btn sm" data-gallery="show-resultbar-err" onClick={() => setShown("err")}>
          err
        </button>
      </div>
      {shown && (
        <ResultBar
          tone={shown}
          title={shown === "ok" ? "Morva 1.9.0" : "Morva"}
          detail={formatMegabytes(1572864)}
          autoDismissMs={shown === "ok" ? 3000 : undefined}
          onClose={() => {
            setShown(null);
            setClosedAt(performance.now() - openedAt.current);
          }}
        />
      )}
      <output data-gallery="resultbar-closed" data-after={closedAt ?? ""} />
    </div>
  );
}

export function Gallery() {
  const { t } = useI18n();
  const [on, setOn] = useState(true);
  const [view, setView] = useState("card");
  const [scene, setScene] = useState(0);
  const [split, setSplit] = useState(false);
  const hero = useRef<HTMLDivElement>(null);
  useHeroEntrance(hero, scene, { splitHeadline: split, success: true });
  const network = describeFailure({ code: "network", message: CURL }, t);
  const generic = describeFailure({ code: "disk_write", message: "C:\\Users\\ann\\AppData\\Local\\Morva: access denied" }, t);

  return (
    <div className="pop">
      <header className="navbar">
        <button type="button" className="navback" data-gallery="back">
          <Icon name="back" />
          {t("nav.back")}
        </button>
        <span className="navtitle">{t("app.name")}</span>
        <button type="button" className="winclose" aria-label={t("nav.close")}>
          <Icon name="close" />
        </button>
      </header>
      <main className="scroll">
        <div className="view" ref={hero} data-gallery="hero">
          <section className="hero">
            <StatusRing icon="check" variant="success" />
            <h1 className="headline" data-gallery="headline">
              {t("close.confirm.title")}
            </h1>
            <p className="sub" data-gallery="version-sentence">
              {t("confirm.title", { version: ltrIsland("1.9.0-beta.2") })}
            </p>
            <p className="desc">{t("close.confirm.body")}</p>
          </section>
          <div className="actions">
            <button
              type="button"
              className="btn primary big"
              data-gallery="replay"
              onClick={() => {
                setSplit(false);
                setScene((n) => n + 1);
              }}
            >
              <Icon name="refresh" />
              {t("crash.reload")}
            </button>
            <button
              type="button"
              className="btn"
              data-gallery="replay-split"
              onClick={() => {
                setSplit(true);
                setScene((n) => n + 1);
              }}
            >
              <Icon name="play" />
              {t("confirm.ok")}
            </button>
          </div>
        </div>

        <section className="group" data-gallery="icons">
          <div className="group-h">Icons</div>
          <div className="list" style={{ display: "grid", gridTemplateColumns: "repeat(8, 1fr)", gap: 4, padding: 8 }}>
            {ICON_NAMES.map((name) => (
              <button key={name} type="button" className="iconbtn" title={name} data-gallery={`icon-${name}`}>
                <Icon name={name} />
              </button>
            ))}
          </div>
          <div className="row2">
            <span className="gallery-logo">
              <Logo className="brand" />
            </span>
            <MorvaMark className="mark mark-lg" />
          </div>
        </section>

        <section className="group" data-gallery="rings">
          <div className="group-h">Rings</div>
          <div style={{ display: "flex", flexWrap: "wrap", gap: 12, justifyContent: "center" }}>
            <StatusRing icon="download" />
            <StatusRing icon="pause" variant="amber" />
            <StatusRing icon="alert" variant="danger" />
            <StatusRing icon="check" variant="success" className="pop" />
            <StatusRing icon="shield" variant="muted" />
            <StatusRing icon="loader" spin className="glow" />
          </div>
        </section>

        <section className="group" data-gallery="buttons">
          <div className="group-h">Buttons</div>
          <div className="actions">
            <button type="button" className="btn primary big" data-gallery="btn-download">
              <Icon name="download" />
              {t("confirm.ok")}
            </button>
            <div className="update-actions">
              <button type="button" className="btn" data-gallery="btn-gear">
                <Icon name="gear" />
                {t("nav.settings")}
              </button>
              <button type="button" className="btn ghost">
                {t("confirm.cancel")}
              </button>
              <button type="button" className="btn danger">
                <Icon name="trash" />
                {t("crash.quit")}
              </button>
              <button type="button" className="btn danger" disabled>
                {t("crash.quit")}
              </button>
              <button type="button" className="btn sm">
                <Icon name="copy" />
                {t("crash.copy")}
              </button>
              <button type="button" className="btn icon-only" aria-label={t("nav.expand")}>
                <Icon name="expand" />
              </button>
            </div>
          </div>
        </section>

        <section className="group" data-gallery="banners">
          <div className="group-h">Banners</div>
          <Banner tone="ok">{t("crash.copied")}</Banner>
          <Banner tone="err" onClose={() => {}}>
            {t("error.busy")}
          </Banner>
          <Banner tone="info">{t("close.blocked.reason.otherProcess")}</Banner>
          <Banner tone="warn" action={<button type="button" className="btn sm">{t("crash.reload")}</button>}>
            {t("error.disk_space")}
          </Banner>
          <FailureBanner failure={generic} />
        </section>

        <ResultBarDemo />

        <section className="group" data-gallery="controls">
          <div className="group-h">Controls</div>
          <div className="list">
            <div className="row">
              <span className="ricon">
                <Icon name="sliders" />
              </span>
              <div className="rtext">
                <div className="rtitle" id="toggle-label">
                  {t("nav.expand")}
                </div>
                <div className="rsub">
                  <span className="mono">%USERPROFILE%\.morva</span>
                </div>
              </div>
              <Toggle checked={on} onChange={setOn} ariaLabelledBy="toggle-label" />
            </div>
            <button type="button" className="row">
              <span className="ricon">
                <Icon name="folder" />
              </span>
              <div className="rtext">
                <div className="rtitle">{t("source.mirror")}</div>
              </div>
              <Icon name="chevron" className="chev" />
            </button>
          </div>
          <div data-gallery="segmented">
            <Segmented
              ariaLabel={t("rail.nav")}
              value={view}
              onChange={setView}
              items={[
                { key: "card", label: t("source.auto") },
                { key: "list", label: t("source.mirror") },
                { key: "wide", label: t("source.official") },
              ]}
            />
          </div>
          <div className="row2" data-gallery="sheets">
            {SHEETS.map((sheet) => (
              <SheetDemo key={sheet.name} sheet={sheet} />
            ))}
          </div>
        </section>

        <section className="group" data-gallery="errors">
          <div className="group-h">Errors</div>
          <div className="list" data-gallery="error-hero">
            <ErrorHero failure={network} />
          </div>
          <div className="list">
            <ErrorHero failure={generic} />
          </div>
        </section>
      </main>
    </div>
  );
}
