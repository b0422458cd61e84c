// The segmented control and the switch.
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { moveRadioSelection } from "./radio";
import { useLatest } from "./useLatest";
import "./controls.css";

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
  const [pill, setPill] = useState<{ left: number; top: number; width: number; height: number; instant: boolean } | null>(
    null,
  );

  // Where the pill goes depends on the chosen item and on what the items
  // read, not on the identity of the list a parent builds anew each render:
  // measuring forces a layout, so it happens only when one of those changed
  // or the control was resized.
  const index = items.findIndex((item) => item.key === value);
  const shape = items.map((item) => `${item.key}\u0000${item.label}`).join("\u0001");
  const place = useCallback(
    (instant: boolean) => {
      const root = group.current;
      const option = root?.querySelectorAll<HTMLElement>('[role="radio"]')[index];
      if (!root || !option) return;
      // Options take the widths their labels need, in fractions of a pixel,
      // and may wrap on to a second row: the pill follows in both axes, as
      // drawn, measured without the scale of a sheet that pops in.
      const box = root.getBoundingClientRect();
      const at = option.getBoundingClientRect();
      const scale = root.offsetWidth > 0 && box.width > 0 ? box.width / root.offsetWidth : 1;
      const next = {
        left: (at.left - box.left) / scale - root.clientLeft,
        top: (at.top - box.top) / scale - root.clientTop,
        width: at.width / scale,
        height: at.height / scale,
        instant,
      };
      setPill((shown) =>
        shown &&
        shown.left === next.left &&
        shown.top === next.top &&
        shown.width === next.width &&
        shown.height === next.height &&
        shown.instant === next.instant
          ? shown
          : next,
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
                transform: `translate(${pill.left}px, ${pill.top}px)`,
                width: `${pill.width}px`,
                height: `${pill.height}px`,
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
