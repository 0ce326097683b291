// Locking the account after inactivity: a check every 30 seconds against the last user activity.

export interface AutoLockInputs {
  now: number;
  lastActivity: number;
  minutes: number;
  noLock: boolean;
  recording: boolean;
}

/** Whether the check should lock now. */
export function shouldAutoLock(i: AutoLockInputs): boolean {
  if (i.recording) return false;
  const limit = i.minutes * 60000;
  return limit > 0 && !i.noLock && i.now - i.lastActivity > limit;
}

/** The voice recorder's state; the recorder comes with the voice screens and is idle until then. */
export const recorder = { active: () => false };
