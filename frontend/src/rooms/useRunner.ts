// The one change runner of the room panel: busy while a call runs, a success toast when there is a
// text for it, and on failure an error toast whose "Повторить" runs the same call again.
import { useCallback, useState } from "react";
import { notify } from "../kit/notices";
import { why } from "./text";

export type Run = (fn: () => Promise<unknown>, success?: string) => Promise<boolean>;

export function useRunner(): { busy: boolean; run: Run } {
  const [busy, setBusy] = useState(false);
  const run: Run = useCallback(async function go(fn: () => Promise<unknown>, success?: string): Promise<boolean> {
    setBusy(true);
    try {
      await fn();
      if (success) notify({ text: success, kind: "success" });
      return true;
    } catch (e) {
      notify({ text: why(e), kind: "error", action: { label: "Повторить", run: () => go(fn, success) } });
      return false;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, run };
}
