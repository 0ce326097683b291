// The plain and the dangerous confirmation requests: one of each at a time, a newer request
// answering "no" to a pending one.
import { createStore } from "./store";

export interface ConfirmRequest {
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  answer: (yes: boolean) => void;
}

export interface DangerRequest {
  title: string;
  consequences: string[];
  word?: string;
  secretLabel?: string;
  secretAutocomplete?: string;
  confirmLabel: string;
  run: (secret: string) => unknown | Promise<unknown>;
  answer: (yes: boolean) => void;
}

export const confirmStore = createStore<ConfirmRequest | null>(null);
export const dangerStore = createStore<DangerRequest | null>(null);

export function confirm(req: Omit<ConfirmRequest, "answer">): Promise<boolean> {
  const pending = confirmStore.get();
  if (pending) {
    confirmStore.set(null);
    pending.answer(false);
  }
  return new Promise((resolve) => {
    confirmStore.set({ ...req, answer: resolve });
  });
}

export function answerConfirm(yes: boolean): void {
  const r = confirmStore.get();
  if (!r) return;
  confirmStore.set(null);
  r.answer(yes);
}

/** Asks a dangerous confirmation; yes when the operation ran without failing. */
export function confirmDanger(req: Omit<DangerRequest, "answer">): Promise<boolean> {
  const pending = dangerStore.get();
  if (pending) {
    dangerStore.set(null);
    pending.answer(false);
  }
  return new Promise((resolve) => {
    dangerStore.set({ ...req, answer: resolve });
  });
}

export function answerDanger(yes: boolean): void {
  const r = dangerStore.get();
  if (!r) return;
  dangerStore.set(null);
  r.answer(yes);
}

/** Both sides trimmed, lower-cased by Russian rules, "ё" read as "е". */
export function wordMatches(typed: string, word: string): boolean {
  const norm = (s: string) => s.trim().toLocaleLowerCase("ru").replace(/ё/g, "е");
  return norm(typed) === norm(word);
}
