// A confirmation inside the page: a small dialog box under the control that
// asked, which holds the focus while it is open (Tab wraps inside, Escape
// cancels) and gives it back on closing; when the control that asked went
// with what it confirmed, the first control of the section takes it.
import { useEffect, useRef } from "react";
import { focusableElements, Icon, useFocusTrap } from "../../ui";

export function InlineConfirm({
  id,
  question,
  confirmLabel,
  cancelLabel,
  working,
  confirmDisabled,
  onConfirm,
  onCancel,
}: {
  id: string;
  question: string;
  confirmLabel: string;
  cancelLabel: string;
  working: boolean;
  confirmDisabled: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box, { onEsc: onCancel, initialFocus: "dismiss" });
  useEffect(() => {
    const section = box.current?.closest(".config-card, .config-tab");
    return () => {
      requestAnimationFrame(() => {
        const active = document.activeElement;
        if (section?.isConnected && (!active || active === document.body))
          focusableElements(section as HTMLElement)[0]?.focus({ preventScroll: true });
      });
    };
  }, []);
  return (
    <div ref={box} className="config-confirm" role="alertdialog" aria-modal="false" aria-labelledby={`${id}-question`}>
      <p id={`${id}-question`} className="config-confirm-question" dir="auto">
        {question}
      </p>
      <div className="config-confirm-actions">
        <button type="button" className="btn ghost sm" onClick={onCancel}>
          {cancelLabel}
        </button>
        <button type="button" className="btn danger sm" disabled={confirmDisabled} onClick={onConfirm}>
          <Icon name={working ? "loader" : "trash"} className={working ? "spinner" : undefined} />
          {confirmLabel}
        </button>
      </div>
    </div>
  );
}
