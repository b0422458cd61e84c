// The segmented control and the switch.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { moveRadioSelection } from "./radio";
import { useLatest } from "./useLatest";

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

  // Where the pill goes depends on the chosen item and on what the items
  // read, not on the identity of the list a parent builds anew each render:
  // measuring forces a layout, so it happens only when one of those changed
  // or the control was resized.
  const index = items.findIndex((item) => item.key === value);
  const shape = items.map((item) => `${item.key}\u0000${item.label}`).join("\u0001");
  const place = useCallback(
    (instant: boolean) => {
      const option = group.current?.querySelectorAll<HTMLElement>('[role="radio"]')[index];
      if (!option) return;
      const left = option.offsetLeft;
      const width = option.offsetWidth;
      setPill((shown) =>
        shown && shown.left === left && shown.width === width && shown.instant === instant
          ? shown
          : { left, width, instant },
      );
    },
    // `shape` stands for the items' keys and labels, which move the options.
    [index, shape],
  );

  const placed = useRef(false);
  useLayoutEffect(() => {
    place(!placed.current);
    placed.current = true;
  }, [place]);

  const latestPlace = useLatest(place);
  useLayoutEffect(() => {
    const root = group.current;
    if (!root || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => latestPlace.current(true));
    observer.observe(root);
    return () => observer.disconnect();
  }, []);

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
