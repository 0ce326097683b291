// The voice module's shared state as far as calls need it: whether a call runs (the recorder then
// refuses to record) and a way to pause every player. The voice screens fill in the players.
import { createStore } from "../kit/store";

export const voiceState = createStore({ callActive: false });

const pausers = new Set<() => void>();

/** Registers a player's pause; returns the function that removes it. */
export function addPauser(pause: () => void): () => void {
  pausers.add(pause);
  return () => pausers.delete(pause);
}

export function pauseAll(): void {
  for (const p of [...pausers]) {
    try {
      p();
    } catch {
      /* a player that cannot pause stays as it is */
    }
  }
}

/** Marks a call running or over; starting a call pauses every voice player. */
export function setCallActive(on: boolean): void {
  voiceState.set((s) => (s.callActive === on ? s : { ...s, callActive: on }));
  if (on) pauseAll();
}
