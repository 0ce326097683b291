// The small shared controls: icon, spinner, badge, banner, avatar and icon button.
import type { ButtonHTMLAttributes, ReactNode } from "react";
import type React from "react";
import { iconPaths, type IconName } from "./icons";
import { avatarColor, initials } from "./avatarText";
import { useTooltip } from "./Tooltip";

export function Icon({ name, size = 18, label }: { name: IconName; size?: number; label?: string }) {
  return (
    <svg
      className="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      {iconPaths[name].map((d, i) => (
        <path key={i} d={d} />
      ))}
    </svg>
  );
}

export function Spinner({ size = 16, label = "Загрузка" }: { size?: number; label?: string }) {
  return <span className="spinner" role="status" aria-label={label} style={{ width: size, height: size }} />;
}

export function Badge({
  children,
  count,
  tone = "accent",
  label,
}: {
  children?: ReactNode;
  count?: number;
  tone?: "accent" | "danger" | "muted" | "warning";
  label?: string;
}) {
  const content = children ?? (count ? (count > 99 ? "99+" : String(count)) : null);
  if (content === null || content === undefined || content === "") return null;
  return (
    <span className={`badge badge-${tone}`} role={label ? "img" : undefined} aria-label={label}>
      {content}
    </span>
  );
}

export function Banner({
  tone = "warning",
  icon,
  children,
  actions,
  onDismiss,
}: {
  tone?: "info" | "warning" | "danger";
  icon?: IconName;
  children: ReactNode;
  actions?: ReactNode;
  onDismiss?: () => void;
}) {
  const ic: IconName = icon ?? (tone === "info" ? "info" : "warning");
  return (
    <div className={`banner banner-${tone}`} role={tone === "info" ? "status" : "alert"}>
      <Icon name={ic} />
      <div className="banner-body">{children}</div>
      {actions && <div className="banner-actions">{actions}</div>}
      {onDismiss && (
        <button type="button" className="icon-btn ghost sm" aria-label="Скрыть" onClick={onDismiss}>
          <Icon name="close" size={16} />
        </button>
      )}
    </div>
  );
}

export function Avatar({
  name,
  size = 36,
  room = false,
  agent = false,
  online,
}: {
  name: string;
  size?: number;
  room?: boolean;
  agent?: boolean;
  online?: boolean;
}) {
  const badge = Math.max(10, Math.round(size * 0.34));
  return (
    <span
      className="avatar"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        fontSize: Math.round(size * 0.4),
        background: `var(--avatar-${avatarColor(name)})`,
      }}
    >
      {initials(name, room)}
      {agent && (
        <span className="avatar-agent" style={{ width: badge + 4, height: badge + 4 }}>
          <Icon name="bot" size={badge} />
        </span>
      )}
      {online !== undefined && <span className={`avatar-dot ${online ? "on" : "off"}`} />}
    </span>
  );
}

const iconSizes = { sm: 16, md: 18, lg: 22 } as const;

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "children"> {
  icon: IconName;
  label: string;
  text?: string;
  shortcut?: string;
  variant?: "ghost" | "primary" | "secondary" | "danger";
  size?: "sm" | "md" | "lg";
  busy?: boolean;
  pressed?: boolean;
  current?: boolean;
  ref?: React.Ref<HTMLButtonElement>;
}

export function IconButton({
  icon,
  label,
  text,
  shortcut,
  variant = "ghost",
  size = "md",
  busy = false,
  pressed,
  current,
  className,
  disabled,
  ...rest
}: IconButtonProps) {
  const tip = useTooltip(label, shortcut);
  const px = iconSizes[size];
  return (
    <button
      type="button"
      {...rest}
      {...tip}
      className={`icon-btn ${variant} ${size}${text ? " with-text" : ""}${className ? " " + className : ""}`}
      aria-label={text ? undefined : label}
      aria-busy={busy || undefined}
      aria-pressed={pressed}
      aria-current={current ? "page" : undefined}
      disabled={disabled || busy}
    >
      {busy ? <Spinner size={px - 2} /> : <Icon name={icon} size={px} />}
      {text && <span>{text}</span>}
    </button>
  );
}
