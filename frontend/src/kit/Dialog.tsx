// The modal dialog: a stack in which only the top dialog reacts, Escape and backdrop closing,
// focus moved in on opening, kept inside with Tab, and given back on closing.
import { useEffect, useId, useMemo, useRef, type ReactNode, type RefObject } from "react";
import { Icon } from "./controls";

const stack: symbol[] = [];

/** Whether any modal dialog is open (the frame's keyboard commands stand aside then). */
export function modalOpen(): boolean {
  return stack.length > 0;
}

/**
 * Puts a layer that draws itself (the media viewer) on the same stack as the dialogs, so it
 * reacts to keys only while nothing opened above it.
 */
export function joinModalStack(): { top(): boolean; leave(): void } {
  const me = Symbol("layer");
  stack.push(me);
  return {
    top: () => stack[stack.length - 1] === me,
    leave() {
      const i = stack.indexOf(me);
      if (i >= 0) stack.splice(i, 1);
    },
  };
}

const focusableSelector = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "textarea:not([disabled])",
  "select:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(focusableSelector)].filter(
    (el) => el === document.activeElement || el.getClientRects().length > 0,
  );
}

function randomId(): string {
  let s = "";
  for (let i = 0; i < 6; i++) s += Math.floor(Math.random() * 36).toString(36);
  return "dlg-" + s;
}

export interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  size?: "sm" | "md" | "lg";
  role?: "dialog" | "alertdialog";
  initialFocus?: RefObject<HTMLElement | null>;
  /** While false, Escape and the backdrop do nothing (a running operation). */
  closable?: boolean;
  className?: string;
}

export function Dialog({ title, onClose, children, size = "md", role = "dialog", initialFocus, closable = true, className }: DialogProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const me = useMemo(() => Symbol("dialog"), []);
  const titleId = useMemo(randomId, []);
  useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const closableRef = useRef(closable);
  closableRef.current = closable;

  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    stack.push(me);
    const t = setTimeout(() => {
      const box = boxRef.current;
      if (!box) return;
      const target = initialFocus?.current ?? focusables(box)[0] ?? box;
      target.focus();
    }, 0);
    const onKey = (e: KeyboardEvent) => {
      if (stack[stack.length - 1] !== me) return;
      const box = boxRef.current;
      if (!box) return;
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        if (closableRef.current) closeRef.current();
        return;
      }
      if (e.key === "Tab") {
        const list = focusables(box);
        if (list.length === 0) {
          e.preventDefault();
          return;
        }
        const first = list[0];
        const last = list[list.length - 1];
        const inside = box.contains(document.activeElement);
        if (e.shiftKey && (!inside || document.activeElement === first)) {
          e.preventDefault();
          last.focus();
        } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
          e.preventDefault();
          first.focus();
        }
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      clearTimeout(t);
      window.removeEventListener("keydown", onKey, true);
      const i = stack.indexOf(me);
      if (i >= 0) stack.splice(i, 1);
      if (before && before.isConnected) before.focus();
    };
  }, [me, initialFocus]);

  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && stack[stack.length - 1] === me && closableRef.current) onClose();
      }}
    >
      <div
        ref={boxRef}
        className={`dialog dialog-${size}${className ? " " + className : ""}`}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <header className="dialog-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="dialog-close" aria-label="Закрыть" onClick={() => closableRef.current && onClose()}>
            <kbd className="kbd">Esc</kbd>
            <Icon name="close" size={16} />
          </button>
        </header>
        <div className="dialog-body">{children}</div>
      </div>
    </div>
  );
}
