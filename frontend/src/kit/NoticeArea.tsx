// The notice stack on screen: errors in an assertive region, the rest in a polite one.
import { notices, type Notice } from "./notices";
import { useStore } from "./store";
import { Icon } from "./controls";
import type { IconName } from "./icons";

const titles = { info: "Сведения", success: "Готово", warning: "Внимание", error: "Ошибка" } as const;
const icons: Record<Notice["kind"], IconName> = { info: "info", success: "check", warning: "warning", error: "warning" };

function NoticeCard({ n }: { n: Notice }) {
  return (
    <div
      className={`notice notice-${n.kind}`}
      data-notice-id={n.id}
      onMouseEnter={() => notices.pause(n.id)}
      onMouseLeave={() => notices.resume(n.id)}
      onFocus={() => notices.pause(n.id)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) notices.resume(n.id);
      }}
    >
      <span className="notice-icon">
        <Icon name={icons[n.kind]} />
      </span>
      <div className="notice-body">
        <strong className="notice-title">{titles[n.kind]}.</strong> <span className="notice-text">{n.text}</span>
        {n.count > 1 && <span className="notice-count">×{n.count}</span>}
      </div>
      {n.action && (
        <button type="button" className="btn secondary sm" disabled={n.busy} onClick={() => notices.runAction(n.id)}>
          {n.busy ? "…" : n.action.label}
        </button>
      )}
      <button type="button" className="icon-btn ghost sm" aria-label="Скрыть" onClick={() => notices.dismiss(n.id)}>
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}

export function NoticeArea() {
  const list = useStore(notices.store);
  const errors = list.filter((n) => n.kind === "error");
  const others = list.filter((n) => n.kind !== "error");
  return (
    <section className="notices" aria-label="Уведомления окна">
      <div role="alert" aria-live="assertive" className="notice-stack">
        {errors.map((n) => (
          <NoticeCard key={n.id} n={n} />
        ))}
      </div>
      <div role="status" aria-live="polite" className="notice-stack">
        {others.map((n) => (
          <NoticeCard key={n.id} n={n} />
        ))}
      </div>
    </section>
  );
}
