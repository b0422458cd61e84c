// The uninstall view: removes the managed app, with or without the user's
// data (two confirmations for the data), and when the removal succeeded but
// a follow-up step did not, retries exactly the steps still open.
import { useEffect, useRef, useState } from "react";
import { hasAncillaryFailure, managerApi, shellBridge } from "../../api/client";
import { useI18n } from "../../i18n";
import {
  Banner,
  DetailsToggle,
  failureMessage,
  Icon,
  morvaHomeDisplayPath,
  NavBar,
  Sheet,
  StatusRing,
  SwitchRow,
} from "../../ui";
import { currentPlatform } from "../../ui/platform";
import type { ViewProps } from "../types";
import { mergeRetryOutcome, retryButtons, type HeldOutcome } from "./uninstallOutcome";
import "./uninstall.css";

type Status = "loading" | "managed" | "external" | "none" | "error";
type Dialog = 0 | 1 | 2 | 3;

interface UninstallAnswer {
  success?: boolean;
  removed?: boolean;
  message?: string;
  outcome?: HeldOutcome | null;
}

export function UninstallView({ navigate }: ViewProps) {
  const { t } = useI18n();
  const windows = currentPlatform() === "windows";
  const path = morvaHomeDisplayPath(windows ? "windows" : "other");
  const [keepData, setKeepData] = useState(true);
  const [working, setWorking] = useState(false);
  const [doneText, setDoneText] = useState<string | null>(null);
  const [details, setDetails] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [status, setStatus] = useState<Status>("loading");
  const [partial, setPartial] = useState<HeldOutcome | null>(null);
  const [retryBusy, setRetryBusy] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(0);
  // While a dialog closes it keeps the form it showed.
  const shownDialog = useRef<Dialog>(1);
  if (dialog) shownDialog.current = dialog;
  // The second confirmation replaces the first inside the same sheet: its
  // focus starts again on the dismiss button.
  const dismissButton = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (dialog === 2) dismissButton.current?.focus({ preventScroll: true });
  }, [dialog]);

  const mounted = useRef(true);
  const probeNumber = useRef(0);
  const probe = async () => {
    const mine = ++probeNumber.current;
    setStatus("loading");
    try {
      const answer = await (windows ? managerApi.winStatus<{ status: string }>() : managerApi.macStatus<{ status: string }>());
      if (!mounted.current || mine !== probeNumber.current) return;
      setStatus(answer.status === "managed" ? "managed" : answer.status === "external" ? "external" : "none");
    } catch {
      if (mounted.current && mine === probeNumber.current) setStatus("error");
    }
  };
  useEffect(() => {
    mounted.current = true;
    void probe();
    return () => {
      mounted.current = false;
    };
    // probed once per entry into the view
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const uninstall = async () => {
    setDialog(0);
    setWorking(true);
    setError(null);
    setPartial(null);
    setDetails(null);
    try {
      const answer: UninstallAnswer = windows
        ? await managerApi.winUninstall<UninstallAnswer>(true, !keepData)
        : await managerApi.macUninstall<UninstallAnswer>(keepData);
      if (!mounted.current) return;
      const primary = windows ? answer.success === true : answer.removed === true;
      if (primary && answer.outcome && hasAncillaryFailure(answer.outcome)) {
        setPartial(answer.outcome);
        setDoneText(t("uninstall.partial.summary"));
        setDetails(answer.message ?? null);
      } else if (!primary) {
        setError(answer.message ?? t("error.generic"));
      } else {
        setDoneText(answer.message ?? "");
      }
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure, t));
    } finally {
      if (mounted.current) setWorking(false);
    }
  };

  const retry = async (actions: string[]) => {
    setDialog(0);
    setRetryBusy(true);
    setError(null);
    const held = partial;
    try {
      const answer = await managerApi.retryAncillary<{ outcome: HeldOutcome; message?: string }>({
        actions,
        path: held?.path ?? null,
        purgeUserData: actions.includes("purge_user_data"),
      });
      if (!mounted.current) return;
      const next = held ? mergeRetryOutcome(held, actions, answer.outcome) : answer.outcome;
      if (next.recoveryActions.length > 0 || hasAncillaryFailure(next)) {
        setDoneText(t("uninstall.partial.retryPending"));
        setPartial(next);
      } else {
        setDoneText(t("uninstall.partial.retryDone"));
        setPartial(null);
      }
      setDetails(answer.message ?? null);
    } catch (failure) {
      if (mounted.current) setError(failureMessage(failure, t));
    } finally {
      if (mounted.current) setRetryBusy(false);
    }
  };

  const copyPath = async () => {
    try {
      await navigator.clipboard.writeText(path);
      if (mounted.current) setCopied(true);
    } catch {
      // a refused clipboard changes nothing
    }
  };

  const managed = status === "managed";
  const back = () => navigate("settings");

  const statusBanner = () => {
    switch (status) {
      case "loading":
        return (
          <Banner tone="info" icon="loader">
            {t("uninstall.status.loading")}
          </Banner>
        );
      case "error":
        return (
          <Banner
            tone="err"
            action={
              <button type="button" className="linkbtn" onClick={() => void probe()}>
                {t("settings.retry")}
              </button>
            }
          >
            {t("uninstall.status.error")}
          </Banner>
        );
      case "none":
        return <Banner tone="info">{t("uninstall.status.none")}</Banner>;
      case "external":
        return <Banner tone="info">{t("uninstall.needAdopt")}</Banner>;
      default:
        return null;
    }
  };

  const form = (
    <>
      <section className="hero uninstall-hero">
        <StatusRing icon="trash" variant="danger" />
        <h1 className="headline uninstall-headline">{t("uninstall.heading")}</h1>
        <p className="desc">{t("uninstall.warn")}</p>
      </section>
      {statusBanner()}
      <div className="list">
        <SwitchRow
          id="uninstall-keep"
          title={t("uninstall.keepData")}
          sub={t("uninstall.keepDataNote", { path })}
          checked={keepData}
          disabled={working || !managed}
          onChange={setKeepData}
        />
        {managed && (
          <div className={keepData ? "row data-path-row" : "row data-path-row danger"}>
            <span className="rtitle">{t("uninstall.dataPath")}</span>
            <span className="mono" data-ltr="">
              {path}
            </span>
            <span className="rsub">{t("uninstall.dataAffects")}</span>
            <span className="install-root-actions">
              <button type="button" className="mini-action" onClick={() => void copyPath()}>
                <Icon name="copy" />
                {copied ? t("uninstall.pathCopied") : t("uninstall.copyPath")}
              </button>
              {shellBridge() && (
                <button type="button" className="mini-action" onClick={() => void managerApi.openMorvaHome().catch(() => {})}>
                  <Icon name="folder" />
                  {t("uninstall.openDir")}
                </button>
              )}
            </span>
          </div>
        )}
      </div>
      {error && <Banner tone="err">{error}</Banner>}
      <div className="actions">
        <button type="button" className="btn big danger" disabled={working || !managed} onClick={() => setDialog(1)}>
          <Icon name="trash" />
          {working ? t("uninstall.working") : t("uninstall.confirm")}
        </button>
        <button type="button" className="btn ghost" disabled={working} onClick={back}>
          {t("uninstall.cancel")}
        </button>
      </div>
    </>
  );

  const result = (
    <>
      <section className="hero uninstall-result">
        {partial ? <StatusRing icon="alert" variant="amber" /> : <StatusRing icon="check" variant="success" />}
        <h1 className="headline uninstall-headline">{t("uninstall.heading")}</h1>
        <p className="desc" dir="auto">
          {doneText}
        </p>
      </section>
      {details && (
        <div className="uninstall-details">
          <DetailsToggle text={details} />
        </div>
      )}
      {partial && (
        <>
          <Banner tone="warn">{t("uninstall.partial.title")}</Banner>
          <div className="actions">
            {retryButtons(partial).map((entry) => (
              <button
                key={entry.action}
                type="button"
                className="btn big"
                data-action={entry.action}
                disabled={retryBusy}
                onClick={() => (entry.action === "purge_user_data" ? setDialog(3) : void retry([entry.action]))}
              >
                {t(entry.key)}
              </button>
            ))}
          </div>
        </>
      )}
      {error && <Banner tone="err">{error}</Banner>}
      <div className="actions">
        <button type="button" className="btn big ghost" onClick={back}>
          {t("nav.back")}
        </button>
      </div>
    </>
  );

  const shown = shownDialog.current;
  const purgeText = t("uninstall.confirm2.body", { path });
  return (
    <>
      <NavBar title={t("uninstall.heading")} onBack={back} disableBack={working} />
      <div className="scroll view uninstall-page" inert={dialog !== 0}>
        {doneText === null ? form : result}
      </div>
      <Sheet open={dialog !== 0} onDismiss={() => setDialog(0)} labelledBy="uninstall-dialog-title" describedBy="uninstall-dialog-body">
        <StatusRing icon="trash" variant="danger" />
        <h2 id="uninstall-dialog-title">{t(shown === 1 ? "uninstall.confirm1.title" : "uninstall.confirm2.title")}</h2>
        <p id="uninstall-dialog-body" className="desc">
          {shown === 1
            ? keepData
              ? t("uninstall.confirm1.bodyKeep", { path })
              : t("uninstall.confirm1.bodyPurge")
            : purgeText}
        </p>
        <div className="sheet-actions">
          {shown === 1 && (
            <button type="button" className="btn danger" onClick={() => (keepData ? void uninstall() : setDialog(2))}>
              {t("uninstall.continue")}
            </button>
          )}
          {shown === 2 && (
            <button type="button" className="btn danger" onClick={() => void uninstall()}>
              {t("uninstall.purgeConfirm")}
            </button>
          )}
          {shown === 3 && (
            <button type="button" className="btn danger" onClick={() => void retry(["purge_user_data"])}>
              {t("uninstall.partial.retryPurge")}
            </button>
          )}
          <button ref={dismissButton} type="button" className="btn ghost" onClick={() => setDialog(0)}>
            {t("uninstall.cancel")}
          </button>
        </div>
      </Sheet>
    </>
  );
}
