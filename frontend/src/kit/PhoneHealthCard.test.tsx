import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { PhoneHealthCard } from "./PhoneHealthCard";
import type { FamilyMember } from "./familyTypes";

const text = (m: FamilyMember) => renderToStaticMarkup(<PhoneHealthCard member={m} />).replace(/<[^>]+>/g, "|");

const report = {
  version: "v0.4.28", channel: "family", model: "Pixel 7", android: "14",
  notifications: true, fullScreen: false, battery: true, autostart: "n/a", camera: true, screenLock: false,
  securityPatch: "2024-01-05", bootloader: "custom", freeMb: 2048,
  update: { version: "v0.4.29", result: "install-failed", failures: 3, at: 0 },
  at: 1,
};

describe("phone health card", () => {
  it("shows red and yellow flags, the facts and the checks of a report", () => {
    const html = renderToStaticMarkup(
      <PhoneHealthCard
        member={{ login: "mama", state: "confirmed", device: "Телефон мамы", here: true, health: report, healthAt: 0, red: ["fullScreen", "update"], yellow: ["screenLock", "bootloader", "patch"] }}
      />,
    );
    expect(html).toContain('class="health-card bad"');
    expect(html).toContain('aria-label="Здоровье телефона mama"');
    const t = text({ login: "mama", state: "confirmed", device: "Телефон мамы", here: true, health: report, red: ["fullScreen", "update"], yellow: ["screenLock", "bootloader", "patch"] });
    for (const want of [
      "нужно внимание",
      "подтверждено приглашением: «Телефон мамы»",
      "⚠ звонки не на весь экран",
      "⚠ обновление не ставится",
      "на телефоне нет кода блокировки",
      "Android больше года без обновлений безопасности",
      "v0.4.28 · обновления: семейный",
      "Pixel 7, Android 14",
      "обновление Android от 05.01.2024",
      "не заводская система",
      "2.0 ГБ",
      "v0.4.29: не установилось · неудач подряд: 3",
      "не нужен на этом телефоне",
    ]) expect(t).toContain(want);
    expect(html).toMatch(/class="check-off"><span[^>]*>✗<\/span> Звонки на весь экран<span class="check-note"> выключено/);
    expect(html).toMatch(/class="check-warn"><span[^>]*>✗<\/span> Код блокировки телефона/);
    expect(html).toMatch(/<span[^>]*>\?<\/span> Микрофон<span class="check-note"> нет данных/);
    expect(html).toMatch(/class="health-fact warn"><dt>Безопасность/);
    expect(t).not.toContain("всё в порядке");
  });

  it("says all is well for a report without red flags", () => {
    const t = text({ login: "papa", state: "code", here: true, health: { ...report, fullScreen: true }, yellow: [] });
    expect(t).toContain("всё в порядке");
    expect(t).toContain("сверено по коду");
  });

  it("waits for a first report, except while the link waits or expired", () => {
    expect(text({ login: "a", state: "confirmed", here: true })).toContain("Отчёта о телефоне пока нет: он придёт после первого запуска.");
    expect(text({ login: "a", state: "expired", here: true })).not.toContain("Отчёта о телефоне пока нет");
    const waiting = text({ login: "a", state: "waiting", expires: new Date(2026, 11, 31, 18, 0).getTime(), here: true });
    expect(waiting).toContain("ссылку ещё не открыли · ссылка действует до 31.12.2026, 18:00");
    expect(waiting).not.toContain("Отчёта о телефоне пока нет");
    expect(waiting).not.toContain("Секрет приглашения");
  });

  it("tells where the invite's secret is when it is on another device", () => {
    expect(text({ login: "a", state: "pending", here: false })).toContain(
      "вход выполнен, ждём подтверждения Секрет приглашения хранится на другом вашем устройстве, подтвердит оно.",
    );
    expect(text({ login: "a", state: "confirmed", here: false })).not.toContain("Секрет приглашения");
  });
});
