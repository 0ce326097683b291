// The one tooltip of the page: shown 450 ms after the pointer enters, at once on keyboard focus,
// gone on leave, press, blur and Escape; hidden from assistive technology.
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type MouseEvent } from "react";
import { createStore, useStore } from "./store";

interface TipState {
  text: string;
  shortcut?: string;
  target: HTMLElement;
}

const tipStore = createStore<TipState | null>(null);
let showTimer: ReturnType<typeof setTimeout> | undefined;

function hide() {
  if (showTimer) clearTimeout(showTimer);
  showTimer = undefined;
  tipStore.set(null);
}

export function useTooltip(text: string, shortcut?: string) {
  return {
    onMouseEnter(e: MouseEvent<HTMLElement>) {
      const target = e.currentTarget;
      if (showTimer) clearTimeout(showTimer);
      showTimer = setTimeout(() => tipStore.set({ text, shortcut, target }), 450);
    },
    onMouseLeave: hide,
    onMouseDown: hide,
    onFocus(e: FocusEvent<HTMLElement>) {
      if (e.currentTarget.matches(":focus-visible")) tipStore.set({ text, shortcut, target: e.currentTarget });
    },
    onBlur: hide,
  };
}

export function TooltipLayer() {
  const tip = useStore(tipStore);
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && hide();
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);
  useLayoutEffect(() => {
    if (!tip || !ref.current) return setPos(null);
    if (!tip.target.isConnected) return hide();
    const r = tip.target.getBoundingClientRect();
    const w = ref.current.offsetWidth;
    const h = ref.current.offsetHeight;
    let top = r.bottom + 6;
    if (top + h > window.innerHeight - 4) top = r.top - 6 - h;
    let left = r.left + r.width / 2 - w / 2;
    left = Math.max(4, Math.min(left, window.innerWidth - w - 4));
    setPos({ left: Math.round(left), top: Math.round(top) });
  }, [tip]);
  if (!tip) return null;
  return (
    <div
      ref={ref}
      className="tooltip"
      aria-hidden="true"
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
    >
      {tip.text}
      {tip.shortcut && <kbd className="kbd">{tip.shortcut}</kbd>}
    </div>
  );
}
