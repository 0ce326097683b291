// The keyboard of the colour list box: where the highlight goes for a key.

/**
 * The highlighted index after a key among `names`, or "choose", "close" (Escape), "leave" (Tab);
 * undefined for keys the list ignores.
 */
export function colorListKey(key: string, index: number, names: string[]): number | "choose" | "close" | "leave" | undefined {
  const n = names.length;
  switch (key) {
    case "ArrowDown":
      return Math.min(index + 1, n - 1);
    case "ArrowUp":
      return Math.max(index - 1, 0);
    case "Home":
      return 0;
    case "End":
      return n - 1;
    case "Enter":
    case " ":
      return "choose";
    case "Escape":
      return "close";
    case "Tab":
      return "leave";
  }
  if ([...key].length !== 1) return undefined;
  const ch = key.toLocaleLowerCase("ru");
  for (let k = 1; k <= n; k++) {
    const i = (index + k) % n;
    if (names[i].toLocaleLowerCase("ru").startsWith(ch)) return i;
  }
  return undefined;
}
