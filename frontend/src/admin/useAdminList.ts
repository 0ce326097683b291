// A list an administration tab reads with one bound call of the App: null until it first comes, the
// error text of the last failed read, a reload, and whether the tab is still mounted.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { errorText } from "../kit/format";

export function useAdminList<T>(method: string) {
  const [list, setList] = useState<T[] | null>(null);
  const [error, setError] = useState("");
  const alive = useRef(true);

  const load = useCallback(async () => {
    if (!has("App", method)) return;
    try {
      const l = await call<T[]>("App", method);
      if (!alive.current) return;
      setList(Array.isArray(l) ? l : []);
      setError("");
    } catch (e) {
      if (alive.current) setError(errorText(e));
    }
  }, [method]);

  useEffect(() => {
    alive.current = true;
    void load();
    return () => void (alive.current = false);
  }, [load]);

  return { list, error, setError, load, alive };
}
