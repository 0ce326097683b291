// The health card of a family member's phone: the invite's state, the red and yellow flags, the
// last report's facts and the seven checks.
import type { ReactNode } from "react";
import { Badge } from "./controls";
import { dateTime } from "./dateTime";
import type { FamilyMember } from "./familyTypes";
import { BOOTLOADER_STATES, FAMILY_FLAGS, FAMILY_STATES, PHONE_CHECKS, UPDATE_CHANNELS, UPDATE_RESULTS, word } from "../frame/family";

/** A patch date "2025-03-05" as "05.03.2025"; other texts unchanged. */
function patchDate(p: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(p);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : p;
}

function freeText(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} ГБ` : `${mb} МБ`;
}

function Fact({ label, children, tone }: { label: string; children: ReactNode; tone?: "warn" | "bad" }) {
  return (
    <div className={`health-fact${tone ? " " + tone : ""}`}>
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

export function PhoneHealthCard({ member }: { member: FamilyMember }) {
  const red = member.red ?? [];
  const yellow = member.yellow ?? [];
  const h = member.health;
  const waitingOrPending = member.state === "waiting" || member.state === "pending";
  const headingId = `health-${member.login}`;

  const checks = h
    ? PHONE_CHECKS.map(([key, label]) => {
        let mark = "?";
        let note = "";
        let tone = "";
        if (key === "autostart") {
          if (h.autostart === "done") mark = "✓";
          else if (h.autostart === "n/a") {
            mark = "—";
            note = "не нужен на этом телефоне";
          } else note = "не проверен";
        } else {
          const v = (h as Record<string, unknown>)[key];
          if (v === true) mark = "✓";
          else if (v === false) {
            mark = "✗";
            note = "выключено";
            tone = red.includes(key) ? "off" : "warn";
          } else note = "нет данных";
        }
        return { key, label, mark, note, tone };
      })
    : [];

  let update = "";
  if (h?.update) {
    const u = h.update;
    update = (u.version ? `${u.version}: ` : "") + word(UPDATE_RESULTS, u.result ?? "");
    if (u.at) update += `, ${dateTime(u.at)}`;
    if ((u.failures ?? 0) > 1) update += ` · неудач подряд: ${u.failures}`;
  }

  return (
    <section className={`health-card${red.length ? " bad" : ""}`} aria-labelledby={headingId}>
      <header className="health-head">
        <h4 id={headingId} aria-label={`Здоровье телефона ${member.login}`}>Здоровье телефона</h4>
        {red.length > 0 ? <Badge tone="danger">нужно внимание</Badge> : h ? <Badge tone="muted">всё в порядке</Badge> : null}
      </header>
      <p className="health-state">
        {word(FAMILY_STATES, member.state)}
        {member.device ? `: «${member.device}»` : ""}
        {member.state === "waiting" ? ` · ссылка действует до ${dateTime(member.expires)}` : ""}
        {!member.here && waitingOrPending ? " Секрет приглашения хранится на другом вашем устройстве, подтвердит оно." : ""}
      </p>
      {(red.length > 0 || yellow.length > 0) && (
        <ul className="health-flags">
          {red.map((f) => (
            <li key={"r" + f} className="flag-red">⚠ {word(FAMILY_FLAGS, f)}</li>
          ))}
          {yellow.map((f) => (
            <li key={"y" + f} className="flag-yellow">{word(FAMILY_FLAGS, f)}</li>
          ))}
        </ul>
      )}
      {h ? (
        <>
          <dl className="health-facts">
            <Fact label="Отчёт">{dateTime(member.healthAt || h.at)}</Fact>
            <Fact label="Velmora">
              {h.version || "—"} · обновления: {h.channel ? word(UPDATE_CHANNELS, h.channel) : "—"}
            </Fact>
            <Fact label="Телефон">
              {h.model || "—"}
              {h.android ? `, Android ${h.android}` : ""}
            </Fact>
            {h.securityPatch && (
              <Fact label="Безопасность" tone={yellow.includes("patch") ? "warn" : undefined}>
                обновление Android от {patchDate(h.securityPatch)}
              </Fact>
            )}
            {h.bootloader && (
              <Fact label="Загрузчик" tone={red.includes("bootloader") ? "bad" : yellow.includes("bootloader") ? "warn" : undefined}>
                {word(BOOTLOADER_STATES, h.bootloader)}
              </Fact>
            )}
            {(h.freeMb ?? 0) > 0 && <Fact label="Свободно">{freeText(h.freeMb!)}</Fact>}
            {h.update && <Fact label="Обновление">{update}</Fact>}
          </dl>
          <ul className="health-checks">
            {checks.map((c) => (
              <li key={c.key} className={c.tone ? "check-" + c.tone : undefined}>
                <span className="check-mark" aria-hidden="true">{c.mark}</span> {c.label}
                {c.note ? <span className="check-note"> {c.note}</span> : null}
              </li>
            ))}
          </ul>
        </>
      ) : member.state !== "waiting" && member.state !== "expired" ? (
        <p className="muted">Отчёта о телефоне пока нет: он придёт после первого запуска.</p>
      ) : null}
    </section>
  );
}
