import { describe, expect, it } from "vitest";
import { auditActionLabel, dateTime, retentionLabel, roleLabel, serverSize, shareText, uptimeText } from "./labels";

describe("server counters", () => {
  it.each([
    [500, "0 КБ"],
    [1048575, "1024 КБ"],
    [1048576, "1.0 МБ"],
    [1073741823, "1024.0 МБ"],
    [1073741824, "1.00 ГБ"],
  ])("size %d is %s", (b, text) => expect(serverSize(b)).toBe(text));

  it.each([
    [59, "0 мин."],
    [3660, "1 ч 1 мин."],
    [90061, "1 дн. 1 ч"],
  ])("uptime %d s is %s", (s, text) => expect(uptimeText(s)).toBe(text));

  it("rounds a share to a whole percent and shows a dash for a 0 total", () => {
    expect(shareText(1, 3)).toBe("33%");
    expect(shareText(5, 0)).toBe("—");
  });
});

describe("names", () => {
  it.each([
    [0, "выключены"],
    [86400, "1 день"],
    [7200, "2 ч"],
    [172800, "2 дн."],
    [5400, "90 мин."],
  ])("retention %d is named %s", (s, text) => expect(retentionLabel(s)).toBe(text));

  it("shows unknown roles and actions as they are, and no date as a dash", () => {
    expect(roleLabel("admin")).toBe("админ");
    expect(roleLabel("robot")).toBe("robot");
    expect(auditActionLabel("panic.server")).toBe("«Тревога: сервер»");
    expect(auditActionLabel("x.y")).toBe("x.y");
    expect(dateTime(0)).toBe("—");
    expect(dateTime(new Date(2026, 0, 5, 9, 7).getTime())).toBe("05.01.2026, 09:07");
  });
});
