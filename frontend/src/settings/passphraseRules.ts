// The passphrase change dialog's rules: its message line and when its button is usable
// (lengths counted in characters, not UTF-16 units).

/** The message line of the change dialog, before any failure of the call replaces it. */
export function changeProblem(current: string, next: string, again: string): string {
  if (current === "" || next === "") return "";
  if ([...next].length < 10) return "Новый пароль: не короче 10 символов.";
  if (again !== "" && again !== next) return "Пароли не совпадают.";
  return "";
}

export function changeReady(current: string, next: string, again: string): boolean {
  return current !== "" && [...next].length >= 10 && again === next;
}
