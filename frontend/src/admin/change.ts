// The one routine every change of the users and rooms tabs runs through: busy while it runs, a
// success notice and a reload after it, an error notice that can run the same change again.
import { notify } from "../kit/notices";
import { errorText } from "../kit/format";

export type Change = (op: () => Promise<unknown>, okText: string) => Promise<void>;

export function changeRoutine(setBusy: (busy: boolean) => void, reload: () => unknown): Change {
  const run: Change = async (op, okText) => {
    setBusy(true);
    try {
      await op();
      notify({ text: okText, kind: "success" });
      await reload();
    } catch (e) {
      notify({ text: errorText(e), kind: "error", action: { label: "Повторить", run: () => run(op, okText) } });
    } finally {
      setBusy(false);
    }
  };
  return run;
}
