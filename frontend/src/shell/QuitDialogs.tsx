// The questions the back end asks before the program quits: a confirmation
// when the user closes the window, and why quitting is blocked while a
// protected step runs.
import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { errorMessage, listenEvent, managerApi } from "../managerApi";

interface QuitBlocked {
  reason_code?: unknown;
}

const BLOCK_REASONS: Record<string, string> = {
  committing: "close.blocked.reason.committing",
  finishing: "close.blocked.reason.finishing",
  "other-process": "close.blocked.reason.otherProcess",
};

export function QuitDialogs() {
  const { t } = useI18n();
  const [confirming, setConfirming] = useState(false);
  const [blocked, setBlocked] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    // Without the desktop bridge there is nothing to listen to.
    const stops: Promise<(() => Promise<void>) | null>[] = [
      listenEvent("app://confirm-quit", () => {
        setFailure(null);
        setConfirming(true);
      }),
      listenEvent<QuitBlocked>("app://quit-blocked", ({ payload }) => {
        const code = typeof payload?.reason_code === "string" ? payload.reason_code : "";
        setConfirming(false);
        setBlocked(BLOCK_REASONS[code] ?? "close.blocked.body");
      }),
    ].map((listening) => listening.catch(() => null));
    return () => {
      for (const stop of stops) stop.then((unlisten) => unlisten?.()).catch(() => {});
    };
  }, []);

  async function quit() {
    setFailure(null);
    try {
      await managerApi.confirmQuit();
    } catch (error) {
      setFailure(errorMessage(error));
    }
  }

  if (blocked) {
    return (
      <div className="sheet-backdrop">
        <div className="sheet" role="alertdialog" aria-modal="true" aria-labelledby="quit-blocked-title">
          <h2 id="quit-blocked-title">{t("close.blocked.title")}</h2>
          <p className="desc">{t(blocked)}</p>
          <div className="actions">
            <button type="button" className="btn primary" autoFocus onClick={() => setBlocked(null)}>
              {t("close.blocked.ok")}
            </button>
          </div>
        </div>
      </div>
    );
  }
  if (!confirming) return null;
  return (
    <div className="sheet-backdrop">
      <div className="sheet" role="alertdialog" aria-modal="true" aria-labelledby="quit-confirm-title">
        <h2 id="quit-confirm-title">{t("close.confirm.title")}</h2>
        <p className="desc">{t("close.confirm.body")}</p>
        {failure !== null && (
          <p className="desc error" role="alert">
            {failure}
          </p>
        )}
        <div className="actions">
          <button type="button" className="btn ghost" onClick={() => setConfirming(false)}>
            {t("confirm.cancel")}
          </button>
          <button type="button" className="btn primary" autoFocus onClick={quit}>
            {t("close.confirm.ok")}
          </button>
        </div>
      </div>
    </div>
  );
}
