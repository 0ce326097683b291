// A card's or the viewer's hold on one line of the media store: registered while mounted, and
// redrawn only when that line's state changes.
import { useEffect, useSyncExternalStore } from "react";
import { media, type LineMedia, type ShownLine } from "./store";

export function useLineMedia(line: ShownLine | undefined): LineMedia {
  const store = media();
  const id = line?.id ?? 0;
  const fileId = line?.fileId ?? 0;
  const cached = !!line?.cached;
  useEffect(() => {
    if (!id) return;
    return store.register({ id, fileId, cached });
    // The line's own cached mark only seeds the store; later changes come as "media" events.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store, id, fileId]);
  return useSyncExternalStore(
    (cb) => store.subscribe(id, cb),
    () => store.get(id),
    () => store.get(id),
  );
}
