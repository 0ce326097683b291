// The phone health card of a family member, for the administration screens.
import { healthCard, type FamilyMember } from "./health";

export function HealthCard({ member }: { member: FamilyMember }) {
  const c = healthCard(member);
  return (
    <section className={`health-card${c.bad ? " bad" : ""}`} aria-labelledby={`health-${member.login}`}>
      <header className="health-head">
        <h3 id={`health-${member.login}`} aria-label={"Здоровье телефона " + member.login}>Здоровье телефона</h3>
        {c.badge && <span className={`tag ${c.bad ? "tag-danger" : "tag-ok"}`}>{c.badge}</span>}
      </header>
      <p>{c.stateLine}</p>
      {c.secretElsewhere && <p className="panel-hint">Секрет приглашения хранится на другом вашем устройстве, подтвердит оно.</p>}
      {c.flags.length > 0 && (
        <ul className="health-flags">
          {c.flags.map((f) => (
            <li key={f} className={f.startsWith("⚠") ? "bad" : "warn"}>{f}</li>
          ))}
        </ul>
      )}
      {c.rows.length > 0 && (
        <dl className="health-rows">
          {c.rows.map((r) => (
            <div key={r.label} className={r.tone}>
              <dt>{r.label}</dt>
              <dd>{r.value}</dd>
            </div>
          ))}
        </dl>
      )}
      {c.checks.length > 0 && (
        <ul className="health-checks">
          {c.checks.map((k) => (
            <li key={k.key} className={k.tone}>
              <span className="mark">{k.mark}</span> {k.label}
              {k.note && <span className="muted"> {k.note}</span>}
            </li>
          ))}
        </ul>
      )}
      {c.noReport && <p className="muted">Отчёта о телефоне пока нет: он придёт после первого запуска.</p>}
    </section>
  );
}
