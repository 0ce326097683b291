// The empty-state block: a symbol at 28 px, a title, an optional line and optional buttons.
import type { ReactNode } from "react";
import { Icon } from "./controls";
import type { IconName } from "./icons";

export function EmptyState({ icon = "chat", title, text, actions, className }: { icon?: IconName; title: string; text?: string; actions?: ReactNode; className?: string }) {
  return (
    <div className={`empty-card${className ? " " + className : ""}`}>
      <span className="empty-icon"><Icon name={icon} size={28} /></span>
      <h2>{title}</h2>
      {text && <p>{text}</p>}
      {actions && <div className="empty-actions">{actions}</div>}
    </div>
  );
}
