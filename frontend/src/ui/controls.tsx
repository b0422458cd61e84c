// The segmented control and the switch.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { moveRadioSelection } from "./radio";

export interface SegmentedItem<K extends string> {
  key: K;
  label: string;
}

export function Segmented<K extends string>({
  items,
  value,
  onChange,
  ariaLabel,
}: {
  items: readonly SegmentedItem<K>[];
  value: K;
  onChange: (key: K) => void;
  ariaLabel?: string;
}) {
  const group = useRef<HTMLDivElement>(null);
  const [pill, setPill] = useState<{ left: number; width: number; instant: boolean } | null>(null);

  const place = useCallback(
    (instant: boolean) => {
      const root = group.current;
      const index = items.findIndex((item) => item.key === value);
      const option = root?.querySelectorAll<HTMLElement>('[role="radio"]')[index];
      if (!option) return;
      setPill({ left: option.offsetLeft, width: option.offsetWidth, instant });
    },
    [items, value],
  );

  const placed = useRef(false);
  useLayoutEffect(() => {
    place(!placed.current);
    placed.current = true;
  }, [place]);

  useLayoutEffect(() => {
    const root = group.current;
    if (!root || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => place(true));
    observer.observe(root);
    return () => observer.disconnect();
  }, [place]);

  const keys = items.map((item) => item.key);
  return (
    <div
      ref={group}
      className="seg"
      role="radiogroup"
      aria-label={ariaLabel}
      onKeyDown={(event) => {
        const next = moveRadioSelection(keys, value, event, group.current);
        if (next !== null && next !== value) onChange(next);
      }}
    >
      <span
        className="seg-pill"
        aria-hidden="true"
        style={
          pill
            ? {
                transform: `translateX(${pill.left}px)`,
                width: `${pill.width}px`,
                transition: pill.instant ? "none" : undefined,
              }
            : { visibility: "hidden" }
        }
      />
      {items.map((item) => {
        const checked = item.key === value;
        return (
          <button
            key={item.key}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked ? 0 : -1}
            onClick={() => {
              if (!checked) onChange(item.key);
            }}
          >
            {item.label}
          </button>
        );
      })}
    </div>
  );
}

export function Toggle({
  checked,
  onChange,
  disabled = false,
  ariaLabelledBy,
  ariaLabel,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  ariaLabelledBy?: string;
  ariaLabel?: string;
}) {
  return (
    <button
      type="button"
      className="toggle"
      role="switch"
      aria-checked={checked}
      aria-labelledby={ariaLabelledBy}
      aria-label={ariaLabel}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}
