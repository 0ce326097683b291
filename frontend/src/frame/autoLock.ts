// Locking the account after inactivity: a check every 30 seconds against the last user activity.
import { voice } from "../voice/store";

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

/** A running voice recording counts as activity. */
export const recorder = { active: () => voice.state.get().recording };
