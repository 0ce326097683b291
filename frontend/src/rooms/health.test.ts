import { describe, expect, it } from "vitest";
import { healthCard, type FamilyMember } from "./health";

const report = {
  version: "v0.4.28", channel: "family", model: "Pixel 7", android: "14",
  notifications: false, fullScreen: true, battery: true, autostart: "n/a", camera: true, microphone: true, screenLock: false,
  securityPatch: "2023-01-05", bootloader: "custom", freeMb: 2048,
  update: { version: "v0.4.29", result: "download-failed", failures: 3, at: new Date(2025, 2, 9, 8, 0).getTime() },
  at: new Date(2025, 2, 9, 9, 0).getTime(),
};

describe("phone health card", () => {
  it("red and yellow flags: badge, texts, marked rows and checks", () => {
    const m: FamilyMember = {
      login: "babushka", state: "confirmed", device: "Pixel", here: true, health: report,
      healthAt: new Date(2025, 2, 9, 9, 30).getTime(), red: ["notifications", "update"], yellow: ["screenLock", "bootloader", "patch"],
    };
    const c = healthCard(m);
    expect(c.badge).toBe("нужно внимание");
    expect(c.bad).toBe(true);
    expect(c.stateLine).toBe("подтверждено приглашением: «Pixel»");
    expect(c.flags).toEqual([
      "⚠ выключены уведомления",
      "⚠ обновление не ставится",
      "на телефоне нет кода блокировки",
      "не заводская система",
      "Android больше года без обновлений безопасности",
    ]);
    expect(c.rows).toEqual([
      { label: "Отчёт", value: "09.03.2025, 09:30", tone: "" },
      { label: "Velmora", value: "v0.4.28 · обновления: семейный", tone: "" },
      { label: "Телефон", value: "Pixel 7, Android 14", tone: "" },
      { label: "Безопасность", value: "обновление Android от 05.01.2023", tone: "warn" },
      { label: "Загрузчик", value: "не заводская система", tone: "warn" },
      { label: "Свободно", value: "2.0 ГБ", tone: "" },
      { label: "Обновление", value: "v0.4.29: не скачалось, 09.03.2025, 08:00 · неудач подряд: 3", tone: "bad" },
    ]);
    expect(c.checks.map((k) => [k.label, k.mark, k.note, k.tone])).toEqual([
      ["Уведомления", "✗", "выключено", "bad"],
      ["Звонки на весь экран", "✓", "", ""],
      ["Батарея без ограничений", "✓", "", ""],
      ["Автозапуск", "—", "не нужен на этом телефоне", ""],
      ["Камера", "✓", "", ""],
      ["Микрофон", "✓", "", ""],
      ["Код блокировки телефона", "✗", "выключено", "warn"],
    ]);
    expect(c.noReport).toBe(false);
  });

  it("an unlocked boot loader is red and says so", () => {
    const c = healthCard({ login: "x", state: "code", here: true, health: { bootloader: "unlocked" }, red: ["bootloader"] });
    expect(c.flags).toEqual(["⚠ загрузчик телефона разблокирован"]);
    expect(c.rows.find((r) => r.label === "Загрузчик")).toEqual({ label: "Загрузчик", value: "разблокирован: систему телефона можно подменить", tone: "bad" });
  });

  it("a report without flags is fine; missing values read as no data", () => {
    const c = healthCard({ login: "ded", state: "code", here: true, health: { freeMb: 300, autostart: "unchecked" } });
    expect(c.badge).toBe("всё в порядке");
    expect(c.rows.find((r) => r.label === "Свободно")?.value).toBe("300 МБ");
    expect(c.rows.find((r) => r.label === "Velmora")?.value).toBe("— · обновления: —");
    expect(c.checks.find((k) => k.key === "camera")).toMatchObject({ mark: "?", note: "нет данных" });
    expect(c.checks.find((k) => k.key === "autostart")).toMatchObject({ mark: "?", note: "не проверен" });
  });

  it.each([
    ["confirmed", true, false],
    ["pending", true, true],
    ["waiting", false, true],
    ["expired", false, false],
  ])("no report in state %s: message %s, secret elsewhere %s", (state, message, elsewhere) => {
    const c = healthCard({ login: "x", state, here: false, expires: new Date(2025, 2, 17, 10, 0).getTime() });
    expect(c.badge).toBe("");
    expect(c.noReport).toBe(message);
    expect(c.secretElsewhere).toBe(elsewhere);
    expect(c.rows).toEqual([]);
    if (state === "waiting") expect(c.stateLine).toBe("ссылку ещё не открыли · ссылка действует до 17.03.2025, 10:00");
  });
});
