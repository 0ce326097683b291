import { describe, expect, it } from "vitest";
import { autoLockChoices, lockChoices } from "./lockChoices";
import { zoneHint, zoneModeFields, zoneOptions } from "./timeZone";
import { changeProblem, changeReady } from "./passphraseRules";
import { colorListKey } from "./colorList";
import { accents } from "../prefs/palettes";

describe("auto-lock choices", () => {
  it("lists the six choices and adds a stored value outside them", () => {
    expect(autoLockChoices(15)).toBe(lockChoices);
    expect(autoLockChoices(0)).toBe(lockChoices);
    expect(autoLockChoices(20).map((c) => c.label)).toEqual([
      "через 5 минут", "через 15 минут", "через 30 минут", "через час", "через 4 часа", "не блокировать", "через 20 мин.",
    ]);
  });
});

describe("time zone", () => {
  it.each([
    ["manual without a stored zone takes the computer's", "manual", {}, { timeZoneMode: "manual", timeZone: "Europe/Moscow" }],
    ["manual keeps the stored zone", "manual", { timeZone: "Asia/Tokyo" }, { timeZoneMode: "manual", timeZone: "Asia/Tokyo" }],
    ["auto changes only the mode", "auto", { timeZone: "Asia/Tokyo" }, { timeZoneMode: "auto" }],
    ["hidden changes only the mode", "hidden", {}, { timeZoneMode: "hidden" }],
  ] as const)("%s", (_n, mode, s, want) => {
    expect(zoneModeFields(mode, s, "Europe/Moscow")).toEqual(want);
  });

  it("hints by mode, with the computer zone's label in automatic mode", () => {
    const zones = zoneOptions([{ id: "Europe/Moscow", label: "Москва (UTC+3)" }, { bad: 1 }, { id: "Asia/Tokyo" }]);
    expect(zones).toEqual([{ id: "Europe/Moscow", label: "Москва (UTC+3)" }, { id: "Asia/Tokyo", label: "Asia/Tokyo" }]);
    expect(zoneHint("auto", "Europe/Moscow", zones)).toBe(
      "По часам устройства: Москва (UTC+3). В комнате на двоих собеседник видит ваше время рядом с названием. На всех ваших устройствах.",
    );
    expect(zoneHint("hidden", "Europe/Moscow", zones)).toBe("Собеседники не видят, сколько у вас времени.");
    expect(zoneHint("manual", "Europe/Moscow", zones)).toBe("В комнате на двоих собеседник видит ваше время рядом с названием. На всех ваших устройствах.");
  });
});

describe("passphrase change rules", () => {
  it.each([
    ["nothing typed", "", "", "", "", false],
    ["no current passphrase yet", "", "short", "", "", false],
    ["nine characters", "old-pass-1", "123456789", "123456789", "Новый пароль: не короче 10 символов.", false],
    ["ten emoji count as ten", "old-pass-1", "😀".repeat(10), "😀".repeat(10), "", true],
    ["repetition differs", "old-pass-1", "new-pass-10", "new-pass-11", "Пароли не совпадают.", false],
    ["repetition empty", "old-pass-1", "new-pass-10", "", "", false],
    ["all fine", "old-pass-1", "new-pass-10", "new-pass-10", "", true],
  ])("%s", (_n, cur, next, again, line, ready) => {
    expect(changeProblem(cur, next, again)).toBe(line);
    expect(changeReady(cur, next, again)).toBe(ready);
  });
});

describe("colour list keys", () => {
  const names = accents.map((a) => a.name);
  it.each([
    ["ArrowDown", 0, 1],
    ["ArrowDown", 7, 7],
    ["ArrowUp", 0, 0],
    ["Home", 5, 0],
    ["End", 2, 7],
    ["Enter", 3, "choose"],
    [" ", 3, "choose"],
    ["Escape", 3, "close"],
    ["Tab", 3, "leave"],
    ["р", 0, 4],
    ["с", 0, 3],
    ["м", 1, 1],
    ["К", 1, 0],
    ["я", 0, 5],
    ["F2", 0, undefined],
    ["ж", 0, undefined],
  ])("%j from %i", (key, from, want) => {
    expect(colorListKey(key, from, names)).toBe(want);
  });
});
