// The pieces of a page of grouped lists (the settings, about and uninstall
// views): a titled group, a group of radio rows, a row with a switch and a
// row that leads somewhere.
import { useId, useRef, type ReactNode } from "react";
import { Toggle } from "./controls";
import { Icon, type IconName } from "./icons";
import { moveRadioSelection } from "./radio";
import "./list.css";

// A radio group of rows: a title, a description and an optional tag per
// option; arrow keys move the choice.
export function RadioRows<K extends string>({
  label,
  options,
  value,
  onChoose,
}: {
  label: string;
  options: { key: K; title: string; desc?: string | null; tag?: string | null }[];
  value: K;
  onChoose: (key: K) => void;
}) {
  const group = useRef<HTMLDivElement>(null);
  const keys = options.map((option) => option.key);
  return (
    <div
      ref={group}
      className="list"
      role="radiogroup"
      aria-label={label}
      onKeyDown={(event) => {
        const next = moveRadioSelection(keys, value, event, group.current);
        if (next !== null && next !== value) onChoose(next);
      }}
    >
      {options.map((option) => {
        const checked = option.key === value;
        return (
          <button
            key={option.key}
            type="button"
            className="row"
            role="radio"
            aria-checked={checked}
            tabIndex={checked || (!keys.includes(value) && option.key === keys[0]) ? 0 : -1}
            onClick={() => {
              if (!checked) onChoose(option.key);
            }}
          >
            <span className="radio" aria-hidden="true" />
            <span className="rtext">
              <span className="rtitle">{option.title}</span>
              {option.tag && <span className="tag ok settings-tag">{option.tag}</span>}
              {option.desc && <span className="rsub settings-block">{option.desc}</span>}
            </span>
          </button>
        );
      })}
    </div>
  );
}

// A row with a title, an optional description and a switch that the title
// names; `id` fixes the title's id where a page wants its own.
export function SwitchRow({
  id,
  title,
  sub,
  checked,
  disabled = false,
  onChange,
}: {
  id?: string;
  title: string;
  sub?: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (next: boolean) => void;
}) {
  const generated = useId();
  const titleId = id ?? generated;
  return (
    <div className="row">
      <span className="rtext">
        <span id={titleId} className="rtitle settings-block">
          {title}
        </span>
        {sub && <span className="rsub settings-block">{sub}</span>}
      </span>
      <Toggle checked={checked} onChange={onChange} disabled={disabled} ariaLabelledBy={titleId} />
    </div>
  );
}

// A row that leads somewhere or does one thing: an icon, a title, an
// optional description (announced as a status with `subRole`), value and
// tags, and the chevron.
export function LinkRow({
  icon,
  title,
  sub,
  subRole,
  value,
  danger = false,
  disabled = false,
  onClick,
  children,
}: {
  icon: IconName;
  title: string;
  sub?: ReactNode;
  subRole?: "status";
  value?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  onClick: () => void;
  children?: ReactNode;
}) {
  return (
    <button type="button" className={danger ? "row settings-danger" : "row"} disabled={disabled} onClick={onClick}>
      <span className="ricon">
        <Icon name={icon} />
      </span>
      <span className="rtext">
        <span className="rtitle settings-block">{title}</span>
        {sub && (
          <span className="rsub settings-block" role={subRole}>
            {sub}
          </span>
        )}
      </span>
      {value !== undefined && <span className="rval">{value}</span>}
      {children}
      <Icon name="chevron" className="chev" />
    </button>
  );
}

// A titled group of the page.
export function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="group">
      <h2 className="group-h">{title}</h2>
      {children}
    </section>
  );
}
