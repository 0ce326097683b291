// The typed-confirmation request of the room screens: the kit's dangerous confirmation with the
// word to type, so there is one dialog and one pending request for the whole page.
import { confirmDanger } from "../kit/confirm";

export interface TypedRequest {
  title: string;
  consequences: string[];
  typeWord: string;
  confirmLabel: string;
  run: () => unknown | Promise<unknown>;
}

/** True once `run` succeeded; false when cancelled or replaced by a newer request. */
export function confirmTyped(req: TypedRequest): Promise<boolean> {
  return confirmDanger({ title: req.title, consequences: req.consequences, word: req.typeWord, confirmLabel: req.confirmLabel, run: () => req.run() });
}
