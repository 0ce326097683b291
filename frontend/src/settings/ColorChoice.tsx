// The colour choice of the agent and phone marks: a button with the current colour's dot and
// name that opens a list box of every accent.
import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "../kit/controls";
import { placeBeside, type Rect } from "../kit/placement";
import { accents } from "../prefs/palettes";
import { colorListKey } from "./colorList";

export function ColorChoice({ label, who, value, onChoose }: { label: string; who: "agent" | "phone"; value: string; onChoose: (key: string) => void }) {
  const [open, setOpen] = useState(false);
  const [hi, setHi] = useState(0);
  const [pos, setPos] = useState<{ left: number; top: number; width: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const id = useId();
  const currentIndex = Math.max(0, accents.findIndex((a) => a.key === value));
  const current = accents[currentIndex];
  const names = accents.map((a) => a.name);

  const close = (refocus: boolean) => {
    setOpen(false);
    setPos(null);
    if (refocus) button.current?.focus();
  };
  const choose = (i: number) => {
    close(true);
    const key = accents[i].key;
    if (key !== value) onChoose(key);
  };

  const place = () => {
    const b = button.current?.getBoundingClientRect();
    const el = list.current;
    if (!b || !el) return;
    if (b.bottom < 0 || b.top > window.innerHeight || b.right < 0 || b.left > window.innerWidth) {
      close(false);
      return;
    }
    const width = Math.max(200, b.width);
    const p = placeBeside(b as Rect, { width, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }, { margin: 8 });
    setPos({ ...p, width });
  };

  useLayoutEffect(() => {
    if (!open) return;
    place();
    list.current?.focus();
    list.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView({ block: "nearest" });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (list.current?.contains(t) || button.current?.contains(t)) return;
      close(false);
    };
    const onScroll = (e: Event) => {
      if (list.current && e.target instanceof Node && list.current.contains(e.target)) return;
      place();
    };
    const shut = () => close(false);
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", shut);
    window.addEventListener("blur", shut);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", shut);
      window.removeEventListener("blur", shut);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  useEffect(() => {
    list.current?.querySelector<HTMLElement>(`[data-index="${hi}"]`)?.scrollIntoView({ block: "nearest" });
  }, [hi]);

  const onKey = (e: React.KeyboardEvent) => {
    const r = colorListKey(e.key, hi, names);
    if (r === undefined) return;
    if (r === "leave") {
      close(false);
      return;
    }
    e.preventDefault();
    e.stopPropagation();
    if (r === "choose") choose(hi);
    else if (r === "close") close(true);
    else setHi(r);
  };

  const dot = (key: string) => {
    const a = accents.find((x) => x.key === key);
    // "auto" has no colours of its own: the dot then shows the palette's mark colour.
    const style = a?.light && a.dark ? ({ "--dot-light": a.light[1], "--dot-dark": a.dark[1] } as React.CSSProperties) : undefined;
    return <span className={`color-dot color-dot-${who}`} style={style} aria-hidden="true" />;
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="btn secondary color-choice"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={label + ": " + current.name}
        onClick={() => {
          if (open) close(false);
          else {
            setHi(currentIndex);
            setOpen(true);
          }
        }}
      >
        {dot(current.key)}
        <span>{current.name}</span>
        <Icon name="chevron-down" size={16} />
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            className="menu color-list"
            role="listbox"
            aria-label={label}
            tabIndex={-1}
            aria-activedescendant={`${id}-${hi}`}
            style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999, minWidth: pos?.width ?? 200 }}
            onKeyDown={onKey}
          >
            {accents.map((a, i) => (
              <div
                key={a.key}
                id={`${id}-${i}`}
                data-index={i}
                role="option"
                aria-selected={a.key === current.key}
                className={`menu-item color-option${i === hi ? " hi" : ""}`}
                onMouseMove={() => i !== hi && setHi(i)}
                onClick={() => choose(i)}
              >
                {dot(a.key)}
                <span className="menu-label">{a.name}</span>
                <span className="menu-icon">{a.key === current.key && <Icon name="check" size={16} />}</span>
              </div>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
