// The quit dialog: the confirmation the back end asks for when the user
// closes the window, and the notice that quitting is blocked while a
// protected step runs.
import { useRef } from "react";
import { createPortal } from "react-dom";
import { managerApi } from "../api/client";
import { useI18n, type TextKey } from "../i18n";
import { Sheet, StatusRing } from "../ui";

export type QuitForm = { form: "confirm" } | { form: "blocked"; reasonCode: string; reason: string | null };

const BLOCK_REASONS: Record<string, TextKey> = {
  committing: "close.blocked.reason.committing",
  finishing: "close.blocked.reason.finishing",
  "other-process": "close.blocked.reason.otherProcess",
};

function nonBlankText(value: unknown): string | null {
  return typeof value === "string" && value.trim() !== "" ? value : null;
}

// The back end names the blocking step `reasonCode`; `reason_code` is read
// when that is absent.
export function readQuitBlocked(payload: unknown): QuitForm {
  const record = payload && typeof payload === "object" ? (payload as Record<string, unknown>) : {};
  const code = nonBlankText(record.reasonCode) ?? nonBlankText(record.reason_code) ?? "busy";
  return { form: "blocked", reasonCode: code, reason: nonBlankText(record.reason) };
}

// The blocked body: the text of a known step, else the back end's reason,
// else the general text.
export function blockedBody(form: { reasonCode: string; reason: string | null }, t: (key: TextKey) => string): string {
  const known = BLOCK_REASONS[form.reasonCode];
  if (known) return t(known);
  return form.reason ?? t("close.blocked.body");
}

export function QuitDialog({ quit, onClose }: { quit: QuitForm | null; onClose: () => void }) {
  const { t } = useI18n();
  // While it closes, the dialog keeps the form it showed.
  const last = useRef<QuitForm>({ form: "confirm" });
  if (quit) last.current = quit;
  const shown = quit ?? last.current;
  const blocked = shown.form === "blocked" ? shown : null;
  // The dialog lies over the window's card: the views' or the crash screen's.
  const host = useRef<HTMLElement | null>(null);
  if (quit || !host.current?.isConnected) host.current = document.querySelector<HTMLElement>("#root > .pop:not(.rail)");
  const dialog = (
    <Sheet
      open={quit !== null}
      onDismiss={onClose}
      scrimClass="quit-scrim"
      labelledBy="quit-title"
      describedBy="quit-body"
      initialFocus="dismiss"
    >
      <StatusRing icon="info" variant="amber" />
      <h2 id="quit-title">{t(blocked ? "close.blocked.title" : "close.confirm.title")}</h2>
      <p id="quit-body" className="desc">
        {blocked ? blockedBody(blocked, t) : t("close.confirm.body")}
      </p>
      <div className="sheet-actions">
        {blocked ? (
          <button type="button" className="btn primary" onClick={onClose}>
            {t("close.blocked.ok")}
          </button>
        ) : (
          <>
            <button
              type="button"
              className="btn primary"
              onClick={() => {
                onClose();
                // A refusal surfaces as an unhandled rejection, which the page's
                // error capture reports; the back end shows why at once.
                void managerApi.confirmQuit();
              }}
            >
              {t("close.confirm.ok")}
            </button>
            <button type="button" className="btn ghost" onClick={onClose}>
              {t("confirm.cancel")}
            </button>
          </>
        )}
      </div>
    </Sheet>
  );
  return host.current ? createPortal(dialog, host.current) : dialog;
}
