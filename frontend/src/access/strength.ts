// The passphrase-strength line of the first-run screen: it advises; the field's minimum and the
// back end's checks decide.

export type StrengthLevel = "weak" | "medium" | "good";

export interface Strength {
  level: StrengthLevel;
  reason: string;
}

// Well-known weak passphrases of 10 or more characters, in lower case.
const weakList = new Set([
  "password123",
  "password1234",
  "password12345",
  "qwerty12345",
  "qwerty123456",
  "qwertyuiop",
  "1q2w3e4r5t",
  "1qaz2wsx3edc",
  "qazwsxedcrfv",
  "zaq12wsxcde3",
  "1111111111",
  "1234567890",
  "0987654321",
  "1234554321",
  "1122334455",
  "пароль1234",
  "пароль12345",
  "пароль123456",
  "йцукенйцукен",
]);

const runs = [
  "01234567890123456789",
  "qwertyuiopasdfghjklzxcvbnm",
  "abcdefghijklmnopqrstuvwxyz",
  "йцукенгшщзхъфывапролджэячсмитьбю",
  "абвгдеёжзийклмнопрстуфхцчшщъыьэюя",
];

export function easyToGuess(pass: string): boolean {
  const low = pass.toLocaleLowerCase("ru");
  if (weakList.has(low)) return true;
  const chars = [...low];
  if (chars.length > 0 && chars.every((c) => c === chars[0])) return true;
  const rev = chars.reverse().join("");
  return runs.some((r) => r.includes(low) || r.includes(rev));
}

function kinds(pass: string): number {
  let lower = false;
  let upper = false;
  let digit = false;
  let other = false;
  for (const c of pass) {
    if (/\p{Ll}/u.test(c)) lower = true;
    else if (/\p{Lu}/u.test(c)) upper = true;
    else if (/\p{Nd}/u.test(c)) digit = true;
    else other = true;
  }
  return Number(lower) + Number(upper) + Number(digit) + Number(other);
}

/** The strength of a passphrase, or undefined for an empty one. */
export function passStrength(pass: string): Strength | undefined {
  const n = [...pass].length;
  if (n === 0) return undefined;
  if (n < 10) return { level: "weak", reason: "нужно не меньше 10 символов" };
  if (easyToGuess(pass)) return { level: "weak", reason: "его легко угадать" };
  const k = kinds(pass);
  if (n >= 16) return { level: "good", reason: "длинный, подобрать трудно" };
  if (n >= 12 && k >= 3) return { level: "good", reason: "длинный и разнообразный" };
  if (k === 1) return { level: "weak", reason: "одни буквы или одни цифры" };
  return { level: "medium", reason: n < 12 ? "чем длиннее, тем надёжнее" : "добавьте заглавные буквы, цифры или знаки" };
}

const labels: Record<StrengthLevel, string> = {
  weak: "слабый пароль",
  medium: "средний пароль",
  good: "хороший пароль",
};

export function strengthLine(s: Strength): string {
  const l = labels[s.level];
  return l[0].toLocaleUpperCase("ru") + l.slice(1) + ": " + s.reason + ".";
}
