// The modal sheet: a scrim, the frame that keeps clicks from the scrim, and
// the dialog itself. A bottom sheet, or a centred dialog in the expanded
// window when asked. It stays mounted while its closing animation plays.
import { useEffect, useRef, useState, type AnimationEvent, type ReactNode } from "react";
import { useFocusTrap, type InitialFocus } from "./focusTrap";
import { prefersReducedMotion } from "./motion";
import "./Sheet.css";

export const SHEET_CLOSE_LIMIT_MS = 400;

export interface SheetProps {
  open: boolean;
  onDismiss?: () => void;
  dismissable?: boolean;
  scrimClass?: string;
  labelledBy?: string;
  describedBy?: string;
  initialFocus?: InitialFocus;
  centeredInExpanded?: boolean;
  children: ReactNode;
}

export function Sheet({
  open,
  onDismiss,
  dismissable = true,
  scrimClass = "scrim",
  labelledBy,
  describedBy,
  initialFocus = "dismiss",
  centeredInExpanded = false,
  children,
}: SheetProps) {
  const [mounted, setMounted] = useState(open);
  const closing = mounted && !open;
  const dialog = useRef<HTMLDivElement>(null);
  // The element focused when the sheet was asked to open, read while
  // rendering that request: once the page behind turns inert the browser
  // may already have dropped that focus when the trap starts.
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) {
    const focused = document.activeElement;
    opener.current = focused instanceof HTMLElement && focused !== document.body ? focused : null;
  }
  wasOpen.current = open;

  useEffect(() => {
    if (open) {
      setMounted(true);
      return;
    }
    if (!mounted) return;
    if (prefersReducedMotion()) {
      setMounted(false);
      return;
    }
    const timer = window.setTimeout(() => setMounted(false), SHEET_CLOSE_LIMIT_MS);
    return () => window.clearTimeout(timer);
  }, [open, mounted]);

  const dismiss = () => {
    if (dismissable && open) onDismiss?.();
  };
  useFocusTrap(dialog, { onEsc: dismiss, initialFocus, active: open && mounted, giveBackTo: opener });

  if (!mounted) return null;
  const modifiers = [centeredInExpanded ? "sheet-centerable" : null, closing ? "is-closing" : null].filter(Boolean);
  const withModifiers = (base: string) => [base, ...modifiers].join(" ");
  const onFrameAnimationEnd = (event: AnimationEvent<HTMLDivElement>) => {
    if (closing && event.target === event.currentTarget) setMounted(false);
  };
  return (
    <div className={withModifiers(scrimClass)} onClick={dismiss}>
      <div
        className={withModifiers("sheet-frame")}
        onClick={(event) => event.stopPropagation()}
        onAnimationEnd={onFrameAnimationEnd}
      >
        <div
          ref={dialog}
          className="sheet"
          role="dialog"
          aria-modal="true"
          aria-labelledby={labelledBy}
          aria-describedby={describedBy}
        >
          {children}
        </div>
      </div>
    </div>
  );
}
