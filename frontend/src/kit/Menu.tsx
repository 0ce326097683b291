// Dropdown and context menus: placement, keyboard movement, type-ahead, and closing on a press
// outside, resize or the window losing focus.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { Icon } from "./controls";
import type { IconName } from "./icons";
import { placeBeside, placeMenu, type Rect } from "./placement";

export type MenuItem =
  | { type: "separator" }
  | { type: "heading"; label: string }
  | {
      type?: "entry";
      label: string;
      icon?: IconName;
      checked?: boolean;
      shortcut?: string;
      disabled?: boolean;
      danger?: boolean;
      run: () => void;
    };

type Entry = Extract<MenuItem, { label: string; run: () => void }>;

function useOutsideClose(close: () => void, ...keep: RefObject<HTMLElement | null>[]) {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (keep.some((k) => k.current?.contains(t))) return;
      closeRef.current();
    };
    const onResize = () => closeRef.current();
    const timer = setTimeout(() => window.addEventListener("mousedown", onDown, true), 0);
    window.addEventListener("resize", onResize);
    window.addEventListener("blur", onResize);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("blur", onResize);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

function moveFocus(menu: HTMLElement, e: React.KeyboardEvent, wrap = true): boolean {
  const items = [...menu.querySelectorAll<HTMLButtonElement>("button[role^=menuitem]:not([disabled])")];
  if (items.length === 0) return false;
  const i = items.indexOf(document.activeElement as HTMLButtonElement);
  let next = -1;
  if (e.key === "ArrowDown") next = i < 0 ? 0 : wrap ? (i + 1) % items.length : Math.min(i + 1, items.length - 1);
  else if (e.key === "ArrowUp") next = i < 0 ? items.length - 1 : wrap ? (i - 1 + items.length) % items.length : Math.max(i - 1, 0);
  else if (e.key === "Home") next = 0;
  else if (e.key === "End") next = items.length - 1;
  else if (e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
    const ch = e.key.toLocaleLowerCase();
    for (let k = 1; k <= items.length; k++) {
      const cand = items[(Math.max(i, 0) + k) % items.length];
      if ((cand.dataset.label ?? "").toLocaleLowerCase().startsWith(ch)) {
        next = items.indexOf(cand);
        break;
      }
    }
    if (next < 0) return false;
  } else return false;
  e.preventDefault();
  items[next].focus();
  return true;
}

export interface DropdownMenuProps {
  items: MenuItem[];
  onClose: () => void;
  anchor?: RefObject<HTMLElement | null>;
  at?: { x: number; y: number };
  alignRight?: boolean;
  label: string;
}

export function DropdownMenu({ items, onClose, anchor, at, alignRight, label }: DropdownMenuProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useOutsideClose(onClose, ref, anchor ?? { current: null });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const a = anchor?.current?.getBoundingClientRect();
    setPos(placeMenu({ width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }, at, a as Rect | undefined, alignRight));
    el.querySelector<HTMLButtonElement>("button[role^=menuitem]:not([disabled])")?.focus();
  }, [anchor, at, alignRight]);
  const choose = (it: Entry) => {
    // Back on the menu's button first, so a dialog the item opens returns the focus there.
    anchor?.current?.focus();
    onClose();
    it.run();
  };
  return createPortal(
    <div
      ref={ref}
      className="menu"
      role="menu"
      aria-label={label}
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onClose();
          anchor?.current?.focus();
        } else if (e.key === "Tab") {
          onClose();
        } else moveFocus(ref.current!, e);
      }}
    >
      {items.map((it, i) => {
        if (it.type === "separator") return <div key={i} className="menu-sep" role="separator" />;
        if (it.type === "heading") return <div key={i} className="menu-heading">{it.label}</div>;
        const radio = it.checked !== undefined;
        return (
          <button
            key={i}
            type="button"
            role={radio ? "menuitemradio" : "menuitem"}
            aria-checked={radio ? it.checked : undefined}
            data-label={it.label}
            className={`menu-item${it.danger ? " danger" : ""}`}
            disabled={it.disabled}
            onClick={() => choose(it)}
          >
            <span className="menu-icon">
              {radio ? it.checked && <Icon name="check" size={16} /> : it.icon && <Icon name={it.icon} size={16} />}
            </span>
            <span className="menu-label">{it.label}</span>
            {it.shortcut && <kbd className="kbd">{it.shortcut}</kbd>}
          </button>
        );
      })}
    </div>,
    document.body,
  );
}

export interface ContextEntry {
  label: string;
  hint?: string;
  disabled?: boolean;
  danger?: boolean;
  run: () => void;
}

/** An entry of a context menu, or a line between groups. */
export type ContextItem = ContextEntry | { type: "separator" };

export function ContextMenu({
  entries,
  onClose,
  at,
  rect,
  label,
}: {
  entries: ContextItem[];
  onClose: () => void;
  at?: { x: number; y: number };
  rect?: Rect;
  label?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  useOutsideClose(onClose, ref);
  // What had the focus when the menu opened (a line, its button) gets it back when the menu closes
  // by key or by an item, so a dialog the item opens returns the focus there too.
  const opener = useRef<HTMLElement | null>(null);
  const back = () => {
    const o = opener.current;
    if (o && o.isConnected && o !== document.body) o.focus({ preventScroll: true });
  };
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (!opener.current) opener.current = document.activeElement as HTMLElement | null;
    const r: Rect = rect ?? { left: at?.x ?? 0, right: at?.x ?? 0, top: at?.y ?? 0, bottom: at?.y ?? 0, width: 0, height: 0 };
    setPos(placeBeside(r, { width: el.offsetWidth, height: el.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }, { gap: rect ? 2 : 0 }));
    el.querySelector<HTMLButtonElement>("button:not([disabled])")?.focus();
  }, [at, rect]);
  return createPortal(
    <div
      ref={ref}
      className="menu"
      role="menu"
      aria-label={label}
      style={{ left: pos?.left ?? -9999, top: pos?.top ?? -9999 }}
      onKeyDown={(e) => {
        if (e.key === "Escape" || e.key === "Tab") {
          e.preventDefault();
          onClose();
          back();
        } else if (e.key === "ArrowDown" || e.key === "ArrowUp") moveFocus(ref.current!, e);
      }}
    >
      {entries.map((it, i) =>
        "type" in it ? (
          <div key={i} className="menu-sep" role="separator" />
        ) : (
        <button
          key={i}
          type="button"
          role="menuitem"
          title={it.hint}
          className={`menu-item${it.danger ? " danger" : ""}`}
          disabled={it.disabled}
          onClick={() => {
            back();
            onClose();
            it.run();
          }}
        >
          <span className="menu-label">{it.label}</span>
        </button>
        ),
      )}
    </div>,
    document.body,
  );
}
