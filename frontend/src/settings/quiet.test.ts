import { beforeAll, describe, expect, it } from "vitest";
import { endText, fieldToMinutes, minutesToField, mutedEndText, quietLine, quietUntilFor } from "./quiet";

beforeAll(() => {
  process.env.TZ = "Europe/Moscow";
});

const at = (s: string) => new Date(s + "+03:00").getTime();

describe("quiet mode texts", () => {
  it.each([
    ["until switched off", { quietUntil: -1 }, at("2025-03-10T22:30:00"), "Сейчас: включён, пока вы его не выключите."],
    ["later today", { quietUntil: at("2025-03-10T23:15:00") }, at("2025-03-10T22:30:00"), "Сейчас: включён до 23:15."],
    ["three hours from 22:30", { quietUntil: quietUntilFor(180, at("2025-03-10T22:30:00")) }, at("2025-03-10T22:30:00"), "Сейчас: включён до 11 марта 01:30."],
    ["by the schedule", { quietUntil: 0, quiet: true }, at("2025-03-10T22:30:00"), "Сейчас: идёт по расписанию."],
    ["an end in the past", { quietUntil: at("2025-03-10T20:00:00") }, at("2025-03-10T22:30:00"), "Сейчас: выключен."],
    ["off", {}, at("2025-03-10T22:30:00"), "Сейчас: выключен."],
  ])("%s", (_name, s, now, want) => {
    expect(quietLine(s, now)).toBe(want);
  });

  it("a length saves now plus its minutes, and −1 stays −1", () => {
    expect(quietUntilFor(60, 1000)).toBe(1000 + 3600000);
    expect(quietUntilFor(-1, 1000)).toBe(-1);
  });

  it("a room's muting ends today, another day or never", () => {
    const now = at("2025-03-10T12:00:00");
    expect(mutedEndText(undefined, now)).toBe("пока не включите");
    expect(mutedEndText(0, now)).toBe("пока не включите");
    expect(mutedEndText(at("2025-03-10T18:05:00"), now)).toBe("до 18:05");
    expect(endText(at("2025-12-01T09:00:00"), now)).toBe("до 1 декабря 09:00");
  });

  it("schedule fields go to minutes after midnight and back", () => {
    expect(minutesToField(22 * 60 + 5)).toBe("22:05");
    expect(minutesToField(undefined)).toBe("00:00");
    expect(fieldToMinutes("07:30")).toBe(450);
    expect(fieldToMinutes("")).toBeUndefined();
    expect(fieldToMinutes("25:00")).toBeUndefined();
  });
});
