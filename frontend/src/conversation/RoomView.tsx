// The main area for one room: header, key-change banner, pinned bar, the paged history (opened at
// the first unread line or the bottom, merged live from the program's events, rendered only near
// the viewport), uploads, the selection toolbar, the composer and the room's dialogs.
import { useCallback, useEffect, useImperativeHandle, useMemo, useReducer, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { call, has, on, onFileDrop } from "../bridge/host";
import { copyMessages, shareMessages } from "../bridge/messageExport";
import { windowHost } from "../bridge/windowHost";
import { Banner, Icon, IconButton } from "../kit/controls";
import { slotActions } from "../kit/actionSlots";
import { dayLabel, errorText, sizeText, timeDifference } from "../kit/format";
import { notify } from "../kit/notices";
import { useStore } from "../kit/store";
import { mirrorStore } from "../prefs/mirror";
import { viewportStore } from "../startup/layout";
import { frameScreens, type RoomViewProps } from "../frame/screens";
import {
  PAGE,
  around,
  canAct,
  canReply,
  claimRoom,
  discardSend,
  failureClass,
  linePreview,
  linesById,
  newSendKey,
  newer,
  older,
  pins as loadPins,
  readersOf,
  retrySend,
  sendFiles,
  sendText,
  showRoom,
  takeJump,
  toggleReaction,
} from "./data";
import { addUnique, mergeArrival, replaceChanged, rowMarks, sortLines } from "./history";
import { Composer, type ComposerHandle } from "./Composer";
import { MessageLine, identityOf, type LineCallbacks, type ReplyTarget, type TransferView } from "./MessageLine";
import { VirtualList, type ScrollInfo, type VirtualHandle } from "./VirtualList";
import { DeleteDialog, ForwardDialog, LargeFileDialog, PinsDialog } from "./RoomDialogs";
import type { DraftFile, LineView, Receipt, Room } from "./types";
import { voice } from "../voice/store";

const NEAR_BOTTOM = 80;
const OLDER_AT = 40;
const HIGHLIGHT_MS = 1700;
const NOBODY: string[] = [];

interface ViewState {
  lines: LineView[];
  stash: LineView[];
  more: boolean;
  detached: boolean;
  atBottom: boolean;
  newCount: number;
  firstUnread: number;
  highlight: number;
  receipts: Receipt[];
  pins: LineView[];
  fetched: Map<number, ReplyTarget>;
  selecting: boolean;
  chosen: Set<number>;
  loaded: boolean;
}

interface Alert {
  user: string;
}

export function RoomView(props: RoomViewProps & { handle?: React.Ref<{ jumpTo(line: number): void }> }) {
  const room = props.room as unknown as Room;
  const { login, online, features } = props;
  const roomId = room.id;
  // The voice menu offers server transcription in rooms the server transcribes.
  useEffect(() => voice.setServerRoom(roomId, !!room.transcribe), [roomId, room.transcribe]);
  const mirror = useStore(mirrorStore);
  const viewport = useStore(viewportStore);
  const caps = useStore(windowHost.caps);
  const screens = frameScreens();
  const [, bump] = useReducer((x: number) => x + 1, 0);
  const st = useRef<ViewState>({
    lines: [], stash: [], more: true, detached: false, atBottom: true, newCount: 0, firstUnread: 0, highlight: 0,
    receipts: [], pins: [], fetched: new Map(), selecting: false, chosen: new Set(), loaded: false,
  });
  const s = st.current;
  const list = useRef<VirtualHandle>(null);
  const composer = useRef<ComposerHandle>(null);
  const busyOlder = useRef(false);
  const busyNewer = useRef(false);
  const lastMarked = useRef(0);
  const markQueued = useRef(false);
  const markWanted = useRef(false);
  const alive = useRef(true);
  // Scroll events before the first placement (unread line or bottom) must not page or mark.
  const placed = useRef(false);
  const roomRef = useRef(room);
  roomRef.current = room;
  const [dialog, setDialog] = useState<
    | { kind: "delete"; ids: number[] }
    | { kind: "forward"; ids: number[] }
    | { kind: "pins" }
    | { kind: "large"; files: { file: DraftFile; check: Record<string, unknown> }[] }
    | null
  >(null);
  const [dragging, setDragging] = useState(false);
  const [, setClock] = useState(0);

  const actions = canAct() ? room.actions : undefined;
  const warn = useCallback((text: string) => notify({ text, kind: "warning" }), []);
  const update = (fn: (s: ViewState) => void) => {
    fn(st.current);
    bump();
  };

  // ---- reading ----
  // A mark asked for waits until the list has drawn the lines as they are now: a line merged just
  // before may be drawn several frames later on a busy machine, and the list's own signal, not a
  // count of frames, says when it is there. Looks run at most once per animation frame.
  const look = useCallback(() => {
    markQueued.current = false;
    if (!markWanted.current || !alive.current) return;
    const lines = st.current.lines;
    if (lines.length > 0 && !list.current?.shows(lines)) return;
    markWanted.current = false;
    if (!document.hasFocus()) return;
    const h = list.current?.info().height ?? 0;
    let i = list.current?.lastIndexAbove(h) ?? -1;
    while (i >= 0 && !(lines[i]?.id > 0)) i--;
    if (i < 0) return;
    const id = lines[i].id;
    if (id > lastMarked.current) {
      lastMarked.current = id;
      if (has("App", "MarkRead")) call("App", "MarkRead", roomId, id).catch(() => {});
    }
  }, [roomId]);
  const queueLook = useCallback(() => {
    if (markQueued.current) return;
    markQueued.current = true;
    requestAnimationFrame(look);
  }, [look]);
  const markRead = useCallback(() => {
    markWanted.current = true;
    queueLook();
  }, [queueLook]);
  // Steps that must wait until the list has drawn the lines as they are now (a jump's target).
  const drawWaiters = useRef<(() => void)[]>([]);
  const drawn = useCallback(() => {
    if (markWanted.current) queueLook();
    // The list's handle is set again only at the end of the commit that calls this.
    if (drawWaiters.current.length)
      queueMicrotask(() => {
        if (!drawWaiters.current.length || !list.current?.shows(st.current.lines)) return;
        const ready = drawWaiters.current;
        drawWaiters.current = [];
        ready.forEach((f) => f());
      });
  }, [queueLook]);
  /** Resolves once the list has drawn the current lines; the render it asks for calls `drawn`. */
  const afterDraw = () =>
    new Promise<void>((resolve) => {
      // Without lines there is no list to draw them (the empty-room text stands instead).
      if (st.current.lines.length === 0) return resolve();
      drawWaiters.current.push(resolve);
      bump();
    });
  // While a jump replaces the lines and moves to its target, the scroll events of that move must
  // not page older or newer lines in, which would carry the view away from the target.
  const jumping = useRef(false);
  // Roving focus: the line Tab stops at in the history (its identity); the newest one by default.
  const rove = useRef("");

  const toBottom = () => {
    list.current?.toBottom();
    st.current.atBottom = true;
  };

  const reloadPins = useCallback(() => {
    if (!canAct()) return;
    loadPins(roomId).then(
      (p) => alive.current && update((s) => void (s.pins = p)),
      () => {},
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [roomId]);

  const highlightLine = (id: number) => {
    update((s) => void (s.highlight = id));
    list.current?.element()?.querySelector<HTMLElement>(`[data-line-id="i-${id}"]`)?.focus({ preventScroll: true });
    setTimeout(() => {
      if (alive.current && st.current.highlight === id) update((s) => void (s.highlight = 0));
    }, HIGHLIGHT_MS);
  };

  const jumpTo = useCallback(async (id: number) => {
    const s = st.current;
    jumping.current = true;
    try {
      if (!s.lines.some((l) => l.id === id)) {
        let win: LineView[] = [];
        try {
          win = await around(roomId, id, 40, 40);
        } catch {
          win = [];
        }
        if (!alive.current) return;
        const at = win.findIndex((l) => l.id === id);
        if (at < 0) {
          warn("Исходное сообщение недоступно: его нет в истории на этом устройстве");
          return;
        }
        const pending = [...s.lines, ...s.stash].filter((l) => !(l.id > 0));
        if (win.length - at - 1 >= 40) {
          s.lines = sortLines(win);
          s.stash = pending;
          s.detached = true;
        } else {
          s.lines = sortLines([...win, ...pending]);
          s.stash = [];
          s.detached = false;
        }
        s.more = true;
        s.atBottom = false;
        // The new lines are placed at the target in the same commit that draws them.
        list.current?.toKey("i-" + id, "center");
        await afterDraw();
        if (!alive.current) return;
      }
      list.current?.toKey("i-" + id, "center");
      // The target row exists once the list has drawn itself around it.
      await afterDraw();
      if (!alive.current) return;
      highlightLine(id);
    } finally {
      // The scroll event of the last move comes with the next frame.
      requestAnimationFrame(() => {
        jumping.current = false;
      });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [roomId]);

  /** Moves the focus to the line at index i of the loaded lines, drawing it first when needed. */
  const focusLineAt = async (i: number) => {
    const l = st.current.lines[Math.max(0, Math.min(i, st.current.lines.length - 1))];
    if (!l) return;
    const key = identityOf(l);
    rove.current = key;
    const find = () => list.current?.element()?.querySelector<HTMLElement>(`[data-line-id="${CSS.escape(key)}"]`);
    if (!find()) {
      list.current?.toKey(key, "center");
      await afterDraw();
    } else bump();
    find()?.focus();
  };

  const lineKeys = (e: React.KeyboardEvent) => {
    const el = e.target as HTMLElement;
    // Keys of the line itself; its buttons and menus keep theirs.
    if (!el.matches("[data-line-id]") || e.altKey || e.ctrlKey || e.metaKey) return;
    const lines = st.current.lines;
    const at = lines.findIndex((l) => identityOf(l) === el.dataset.lineId);
    if (at < 0) return;
    let to: number | undefined;
    if (e.key === "ArrowUp") to = at - 1;
    else if (e.key === "ArrowDown") to = at + 1;
    else if (e.key === "Home") to = 0;
    else if (e.key === "End") to = lines.length - 1;
    if (to === undefined) return;
    e.preventDefault();
    void focusLineAt(to);
  };

  // ---- opening ----
  useEffect(() => {
    alive.current = true;
    (async () => {
      let page;
      try {
        page = await showRoom(roomId, PAGE, roomRef.current.unread);
      } catch (e) {
        warn(errorText(e));
        page = { lines: [], readUpTo: 0, unread: 0, mentions: 0, firstUnread: 0, receipts: [] };
      }
      if (!alive.current) return;
      performance.mark("velmora:show-room-answer");
      const s = st.current;
      let lines = sortLines(page.lines);
      const first = page.firstUnread;
      if (first && !lines.some((l) => l.id === first)) {
        const win = await around(roomId, first, 20, PAGE).catch(() => [] as LineView[]);
        const at = win.findIndex((l) => l.id === first);
        const pending = lines.filter((l) => !(l.id > 0));
        if (at >= 0 && win.length - at - 1 >= PAGE) {
          s.detached = true;
          s.stash = pending;
          lines = win;
        } else if (at >= 0) lines = sortLines([...win, ...pending]);
      }
      if (!alive.current) return;
      s.lines = lines;
      s.firstUnread = first;
      s.receipts = page.receipts;
      s.loaded = true;
      // Placed before the lines are drawn, so their first frame already shows the unread line or
      // the bottom and only the rows there are rendered.
      if (first && s.lines.some((l) => l.id === first)) list.current?.toKey("i-" + first, "top");
      else toBottom();
      flushSync(bump);
      reloadPins();
      requestAnimationFrame(() => {
        if (!alive.current) return;
        // A task queued from this frame's animation callback runs once the frame is painted.
        setTimeout(() => performance.mark("velmora:lines-on-screen"), 0);
        requestAnimationFrame(() => {
          if (!alive.current) return;
          placed.current = true;
          markRead();
          const jump = takeJump(roomId);
          if (jump) void jumpTo(jump);
        });
      });
    })();
    const release = claimRoom(roomId, {
      jumpTo: (l) => void jumpTo(l),
      addFiles: (files) => {
        if (!composer.current) return false;
        composer.current.addFiles(files);
        return true;
      },
    });
    return () => {
      alive.current = false;
      release();
      if (has("App", "CloseRoom")) call("App", "CloseRoom").catch(() => {});
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [roomId]);

  useImperativeHandle(props.handle, () => ({ jumpTo: (l: number) => void jumpTo(l) }), [jumpTo]);

  // ---- events ----
  const arrive = useCallback(
    (line: LineView) => {
      const s = st.current;
      const r = mergeArrival(s.lines, s.stash, line, s.detached);
      s.lines = r.lines;
      s.stash = r.stash;
      if (r.outcome !== "replaced") {
        const own = line.own || line.from === login;
        if (own) {
          if (r.outcome === "appended") toBottom();
        } else if (r.outcome === "skipped" || !s.atBottom || s.detached) s.newCount += 1;
        else {
          toBottom();
          markRead();
        }
      }
      bump();
    },
    [login, markRead],
  );

  useEffect(() => {
    type Ev = { room?: number; line?: LineView; ids?: number[]; receipts?: Receipt[] };
    const mine = (e: unknown): e is Ev => !!e && typeof e === "object" && (e as Ev).room === roomId;
    const offs = [
      on<Ev>("message", (e) => mine(e) && e.line && arrive(e.line)),
      on<Ev>("line", (e) => mine(e) && e.line && arrive(e.line)),
      on<Ev>("changed", (e) => {
        if (!mine(e) || !e.line) return;
        const s = st.current;
        const old = s.lines.find((l) => l.id === e.line!.id);
        s.lines = replaceChanged(s.lines, e.line);
        bump();
        if ((old && !!old.pinned !== !!e.line.pinned) || s.pins.some((p) => p.id === e.line!.id)) reloadPins();
      }),
      on<Ev>("expired", (e) => {
        if (!mine(e) || !Array.isArray(e.ids)) return;
        const ids = new Set(e.ids);
        update((s) => void (s.lines = s.lines.filter((l) => !ids.has(l.id))));
      }),
      on<Ev>("hidden", (e) => {
        if (!mine(e) || !Array.isArray(e.ids)) return;
        const ids = new Set(e.ids);
        const s = st.current;
        const pinned = s.pins.some((p) => ids.has(p.id));
        s.lines = s.lines.filter((l) => !ids.has(l.id));
        for (const id of ids) s.chosen.delete(id);
        bump();
        if (pinned) reloadPins();
      }),
      on<Ev>("cleared", (e) => {
        if (!mine(e)) return;
        update((s) => {
          s.lines = sortLines([...s.lines.filter((l) => !(l.id > 0)), ...s.stash]);
          s.stash = [];
          s.detached = false;
          s.chosen = new Set();
        });
        reloadPins();
      }),
      on<Ev>("receipts", (e) => mine(e) && Array.isArray(e.receipts) && update((s) => void (s.receipts = e.receipts!))),
    ];
    const focus = () => markRead();
    window.addEventListener("focus", focus);
    return () => {
      offs.forEach((o) => o());
      window.removeEventListener("focus", focus);
    };
  }, [roomId, arrive, markRead, reloadPins]);

  // Files dropped on the window go into the composer.
  useEffect(() => onFileDrop((_x, _y, paths) => composer.current?.addPaths(paths)), []);

  // The header clock of the other person.
  useEffect(() => {
    const t = setInterval(() => setClock((c) => c + 1), 15000);
    return () => clearInterval(t);
  }, []);

  // Reply targets that are neither on screen nor quoted: one batch per change.
  useEffect(() => {
    const s = st.current;
    // This runs after every render: a long history without such replies costs one pass.
    const asking = s.lines.filter((l) => l.replyTo && !l.quote && !s.fetched.has(l.replyTo));
    if (asking.length === 0) return;
    const onScreen = new Set(s.lines.map((l) => l.id));
    const want = [...new Set(asking.filter((l) => !onScreen.has(l.replyTo!)).map((l) => l.replyTo!))];
    if (want.length === 0) return;
    for (const id of want) s.fetched.set(id, { state: "loading" });
    linesById(roomId, want).then(
      (found) => {
        for (const id of want) {
          const l = found.find((x) => x.id === id);
          s.fetched.set(id, l ? { state: "found", line: l } : { state: "missing" });
        }
        if (alive.current) bump();
      },
      () => {
        for (const id of want) s.fetched.set(id, { state: "missing" });
        if (alive.current) bump();
      },
    );
  });

  // ---- paging ----
  const loadOlder = async () => {
    const s = st.current;
    const first = s.lines.find((l) => l.id > 0);
    if (busyOlder.current || !s.more || !first) return;
    busyOlder.current = true;
    try {
      const got = await older(roomId, first.id, PAGE);
      if (!alive.current) return;
      if (got.length < PAGE) s.more = false;
      s.lines = addUnique(s.lines, got, true);
      bump();
    } catch (e) {
      warn(errorText(e));
    } finally {
      busyOlder.current = false;
    }
  };

  const loadNewer = async () => {
    const s = st.current;
    const withId = s.lines.filter((l) => l.id > 0);
    const last = withId[withId.length - 1];
    if (busyNewer.current || !s.detached || !last) return;
    busyNewer.current = true;
    try {
      const got = await newer(roomId, last.id, PAGE);
      if (!alive.current) return;
      list.current?.hold();
      s.lines = addUnique(s.lines, got, false);
      if (got.length < PAGE) {
        s.detached = false;
        s.newCount = 0;
        s.lines = addUnique(s.lines, s.stash, false);
        s.stash = [];
      }
      bump();
    } catch (e) {
      warn(errorText(e));
    } finally {
      busyNewer.current = false;
    }
  };

  const onScroll = (info: ScrollInfo) => {
    if (!placed.current) return;
    const s = st.current;
    const was = s.atBottom;
    s.atBottom = info.scrollHeight - info.top - info.height <= NEAR_BOTTOM;
    if (s.atBottom && !s.detached && s.newCount > 0) {
      s.newCount = 0;
      bump();
    } else if (was !== s.atBottom) bump();
    markRead();
    if (jumping.current) return;
    if (info.top < OLDER_AT && s.more) void loadOlder();
    if (s.detached && s.atBottom) void loadNewer();
  };

  const toNewest = async () => {
    const s = st.current;
    if (s.detached) {
      const page = await showRoom(roomId, PAGE, 0);
      if (!alive.current) return;
      const keys = new Set(page.lines.map((l) => l.key).filter(Boolean));
      const pending = [...s.lines, ...s.stash].filter((l) => !(l.id > 0) && !(l.key && keys.has(l.key)));
      s.lines = sortLines([...page.lines, ...pending]);
      s.stash = [];
      s.detached = false;
      s.more = true;
      s.receipts = page.receipts;
    }
    s.newCount = 0;
    bump();
    requestAnimationFrame(() => {
      toBottom();
      bump();
      markRead();
    });
  };

  // ---- sending and actions ----
  const setLine = (match: (l: LineView) => boolean, fn: (l: LineView) => LineView) => {
    const s = st.current;
    s.lines = s.lines.map((l) => (match(l) ? fn(l) : l));
    bump();
  };

  const sendTextLine = async (text: string, replyId: number) => {
    const key = newSendKey();
    const line: LineView = { id: 0, t: Date.now(), from: login, own: true, text, replyTo: replyId || undefined, key, status: "sending" };
    const s = st.current;
    s.lines = [...s.lines, line];
    bump();
    requestAnimationFrame(toBottom);
    const modern = canReply();
    try {
      await sendText(roomId, text, replyId, key);
      if (!modern) setLine((l) => l.key === key && !(l.id > 0), (l) => ({ ...l, status: "sent" }));
    } catch (e) {
      const msg = errorText(e);
      // A back end with an outbox has usually told its own state of the line before the call
      // returns (a stall: "unknown" without a note); the error is then the only reason to show.
      setLine(
        (l) => l.key === key && !(l.id > 0),
        (l) => {
          if (!modern || l.status === "sending") return { ...l, status: failureClass(msg), error: msg };
          if ((l.status === "unknown" || l.status === "failed") && !l.note) return { ...l, error: msg };
          return l;
        },
      );
    }
  };

  const send = async (text: string, replyId: number, _reply: LineView | undefined, files: DraftFile[]) => {
    if (st.current.detached) await toNewest();
    let normal = files;
    const large: { file: DraftFile; check: Record<string, unknown> }[] = [];
    if (files.length > 0 && has("App", "LinkCheck")) {
      normal = [];
      for (const f of files) {
        const check = await call<Record<string, unknown> | null>("App", "LinkCheck", roomId, f.path).catch(() => null);
        if (check && (check.tooBig || check.huge)) large.push({ file: f, check });
        else normal.push(f);
      }
    }
    if (large.length) setDialog({ kind: "large", files: large });
    if (normal.length > 0) {
      sendFiles(roomId, normal, text, replyId).catch((e) => warn("Файлы не отправлены: " + errorText(e)));
      return;
    }
    if (text) await sendTextLine(text, replyId);
  };

  const cb: LineCallbacks = useMemo(
    () => ({
      reply: (l) => composer.current?.setReply(l),
      jump: (id) => void jumpTo(id),
      async retry(l) {
        if (l.key && has("App", "RetrySend")) {
          try {
            await retrySend(roomId, l.key);
          } catch (e) {
            warn("Не отправлено: " + errorText(e));
          }
          return;
        }
        const s = st.current;
        s.lines = s.lines.filter((x) => x !== l);
        bump();
        await sendTextLine(l.text, l.replyTo ?? 0);
      },
      discard(l) {
        const s = st.current;
        s.lines = s.lines.filter((x) => !(l.key ? x.key === l.key : x === l));
        bump();
        if (l.key) discardSend(roomId, l.key).catch((e) => warn(errorText(e)));
      },
      edit: (l) => composer.current?.startEdit(l),
      del: (l) => setDialog({ kind: "delete", ids: [l.id] }),
      react(l, emoji) {
        const before = l.reactions;
        const had = !!before?.find((r) => r.emoji === emoji)?.mine;
        setLine((x) => x.id === l.id, (x) => ({ ...x, reactions: toggleReaction(x.reactions, emoji, login) }));
        call("App", "React", roomId, l.id, emoji, !had).catch((e) => {
          setLine((x) => x.id === l.id, (x) => ({ ...x, reactions: before }));
          warn("Реакция не отправлена: " + errorText(e));
        });
      },
      pin(l) {
        const onNow = !l.pinned;
        call("App", "PinMessage", roomId, l.id, onNow).catch((e) => warn((onNow ? "Не закреплено: " : "Не откреплено: ") + errorText(e)));
      },
      forward: (l) => setDialog({ kind: "forward", ids: [l.id] }),
      select: (l) => update((s) => {
        s.selecting = true;
        s.chosen = new Set([l.id]);
      }),
      toggle: (l) => update((s) => {
        const c = new Set(s.chosen);
        if (c.has(l.id)) c.delete(l.id);
        else c.add(l.id);
        s.chosen = c;
      }),
      warn,
      info: (text) => notify({ text, kind: "info" }),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [roomId, login, jumpTo],
  );

  const editLine = (line: LineView, text: string) => {
    const old = st.current.lines.find((l) => l.id === line.id);
    setLine((l) => l.id === line.id, (l) => ({ ...l, text, edited: true }));
    call("App", "EditMessage", roomId, line.id, text).catch((e) => {
      if (old) setLine((l) => l.id === line.id, () => old);
      warn("Не изменено: " + errorText(e));
    });
  };

  const editLast = () => {
    if (!actions?.mutations) return;
    const ls = st.current.lines;
    for (let i = ls.length - 1; i >= 0; i--) {
      const l = ls[i];
      if ((l.own || l.from === login) && l.id > 0 && l.canEdit && !l.deleted) {
        composer.current?.startEdit(l);
        return;
      }
    }
  };

  const endSelection = () => update((s) => {
    s.selecting = false;
    s.chosen = new Set();
  });

  // Escape ends the selection when no dialog is open.
  useEffect(() => {
    if (!s.selecting) return;
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !dialog && !e.defaultPrevented) endSelection();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  });

  // ---- drawing ----
  const lines = s.lines;
  const marks = useMemo(() => rowMarks(lines, s.firstUnread), [lines, s.firstUnread]);
  const byId = useMemo(() => {
    const m = new Map<number, LineView>();
    for (const l of lines) if (l.id > 0) m.set(l.id, l);
    return m;
  }, [lines]);
  const agentNames = useMemo(() => new Set((room.members ?? []).filter((m) => m.agent).map((m) => m.name)), [room.members]);
  const transfers = props.transfers as Record<string, TransferView & { room?: number; name?: string; line?: number }>;
  const mySide = mirror.mySide;
  const now = Date.now();

  // Readers and reply targets keep their identity between renders, so unchanged rows skip drawing.
  const readerCache = useMemo(() => new Map<number, string[]>(), [s.receipts]);
  const readersFor = (id: number) => {
    let r = readerCache.get(id);
    if (!r) {
      const found = readersOf(s.receipts, id);
      r = found.length ? found : NOBODY;
      readerCache.set(id, r);
    }
    return r;
  };
  const replyCache = useRef(new Map<string, ReplyTarget>());
  const replyOf = (l: LineView): ReplyTarget | undefined => {
    if (!l.replyTo) return undefined;
    const here = byId.get(l.replyTo);
    let next: ReplyTarget;
    if (here) next = { state: "found", line: here };
    else if (l.quote) next = l.quote.missing ? { state: "missing" } : { state: "found", line: l.quote };
    else next = s.fetched.get(l.replyTo) ?? { state: "loading" };
    const k = identityOf(l);
    const old = replyCache.current.get(k);
    if (old && old.state === next.state && old.line === next.line) return old;
    replyCache.current.set(k, next);
    return next;
  };

  const roveKey =
    rove.current && lines.some((l) => identityOf(l) === rove.current) ? rove.current : lines.length ? identityOf(lines[lines.length - 1]) : "";

  const renderRow = (l: LineView, i: number) => {
    const m = marks[i];
    const mine = !!l.own || l.from === login;
    return (
      <>
        {m.day && <div className="day-sep"><span>{dayLabel(l.t, now)}</span></div>}
        {m.unread && <div className="unread-sep" data-unread-sep=""><span>Непрочитанные</span></div>}
        <MessageLine
          line={l}
          me={login}
          grouped={m.grouped}
          tail={m.tail}
          mine={mine}
          readers={mine ? readersFor(l.id) : NOBODY}
          side={mine ? mySide : mySide === "left" ? "right" : "left"}
          highlight={s.highlight === l.id && l.id > 0}
          roving={identityOf(l) === roveKey}
          mention={!l.own && !!l.mention}
          agent={!!l.agent || agentNames.has(l.from)}
          reply={replyOf(l)}
          transfer={l.id > 0 ? transfers["down-" + l.id] : undefined}
          online={online}
          canReply={canReply()}
          room={roomId}
          actions={actions}
          selecting={s.selecting}
          selected={s.chosen.has(l.id)}
          markAgents={mirror.markAgents}
          markPhones={mirror.markPhones}
          cb={cb}
        />
      </>
    );
  };

  const people = (room.members ?? []).filter((m) => !m.agent).length;
  const agents = (room.members ?? []).filter((m) => m.agent).length;
  const diff = timeDifference(room.members ?? [], login, now);
  const alertUsers = [...new Set((props.alerts as Alert[]).map((a) => a.user).filter((u) => (room.members ?? []).some((m) => m.name === u)))];
  const uploads = Object.values(transfers).filter((t) => String(t.id).startsWith("up-") && t.room === roomId && t.state === "active");
  const chosenLines = s.chosen.size ? lines.filter((l) => s.chosen.has(l.id)) : [];
  const forwardBlocked = chosenLines.length === 0 || chosenLines.some((l) => l.deleted || l.failed || l.link);
  const roomActs = slotActions("room", features);
  const showDown = lines.length > 0 && (s.detached || !s.atBottom);
  // Files go along only where the platform copies files and the program can export them.
  const exported = has("App", "Exported");
  const exportCaps = { ...caps, copyFiles: caps.copyFiles && exported && has("System", "CopyFiles") };
  const canShare = caps.share && exported && has("System", "ShareFiles");
  const handedOver = (text: string) => {
    if (text) notify({ text, kind: "success" });
    endSelection();
  };
  const handOverFailed = (e: unknown) => {
    const t = errorText(e);
    warn(t.charAt(0).toUpperCase() + t.slice(1));
  };

  return (
    <div
      className="room-view"
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes("Files")) {
          e.preventDefault();
          setDragging(true);
        } else if (e.dataTransfer.types.includes("text/plain") || e.dataTransfer.types.includes("text/uri-list")) e.preventDefault();
      }}
      onDragLeave={(e) => {
        if (e.currentTarget === e.target) setDragging(false);
      }}
      onDrop={(e) => {
        setDragging(false);
        if ((e.target as HTMLElement).closest(".composer-field")) return;
        const plain = e.dataTransfer.getData("text/plain");
        const uri = e.dataTransfer.getData("text/uri-list").split(/\r?\n/).find((x) => x.trim() && !x.startsWith("#"));
        const t = plain || uri || "";
        if (t) {
          e.preventDefault();
          composer.current?.insertText(t);
        } else if (e.dataTransfer.types.includes("Files")) e.preventDefault();
      }}
    >
      <header className="room-head">
        {viewport.mode === "narrow" && <IconButton icon="back" label="К списку комнат" onClick={() => props.ops.showList()} />}
        <div className="room-title">
          <h2>{"# " + room.name}</h2>
          <div className="room-sub">
            <span title={"Людей в комнате: " + people}><Icon name="users" size={13} /> {people}</span>
            {agents > 0 && <span title={"Агентов в комнате: " + agents}><Icon name="bot" size={13} /> {agents}</span>}
            {diff && (
              <span title={`Время у ${diff.name} (${diff.zone}) ${diff.diff} к вашему`}>
                {`у ${diff.name} ${diff.time} (${diff.diff})`}
              </span>
            )}
            {room.noAgents && <span title="Агенты не могут читать и писать в эту комнату">без агентов</span>}
            {room.support && <span title="Комната — канал обращений: сюда пишут со страницы в браузере">📨 обращения</span>}
          </div>
        </div>
        {screens.SearchPanel && <IconButton icon="search" label="Поиск в комнате" onClick={() => props.ops.togglePanel("search")} />}
        {roomActs.map((a) => (
          <IconButton key={a.id} icon={a.icon} label={a.title} onClick={() => a.run(room)} />
        ))}
        {screens.MembersDialog && <IconButton icon="users" label="Участники" onClick={() => props.ops.openMembers(true)} />}
        {screens.InfoPanel && <IconButton icon="panel-right" label="О комнате" onClick={() => props.ops.togglePanel("info")} />}
      </header>
      {alertUsers.length > 0 && (
        <div className="room-banner">
          <Banner
            tone="danger"
            actions={screens.MembersDialog ? <button type="button" className="btn sm secondary" onClick={() => props.ops.openMembers(true)}>Сверить</button> : undefined}
          >
            {"Сменился ключ шифрования: " + alertUsers.join(", ") + ". Сообщения с этих устройств не принимаются, пока вы не сверите код безопасности голосом."}
          </Banner>
        </div>
      )}
      {s.pins.length > 0 && (
        <div className="pin-bar">
          <button type="button" className="pin-main" title="Перейти к закреплённому сообщению" onClick={() => void jumpTo(s.pins[0].id)}>
            <span className="pin-title">📌 Закреплено</span>
            <span className="pin-text">{linePreview(s.pins[0], 120)}</span>
          </button>
          <button type="button" className="btn sm ghost" onClick={() => setDialog({ kind: "pins" })}>
            {s.pins.length > 1 ? `Все (${s.pins.length})` : "Подробнее"}
          </button>
        </div>
      )}
      <div
        className="history-wrap"
        data-region="history"
        tabIndex={-1}
        onKeyDown={lineKeys}
        onFocus={(e) => {
          const key = (e.target as HTMLElement).dataset?.lineId;
          if (key && key !== rove.current) {
            rove.current = key;
            bump();
          }
        }}
      >
        {s.loaded && lines.length === 0 ? (
          <div className="history-empty">
            <p>{agents > 0 ? "Сообщений пока нет. Обратитесь к агенту через @имя, чтобы он ответил." : "Сообщений пока нет."}</p>
          </div>
        ) : (
          <VirtualList
            handle={list}
            className="history"
            label="Сообщения"
            items={lines}
            keyOf={identityOf}
            estimate={(l, i) => 58 + (marks[i]?.day ? 40 : 0) + (marks[i]?.grouped ? -18 : 0) + (l.file ? 40 : 0) + Math.floor((l.text?.length ?? 0) / 60) * 20}
            render={renderRow}
            onScroll={onScroll}
            onDrawn={drawn}
          />
        )}
        {showDown && (
          <button type="button" className="to-newest" aria-label="К новым сообщениям" title="К новым сообщениям" onClick={() => void toNewest()}>
            <Icon name="arrow-down" size={18} />
            {s.newCount > 0 && <span className="badge badge-accent">{s.newCount}</span>}
          </button>
        )}
        {dragging && <div className="drop-hint">Отпустите файлы: они появятся в списке над полем ввода</div>}
      </div>
      {uploads.map((t) => (
        <div key={t.id} className="upload-row">
          <span>{`Отправка ${t.name ?? ""}: ${t.total > 0 ? Math.floor((t.done * 100) / t.total) : 0}% из ${sizeText(t.total)}`}</span>
          <button type="button" className="btn sm secondary" onClick={() => call("App", "CancelTransfer", t.id).catch(() => {})}>Стоп</button>
        </div>
      ))}
      {s.selecting ? (
        <div className="select-bar" role="toolbar" aria-label="Выбранные сообщения">
          <span className="select-count">{"Выбрано: " + s.chosen.size}</span>
          <button
            type="button"
            className="btn sm secondary"
            title={"Текст сообщений" + (exportCaps.copyFiles ? " и их файлы" : "") + " — в буфер обмена"}
            disabled={chosenLines.length === 0}
            onClick={() => copyMessages(chosenLines, exportCaps).then(handedOver, handOverFailed)}
          >
            Копировать
          </button>
          {canShare && (
            <button type="button" className="btn sm secondary" disabled={chosenLines.length === 0} onClick={() => shareMessages(chosenLines, exportCaps).then(handedOver, handOverFailed)}>
              Поделиться…
            </button>
          )}
          <button type="button" className="btn sm secondary" disabled={forwardBlocked} onClick={() => setDialog({ kind: "forward", ids: [...s.chosen].sort((a, b) => a - b) })}>
            Переслать
          </button>
          <button type="button" className="btn sm secondary" disabled={s.chosen.size === 0} onClick={() => setDialog({ kind: "delete", ids: [...s.chosen].sort((a, b) => a - b) })}>
            Удалить
          </button>
          <button type="button" className="btn sm ghost" onClick={endSelection}>Отмена</button>
        </div>
      ) : (
        <Composer
          handle={composer}
          room={room}
          login={login}
          online={online}
          features={features}
          resolveReply={(id) => byId.get(id)}
          onSend={(t, r, rl, f) => void send(t, r, rl, f)}
          onPickFile={() => call("App", "PickAndSendFile", roomId).catch((e) => warn("Файл не отправлен: " + errorText(e)))}
          onPickLink={() => call("App", "PickAndSendLink", roomId).catch((e) => warn("Файл не отправлен: " + errorText(e)))}
          onEdit={editLine}
          onEditLast={editLast}
          warn={warn}
        />
      )}
      {dialog?.kind === "delete" && (
        <DeleteDialog
          room={room}
          lines={dialog.ids.map((id) => byId.get(id)).filter((l): l is LineView => !!l)}
          onClose={() => setDialog(null)}
          onDone={(ids, forAll) => {
            if (!forAll) {
              const set = new Set(ids);
              update((s) => void (s.lines = s.lines.filter((l) => !set.has(l.id))));
            }
            endSelection();
          }}
        />
      )}
      {dialog?.kind === "forward" && (
        <ForwardDialog
          from={room}
          rooms={(props.rooms ?? []) as unknown as Room[]}
          ids={dialog.ids}
          onClose={() => setDialog(null)}
          onDone={endSelection}
        />
      )}
      {dialog?.kind === "pins" && (
        <PinsDialog
          pins={s.pins}
          admin={!!actions?.admin && !!actions?.mutations}
          onClose={() => setDialog(null)}
          onJump={(id) => {
            setDialog(null);
            void jumpTo(id);
          }}
          onUnpin={(l) => cb.pin(l)}
        />
      )}
      {dialog?.kind === "large" && <LargeFileDialog room={roomId} files={dialog.files} warn={warn} onClose={() => setDialog(null)} />}
    </div>
  );
}
