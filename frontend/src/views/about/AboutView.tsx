// The about view: the manager's name and version, the check for and the
// install of its own update, the project and relay pages, the logs folder
// and the diagnostics report on the clipboard.
import { useEffect, useRef, useState } from "react";
import { managerApi, type ManagerUpdateHandle } from "../../api/client";
import type { DiagnosticsReport } from "../../api/records/settings";
import { useI18n } from "../../i18n";
import { buildDiagnosticsText, failureMessage, LinkRow, Logo, NavBar, Sheet, StatusRing } from "../../ui";
import type { ViewProps } from "../types";
import "./about.css";

export const MANAGER_VERSION = "0.5.3";
export const PROJECT_PAGE = "https://code.ilvo.qx/pemberlo/morva-app-manager";
export const RELAY_SITE = "https://api.ilvo.qx/";

type Offer = Extract<ManagerUpdateHandle, { kind: "available" }>;

export function AboutView({ navigate }: ViewProps) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [offer, setOffer] = useState<Offer | null>(null);
  const held = useRef<Offer | null>(null);
  const shownVersion = useRef("");
  if (offer) shownVersion.current = offer.version;

  const hold = (next: Offer | null) => {
    held.current = next;
    setOffer(next);
  };
  useEffect(
    () => () => {
      held.current?.discard();
      held.current = null;
    },
    [],
  );

  const check = async () => {
    setBusy(true);
    setMessage(null);
    if (held.current) {
      held.current.discard();
      hold(null);
    }
    try {
      const answer = await managerApi.checkManagerUpdate();
      if (answer.kind === "available") {
        hold(answer);
        setMessage(t("about.mgrFound", { version: answer.version }));
      } else if (answer.kind === "none") setMessage(t("about.mgrUpToDate"));
      else if (answer.kind === "development") setMessage(t("about.mgrDev"));
      else setMessage(t("about.mgrUnavailable"));
    } catch (failure) {
      setMessage(failureMessage(failure, t));
    } finally {
      setBusy(false);
    }
  };

  const cancel = () => {
    if (busy || !held.current) return;
    held.current.discard();
    hold(null);
  };

  const install = async () => {
    const update = held.current;
    if (!update || busy) return;
    setBusy(true);
    setMessage(t("progress.installing"));
    try {
      await update.installAndRelaunch();
    } catch (failure) {
      setMessage(failureMessage(failure, t));
      hold(null);
    } finally {
      setBusy(false);
    }
  };

  const openLogs = async () => {
    setMessage(null);
    try {
      await managerApi.openLogsDir();
    } catch (failure) {
      setMessage(failureMessage(failure, t));
    }
  };

  const copyDiagnostics = async () => {
    setMessage(null);
    try {
      const report = await managerApi.getDiagnostics<DiagnosticsReport>();
      await navigator.clipboard.writeText(buildDiagnosticsText(report));
      setMessage(t("about.diagnosticsCopied"));
    } catch {
      setMessage(t("about.diagnosticsFailed"));
    }
  };

  const open = (url: string) => void managerApi.openUrl(url).catch(() => {});

  return (
    <>
      <NavBar title={t("settings.more.about")} onBack={() => navigate("settings")} disableBack={busy} />
      <div className="scroll view about-page" inert={offer !== null}>
        <section className="hero">
          <span className="about-mark">
            <Logo className="mark-lg" />
          </span>
          <h1 className="headline">{t("app.name")}</h1>
          <p className="sub">{t("about.version", { v: MANAGER_VERSION })}</p>
          <p className="desc">{t("about.tagline")}</p>
        </section>
        <div className="list">
          <LinkRow
            icon="refresh"
            title={t("about.checkManager")}
            sub={message}
            subRole="status"
            value={busy ? t("about.mgrChecking") : undefined}
            disabled={busy}
            onClick={() => void check()}
          />
          <LinkRow
            icon="message"
            title={t("about.feedback")}
            sub={PROJECT_PAGE.replace(/^https:\/\//, "")}
            subRole="status"
            onClick={() => open(PROJECT_PAGE)}
          />
          <LinkRow
            icon="external"
            title={t("about.ilvoTitle")}
            sub={t("about.ilvoSub")}
            subRole="status"
            onClick={() => open(RELAY_SITE)}
          />
          <LinkRow icon="folder" title={t("about.openLogsDir")} onClick={() => void openLogs()} />
          <LinkRow icon="copy" title={t("about.copyDiagnostics")} onClick={() => void copyDiagnostics()} />
        </div>
      </div>
      <Sheet
        open={offer !== null}
        onDismiss={cancel}
        dismissable={!busy}
        labelledBy="manager-update-title"
        describedBy="manager-update-body"
        initialFocus="dismiss"
      >
        <StatusRing icon="arrowUp" />
        <h2 id="manager-update-title">{t("confirm.title", { version: shownVersion.current })}</h2>
        <p id="manager-update-body" className="desc">
          {t("about.mgrConfirmBody")}
        </p>
        <div className="sheet-actions">
          <button type="button" className="btn primary" disabled={busy} onClick={() => void install()}>
            {busy ? t("progress.installing") : t("confirm.ok")}
          </button>
          <button type="button" className="btn ghost" disabled={busy} onClick={cancel}>
            {t("confirm.cancel")}
          </button>
        </div>
      </Sheet>
    </>
  );
}
