// The settings screens' form pieces: a titled group, a radio choice, a check box with its hint,
// a labelled list and a hint line.
import { useId, type ReactNode } from "react";

export function Group({ title, children, className }: { title: string; children: ReactNode; className?: string }) {
  const id = useId();
  return (
    <section className={`settings-group${className ? " " + className : ""}`} aria-labelledby={id}>
      <h3 id={id}>{title}</h3>
      {children}
    </section>
  );
}

export function Hint({ children }: { children: ReactNode }) {
  return <p className="settings-hint">{children}</p>;
}

export interface Choice<T extends string> {
  value: T;
  label: ReactNode;
  disabled?: boolean;
}

/** A radio group; `value` may match none of the choices (then none is selected). */
export function Choices<T extends string>({
  label,
  value,
  choices,
  onChoose,
  disabled,
  className,
}: {
  label: string;
  value: string | undefined;
  choices: Choice<T>[];
  onChoose: (v: T) => void;
  disabled?: boolean;
  className?: string;
}) {
  const name = useId();
  return (
    <div role="radiogroup" aria-label={label} className={`settings-choices${className ? " " + className : ""}`}>
      {choices.map((c) => (
        <label key={c.value} className={`settings-choice${c.value === value ? " on" : ""}`}>
          <input
            type="radio"
            name={name}
            value={c.value}
            checked={c.value === value}
            disabled={disabled || c.disabled}
            onChange={() => onChoose(c.value)}
          />
          <span>{c.label}</span>
        </label>
      ))}
    </div>
  );
}

export function Check({
  label,
  checked,
  onChange,
  hint,
  disabled,
}: {
  label: string;
  checked: boolean;
  onChange: (v: boolean) => void;
  hint?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <div className="settings-check">
      <label>
        <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
        <span>{label}</span>
      </label>
      {hint && <Hint>{hint}</Hint>}
    </div>
  );
}

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

export function Select({
  label,
  value,
  options,
  onChange,
  disabled,
  hideLabel,
}: {
  label: string;
  value: string;
  options: Option[];
  onChange: (v: string) => void;
  disabled?: boolean;
  hideLabel?: boolean;
}) {
  return (
    <label className="settings-select">
      <span className={hideLabel ? "sr-only" : undefined}>{label}</span>
      <select value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
        {options.map((o) => (
          <option key={o.value} value={o.value} disabled={o.disabled}>
            {o.label}
          </option>
        ))}
      </select>
    </label>
  );
}
