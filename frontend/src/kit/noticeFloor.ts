// Notices float at the window's lower right, where the composer's field and send button are:
// an element that must stay uncovered lifts the notice stack above its top edge while it is shown.
import { useLayoutEffect, type RefObject } from "react";

const VAR = "--notice-floor";

export function useNoticeFloor(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const root = document.documentElement;
    const place = () => {
      const top = el.getBoundingClientRect().top;
      root.style.setProperty(VAR, Math.max(0, Math.round(window.innerHeight - top)) + "px");
    };
    place();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    ro?.observe(el);
    window.addEventListener("resize", place);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", place);
      root.style.removeProperty(VAR);
    };
  }, [ref]);
}
