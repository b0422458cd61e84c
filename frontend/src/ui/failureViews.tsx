// The components that show failures and outcomes: the error hero of a
// failed check, inline banners, the failure banner and the result bar.
import { useEffect, useId, useState, type ReactNode } from "react";
import { useI18n } from "../i18n";
import type { Failure } from "./failure";
import { Icon, type IconName } from "./icons";
import { StatusRing } from "./marks";
import { prefersReducedMotion } from "./motion";
import { useLatest } from "./useLatest";
import "./failureViews.css";

const NETWORK_CODES = new Set(["network", "timeout"]);

export function ErrorHero({ failure }: { failure: Failure }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const panel = useId();
  const network = NETWORK_CODES.has(failure.code);
  const headline = network ? t("home.error.network.title") : t("home.error.title");
  const description = network ? t("home.error.network.sub") : failure.message || t("home.error.sub");
  return (
    <section className="hero error-hero">
      <StatusRing icon="alert" variant="danger" />
      <div role="alert" aria-live="assertive">
        <h1 className="headline">{headline}</h1>
        <p className="desc" dir="auto">
          {description}
        </p>
      </div>
      {failure.detail !== null && (
        <>
          <button
            type="button"
            className="errdetails-toggle linkbtn"
            aria-expanded={open}
            aria-controls={panel}
            onClick={() => setOpen((value) => !value)}
          >
            {open ? t("home.error.hideDetails") : t("home.error.details")}
          </button>
          <div id={panel} className={open ? "errdetails-panel open" : "errdetails-panel"} aria-hidden={!open} inert={!open}>
            <div className="errdetails-panel-inner">
              <pre className="errdetails" dir="auto" tabIndex={open ? 0 : -1}>
                {failure.detail}
              </pre>
            </div>
          </div>
        </>
      )}
    </section>
  );
}

export type BannerTone = "ok" | "err" | "info" | "warn";

const BANNER_ICONS: Record<BannerTone, IconName> = { err: "alert", ok: "check", info: "info", warn: "info" };

export function Banner({
  tone,
  children,
  action,
  icon,
  onClose,
}: {
  tone: BannerTone;
  children: ReactNode;
  action?: ReactNode;
  icon?: IconName;
  onClose?: () => void;
}) {
  const { t } = useI18n();
  const urgent = tone === "err";
  return (
    <div className={`banner ${tone}`}>
      <Icon name={icon ?? BANNER_ICONS[tone]} />
      <div className="banner-text" dir="auto" role={urgent ? "alert" : "status"} aria-live={urgent ? "assertive" : "polite"}>
        {children}
      </div>
      {action}
      {onClose && (
        <button type="button" className="banner-close iconbtn" aria-label={t("themes.detail.close")} title={t("themes.detail.close")} onClick={onClose}>
          <Icon name="close" />
        </button>
      )}
    </div>
  );
}

// Technical details behind a toggle, shown as preformatted text only while
// open.
export function DetailsToggle({ text }: { text: string }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="errdetails-toggle linkbtn" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {open ? t("home.error.hideDetails") : t("home.error.details")}
      </button>
      {open && (
        <pre className="errdetails" dir="auto">
          {text}
        </pre>
      )}
    </>
  );
}

// A failure's message, read out at once, and its back-end detail behind a
// toggle.
export function FailureText({ failure }: { failure: Failure }) {
  return (
    <>
      <div role="alert" aria-live="assertive" dir="auto">
        {failure.message}
      </div>
      {failure.detail !== null && <DetailsToggle text={failure.detail} />}
    </>
  );
}

export function FailureBanner({ failure }: { failure: Failure }) {
  return (
    <div className="banner err failure-banner">
      <Icon name="alert" />
      <div className="banner-text">
        <FailureText failure={failure} />
      </div>
    </div>
  );
}

export const RESULT_BAR_LEAVE_MS = 340;

export function ResultBar({
  tone,
  title,
  detail,
  autoDismissMs,
  onClose,
}: {
  tone: "ok" | "err";
  title: ReactNode;
  detail?: ReactNode;
  autoDismissMs?: number;
  onClose: () => void;
}) {
  const { t } = useI18n();
  const [leaving, setLeaving] = useState(false);
  const close = useLatest(onClose);

  useEffect(() => {
    if (autoDismissMs === undefined || leaving) return;
    const timer = window.setTimeout(() => setLeaving(true), autoDismissMs);
    return () => window.clearTimeout(timer);
  }, [autoDismissMs, leaving]);

  useEffect(() => {
    if (!leaving) return;
    if (prefersReducedMotion()) {
      close.current();
      return;
    }
    const timer = window.setTimeout(() => close.current(), RESULT_BAR_LEAVE_MS);
    return () => window.clearTimeout(timer);
  }, [leaving]);

  const urgent = tone === "err";
  return (
    <div className={leaving ? "resultbar-slot leaving" : "resultbar-slot"}>
      <div className={`resultbar ${tone}`}>
        <span className="rb-badge">
          <Icon name={urgent ? "alert" : "check"} />
        </span>
        <div className="rb-text" role={urgent ? "alert" : "status"} aria-live={urgent ? "assertive" : "polite"}>
          <div className="rb-title" dir="auto">
            {title}
          </div>
          {detail !== undefined && detail !== null && (
            <div className="rb-detail" dir="auto">
              {detail}
            </div>
          )}
        </div>
        <button type="button" className="rb-close iconbtn" title={t("nav.close")} aria-label={t("nav.close")} onClick={() => setLeaving(true)}>
          <Icon name="close" />
        </button>
      </div>
    </div>
  );
}
