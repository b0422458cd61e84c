// The editor's small pieces: labelled fields, choice lists, a button's
// icon that turns into a spinner while its command runs, and Enter in a
// one-line field.
import { useId, type KeyboardEvent, type ReactNode } from "react";
import { Icon, Toggle, type IconName } from "../../ui";
import type { BusyKey } from "./configModel";
import { submitsOnEnter } from "./configModel";

export function BusyIcon({ busy, runs, icon }: { busy: BusyKey | null; runs: BusyKey; icon: IconName }) {
  return busy === runs ? <Icon name="loader" className="spinner" /> : <Icon name={icon} />;
}

// Runs the action on Enter, unless it is refused or an input method is
// still composing what Enter would commit.
export function onEnter(action: () => void, refused: boolean) {
  return (event: KeyboardEvent<HTMLInputElement>) => {
    if (!submitsOnEnter(event.nativeEvent)) return;
    event.preventDefault();
    if (!refused) action();
  };
}

// A field with its label above it; `children` gets the id for the control.
export function Field({
  label,
  hint,
  children,
  aside,
}: {
  label: string;
  hint?: string;
  children: (id: string) => ReactNode;
  aside?: ReactNode;
}) {
  const id = useId();
  return (
    <div className="config-field">
      <label className="config-label" htmlFor={id}>
        {label}
      </label>
      <div className="config-field-line">
        {children(id)}
        {aside}
      </div>
      {hint && <p className="config-hint">{hint}</p>}
    </div>
  );
}

export function Choice({
  id,
  value,
  options,
  disabled,
  onChange,
}: {
  id: string;
  value: string;
  options: { value: string; label: string }[];
  disabled: boolean;
  onChange: (value: string) => void;
}) {
  return (
    <select id={id} className="config-input" value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

// A switch with its title and an optional hint, the title naming it.
export function SwitchLine({
  title,
  hint,
  checked,
  disabled,
  onChange,
}: {
  title: string;
  hint?: string;
  checked: boolean;
  disabled: boolean;
  onChange: (next: boolean) => void;
}) {
  const id = useId();
  return (
    <div className="config-switch">
      <span className="config-switch-text">
        <span id={id} className="config-switch-title">
          {title}
        </span>
        {hint && <span className="config-hint">{hint}</span>}
      </span>
      <Toggle checked={checked} disabled={disabled} onChange={onChange} ariaLabelledBy={id} />
    </div>
  );
}

// The attributes of every field that takes a secret: no saved passwords
// filled in, no spelling or capital help.
export const SECRET_FIELD = {
  autoComplete: "new-password",
  spellCheck: false,
  autoCapitalize: "off",
  autoCorrect: "off",
} as const;
