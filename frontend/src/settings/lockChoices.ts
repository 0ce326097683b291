// The inactivity-lock choices of the security section; a stored value outside the list is
// shown as a choice of its own so the list never claims another value.

export interface LockChoice {
  minutes: number;
  label: string;
}

export const lockChoices: LockChoice[] = [
  { minutes: 5, label: "через 5 минут" },
  { minutes: 15, label: "через 15 минут" },
  { minutes: 30, label: "через 30 минут" },
  { minutes: 60, label: "через час" },
  { minutes: 240, label: "через 4 часа" },
  { minutes: 0, label: "не блокировать" },
];

export function autoLockChoices(stored: number | undefined): LockChoice[] {
  if (typeof stored !== "number" || !Number.isFinite(stored) || lockChoices.some((c) => c.minutes === stored)) return lockChoices;
  return [...lockChoices, { minutes: stored, label: "через " + stored + " мин." }];
}
