// The phone health card's content from a `FamilyMember`: badge, state line, flags, report rows and
// the seven checks, as plain records so the card only draws them.
import { BOOTLOADER_STATES, FAMILY_FLAGS, FAMILY_STATES, PHONE_CHECKS, UPDATE_CHANNELS, UPDATE_RESULTS, word } from "../frame/family";

import type { FamilyHealth, FamilyMember, UpdateReport } from "../kit/familyTypes";

export type { FamilyHealth, FamilyMember, UpdateReport };

export type Tone = "" | "warn" | "bad";

export interface CardRow {
  label: string;
  value: string;
  tone: Tone;
}

export interface CardCheck {
  key: string;
  label: string;
  mark: string;
  note: string;
  tone: Tone;
}

export interface HealthCardModel {
  badge: "" | "нужно внимание" | "всё в порядке";
  bad: boolean;
  stateLine: string;
  secretElsewhere: boolean;
  flags: string[];
  rows: CardRow[];
  checks: CardCheck[];
  noReport: boolean;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Day, month, year, hours and minutes, Russian style; "—" for none. */
export function stamp(t: number | undefined): string {
  if (!t) return "—";
  const d = new Date(t);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

function patchDate(p: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(p);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : p;
}

export function freeText(mb: number): string {
  return mb >= 1024 ? `${(mb / 1024).toFixed(1)} ГБ` : `${mb} МБ`;
}

// "bootloader" is red for an unlocked boot loader and yellow for a system that is not the
// factory's; the flag text speaks of unlocking, so the yellow one takes the boot-loader word instead.
function yellowText(flag: string): string {
  return flag === "bootloader" ? BOOTLOADER_STATES.custom : word(FAMILY_FLAGS, flag);
}

export function healthCard(m: FamilyMember): HealthCardModel {
  const red = m.red ?? [];
  const yellow = m.yellow ?? [];
  const h = m.health;
  let stateLine = word(FAMILY_STATES, m.state);
  if (m.device) stateLine += `: «${m.device}»`;
  if (m.state === "waiting") stateLine += ` · ссылка действует до ${stamp(m.expires)}`;
  const rows: CardRow[] = [];
  const checks: CardCheck[] = [];
  if (h) {
    rows.push({ label: "Отчёт", value: stamp(m.healthAt || h.at), tone: "" });
    const channel = h.channel ? word(UPDATE_CHANNELS, h.channel) : "—";
    rows.push({ label: "Velmora", value: `${h.version || "—"} · обновления: ${channel}`, tone: "" });
    rows.push({ label: "Телефон", value: (h.model || "—") + (h.android ? `, Android ${h.android}` : ""), tone: "" });
    if (h.securityPatch) rows.push({ label: "Безопасность", value: `обновление Android от ${patchDate(h.securityPatch)}`, tone: yellow.includes("patch") ? "warn" : "" });
    if (h.bootloader) {
      const tone: Tone = red.includes("bootloader") ? "bad" : yellow.includes("bootloader") ? "warn" : "";
      rows.push({ label: "Загрузчик", value: word(BOOTLOADER_STATES, h.bootloader), tone });
    }
    if ((h.freeMb ?? 0) > 0) rows.push({ label: "Свободно", value: freeText(h.freeMb!), tone: red.includes("storage") ? "bad" : "" });
    if (h.update) {
      const u = h.update;
      let v = `${u.version ? u.version + ": " : ""}${word(UPDATE_RESULTS, u.result ?? "")}`;
      if (u.at) v += `, ${stamp(u.at)}`;
      if ((u.failures ?? 0) > 1) v += ` · неудач подряд: ${u.failures}`;
      rows.push({ label: "Обновление", value: v, tone: red.includes("update") ? "bad" : "" });
    }
    for (const [key, label] of PHONE_CHECKS) {
      if (key === "autostart") {
        const a = h.autostart;
        checks.push(
          a === "done"
            ? { key, label, mark: "✓", note: "", tone: "" }
            : a === "n/a"
              ? { key, label, mark: "—", note: "не нужен на этом телефоне", tone: "" }
              : { key, label, mark: "?", note: "не проверен", tone: "warn" },
        );
        continue;
      }
      const v = (h as Record<string, unknown>)[key];
      if (v === true) checks.push({ key, label, mark: "✓", note: "", tone: "" });
      else if (v === false) checks.push({ key, label, mark: "✗", note: "выключено", tone: red.includes(key) ? "bad" : "warn" });
      else checks.push({ key, label, mark: "?", note: "нет данных", tone: "" });
    }
  }
  return {
    badge: red.length > 0 ? "нужно внимание" : h ? "всё в порядке" : "",
    bad: red.length > 0,
    stateLine,
    secretElsewhere: !m.here && (m.state === "waiting" || m.state === "pending"),
    flags: [...red.map((f) => "⚠ " + word(FAMILY_FLAGS, f)), ...yellow.map(yellowText)],
    rows,
    checks,
    noReport: !h && m.state !== "waiting" && m.state !== "expired",
  };
}
