import { describe, expect, it } from "vitest";
import { passStrength, strengthLine } from "./strength";

describe("passStrength", () => {
  it("shows nothing for an empty passphrase", () => {
    expect(passStrength("")).toBeUndefined();
  });

  it.each([
    ["Ab1!Ab1!x", "weak", "нужно не меньше 10 символов"],
    ["пароль123", "weak", "нужно не меньше 10 символов"], // 9 code points, 15 bytes
    ["aaaaaaaaaaa", "weak", "его легко угадать"],
    ["Password123", "weak", "его легко угадать"],
    ["ЙЦУКЕНЙЦУКЕН", "weak", "его легко угадать"],
    ["asdfghjklzx", "weak", "его легко угадать"],
    ["zyxwvutsrqpo", "weak", "его легко угадать"],
    ["9876543210987", "weak", "его легко угадать"],
    ["ёжзийклмноп", "weak", "его легко угадать"],
    ["horsebatterystaple", "good", "длинный, подобрать трудно"],
    ["Tr0mbone-set", "good", "длинный и разнообразный"],
    ["830174629451", "weak", "одни буквы или одни цифры"],
    ["лесоповалище", "weak", "одни буквы или одни цифры"],
    ["trombone42xy", "medium", "добавьте заглавные буквы, цифры или знаки"],
    ["trombone42x", "medium", "чем длиннее, тем надёжнее"],
    ["Trombone4x!", "medium", "чем длиннее, тем надёжнее"],
  ])("%s", (pass, level, reason) => {
    expect(passStrength(pass)).toEqual({ level, reason });
  });

  it("reads as a sentence with the label first", () => {
    expect(strengthLine({ level: "weak", reason: "его легко угадать" })).toBe("Слабый пароль: его легко угадать.");
    expect(strengthLine({ level: "medium", reason: "чем длиннее, тем надёжнее" })).toBe("Средний пароль: чем длиннее, тем надёжнее.");
    expect(strengthLine({ level: "good", reason: "длинный и разнообразный" })).toBe("Хороший пароль: длинный и разнообразный.");
  });
});
