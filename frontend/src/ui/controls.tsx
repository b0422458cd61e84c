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

  // The pill is placed again only when the choice or the options change (a
  // parent's new but equal list of items is no change), and a place it
  // already has leaves it alone: placing reads the layout.
  const index = items.findIndex((item) => item.key === value);
  const options = items.map((item) => `${item.key}\u0001${item.label}`).join("\u0000");
  const place = useCallback(
    (instant: boolean) => {
      const option = group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[index];
      if (!option) return;
      const left = option.offsetLeft;
      const width = option.offsetWidth;
      setPill((shown) => (shown && shown.left === left && shown.width === width ? shown : { left, width, instant }));
    },
    // `options` stands for the items: their texts decide the widths.
    [index, options],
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
