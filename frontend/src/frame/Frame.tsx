// The frame of the unlocked page: rail, room list, content and side panel; it keeps the room list
// in step with the back end, counts unread lines for the title and tray, locks after inactivity,
// turns key presses into commands and hands deep links and shared files to the right room.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { call, callIf, on } from "../bridge/host";
import { windowHost, type Link, type SharedFile } from "../bridge/windowHost";
import { Avatar, Banner, Icon, IconButton, Spinner } from "../kit/controls";
import { DropdownMenu, type MenuItem } from "../kit/Menu";
import { modalOpen, focusables } from "../kit/Dialog";
import { notify } from "../kit/notices";
import { errorText, isMacPlatform } from "../kit/format";
import { useStore } from "../kit/store";
import { prefsStore, clampWidth, type Theme } from "../prefs/prefs";
import { loadSyncedAppearance, setInfoOpen, setListWidth, setTheme } from "../prefs/apply";
import { mirrorStore, startMirror } from "../prefs/mirror";
import { playSound } from "../prefs/sounds";
import { platformStore, viewportStore } from "../startup/layout";
import { commandForKey } from "./keys";
import {
  applyMessageEvent,
  applyRoomEvent,
  navigationOrder,
  neighbourRoom,
  nextUnreadRoom,
  titleFor,
  unreadTotal,
  validFolder,
  type MessageEvent,
  type RoomView,
} from "./rooms";
import { UIStore } from "../rooms/uiState";
import { EmptyState } from "../kit/EmptyState";
import { recorder, shouldAutoLock } from "./autoLock";
import { composerAdder, frameScreens, pendingJump, type FrameOps, type RoomListHandle, type RoomViewHandle } from "./screens";
import type { IconName } from "../kit/icons";

export interface FrameStatus {
  username?: string;
  role?: string;
  online?: boolean;
  roomsLoaded?: boolean;
  deviceId?: number;
  serverVersion?: string;
  serverOutdated?: boolean;
}

interface Alert {
  deviceId: number;
  device: string;
  user: string;
  kind: string;
}

type Dialog = "room" | "invite" | "devices" | null;

const themeIcon: Record<Theme, IconName> = { system: "monitor", light: "sun", dark: "moon" };

function themeItems(current: Theme): MenuItem[] {
  return [
    { label: "Как в системе", checked: current === "system", run: () => setTheme("system") },
    { label: "Светлая", checked: current === "light", run: () => setTheme("light") },
    { label: "Тёмная", checked: current === "dark", run: () => setTheme("dark") },
  ];
}

export function Frame({ status }: { status: FrameStatus }) {
  const screens = frameScreens();
  const prefs = useStore(prefsStore);
  const viewport = useStore(viewportStore);
  const platform = useStore(platformStore);
  const mirror = useStore(mirrorStore);
  const share = useStore(windowHost.state).share;
  const mac = isMacPlatform(platform);
  const login = status.username ?? "";
  const admin = status.role === "owner" || status.role === "admin";
  const agent = status.role === "agent";
  const online = !!status.online;

  const [rooms, setRooms] = useState<RoomView[]>([]);
  const [active, setActive] = useState(0);
  const [features, setFeatures] = useState<string[]>([]);
  const [alerts, setAlerts] = useState<Alert[]>([]);
  const [transfers, setTransfers] = useState<Record<string, unknown>>({});
  const [view, setView] = useState<"chat" | "settings">("chat");
  const [pane, setPane] = useState<"list" | "content">("list");
  const [panelKind, setPanelKind] = useState<"info" | "search">("info");
  const [panelTab, setPanelTab] = useState<string | undefined>();
  const [panelFocus, setPanelFocus] = useState<string | undefined>();
  const [overlay, setOverlay] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [members, setMembers] = useState(false);
  const [menu, setMenu] = useState<"nav" | "look" | null>(null);
  const [arrived, setArrived] = useState(false);
  const [folder, setFolder] = useState("all");
  const [dragWidth, setDragWidth] = useState<number | null>(null);

  const roomsRef = useRef(rooms);
  roomsRef.current = rooms;
  const activeRef = useRef(active);
  activeRef.current = active;
  const viewRef = useRef(view);
  viewRef.current = view;
  const lastActivity = useRef(Date.now());
  const saver = useRef<UIStore | null>(null);
  const listHandle = useRef<RoomListHandle>(null);
  const roomHandle = useRef<RoomViewHandle>(null);
  const panelRef = useRef<HTMLElement>(null);
  const navMenuBtn = useRef<HTMLButtonElement>(null);
  const lookMenuBtn = useRef<HTMLButtonElement>(null);
  const mirrorRef = useRef(mirror);
  mirrorRef.current = mirror;

  const wide = viewport.mode === "wide";
  const narrow = viewport.mode === "narrow";
  const listWidth = dragWidth ?? prefs.listWidth;
  const railWidth = wide ? (prefs.density === "compact" ? 64 : 76) : 0;
  const panelFits = !narrow && viewport.width - railWidth - listWidth - 340 >= 480;
  const activeRoom = rooms.find((r) => r.id === active);
  const panelShown = view === "chat" && !!activeRoom && (panelFits ? prefs.infoOpen : overlay);
  const roomsAvailable = !!status.roomsLoaded || rooms.length > 0;

  const openRoom = useCallback((id: number, opts?: { stayInList?: boolean }) => {
    if (id !== activeRef.current) {
      setOverlay(false);
      setPanelKind((k) => (k === "search" ? "info" : k));
    }
    setActive(id);
    setView("chat");
    if (!opts?.stayInList) setPane("content");
    saver.current?.saveUI({ room: id });
  }, []);

  const lock = useCallback(() => {
    call("App", "Lock").catch((e) => notify({ text: errorText(e), kind: "warning" }));
  }, []);

  const closePanel = useCallback(() => {
    const inside = !!panelRef.current?.contains(document.activeElement);
    setOverlay(false);
    setInfoOpen(false);
    if (inside) {
      const label = panelKind === "search" ? "Поиск в комнате" : "О комнате";
      document.querySelector<HTMLElement>(`[aria-label="${label}"]`)?.focus();
    }
  }, [panelKind]);

  const openPanel = useCallback(
    (kind: "info" | "search", tab?: string, focus?: string) => {
      setPanelKind(kind);
      setPanelTab(tab);
      setPanelFocus(focus);
      if (panelFits) setInfoOpen(true);
      else {
        setOverlay(true);
        setTimeout(() => {
          const el = panelRef.current;
          if (el) (focusables(el)[0] ?? el).focus();
        }, 0);
      }
    },
    [panelFits],
  );

  const togglePanel = useCallback(
    (kind: "info" | "search", tab?: string, focus?: string) => {
      if (panelShown && panelKind === kind && tab === undefined) closePanel();
      else openPanel(kind, tab, focus);
    },
    [panelShown, panelKind, closePanel, openPanel],
  );

  const ops: FrameOps = useMemo(
    () => ({
      openRoom,
      openDialog: setDialog,
      openMembers: setMembers,
      openSettings: () => {
        setView("settings");
        setPane("content");
      },
      togglePanel,
      openPanel,
      closePanel,
      lock,
      showList: () => setPane("list"),
    }),
    [openRoom, togglePanel, openPanel, closePanel, lock],
  );

  const chooseFirst = useCallback(
    (list: RoomView[], kept: number) => {
      if (activeRef.current !== 0) return;
      const pick = list.find((r) => r.id === kept) ?? list.find((r) => !r.archived);
      if (pick) openRoom(pick.id, { stayInList: true });
    },
    [openRoom],
  );

  // Start: appearance, window state and rooms, then the link and share hand-over.
  useEffect(() => {
    let alive = true;
    const releases: (() => void)[] = [];
    loadSyncedAppearance();
    releases.push(startMirror());
    (async () => {
      const ui = new UIStore();
      const [kept, list] = await Promise.all([ui.loadUI(), call<RoomView[]>("App", "Rooms")]);
      if (!alive) return;
      saver.current = ui;
      setFolder(kept.folder);
      const rs = Array.isArray(list) ? list : [];
      roomsRef.current = rs;
      setRooms(rs);
      setArrived(true);
      chooseFirst(rs, kept.room);
      releases.push(windowHost.registerLinkHandler(handleLink));
      releases.push(windowHost.registerShareListener());
    })().catch(() => {
      /* the list never counts as arrived; the frame shows no list until mounted again */
    });
    callIf<string[]>("App", "Features", []).then((f) => alive && Array.isArray(f) && setFeatures(f), () => {});
    callIf<Alert[]>("App", "Alerts", []).then((a) => alive && Array.isArray(a) && setAlerts(a), () => {});
    return () => {
      alive = false;
      releases.forEach((r) => r());
      saver.current?.flush();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // The first connect of the session: load the rooms again.
  const loadedBefore = useRef(!!status.roomsLoaded);
  useEffect(() => {
    if (status.roomsLoaded && !loadedBefore.current && arrived) {
      call<RoomView[]>("App", "Rooms").then(
        (list) => {
          if (!Array.isArray(list)) return;
          setRooms(list);
          chooseFirst(list, saver.current?.uiState().room ?? 0);
        },
        () => {},
      );
    }
    if (arrived) loadedBefore.current = !!status.roomsLoaded;
  }, [status.roomsLoaded, arrived, chooseFirst]);

  function handleLink(link: Link): boolean {
    if (link.kind !== "room" && link.kind !== "message") return false;
    const room = roomsRef.current.find((r) => r.id === link.room);
    if (!room) return false;
    if (link.kind === "message" && link.line) {
      if (activeRef.current === room.id && viewRef.current === "chat" && roomHandle.current) roomHandle.current.jumpTo(link.line);
      else {
        pendingJump.room = room.id;
        pendingJump.line = link.line;
      }
    }
    openRoom(room.id);
    return true;
  }

  // Events.
  useEffect(() => {
    const offs = [
      on<RoomView>("room", (v) => {
        if (!v || typeof v !== "object") return;
        const member = (v.members ?? []).some((m) => m.name === login);
        setRooms((rs) => applyRoomEvent(rs, v, login));
        if (!member && activeRef.current === v.id) setActive(0);
      }),
      on<MessageEvent>("message", (ev) => {
        if (!ev || typeof ev !== "object") return;
        setRooms((rs) => applyMessageEvent(rs, ev));
        if (ev.sound) playSound(ev.soundName);
      }),
      on<string>("chime", (name) => playSound(typeof name === "string" ? name : undefined)),
      on<string>("warning", (text) => notify({ text: String(text ?? ""), kind: "warning" })),
      on<Alert[]>("alerts", (a) => setAlerts(Array.isArray(a) ? a : [])),
      on<{ id?: string | number }>("transfer", (t) => {
        if (t && t.id !== undefined) setTransfers((m) => ({ ...m, [String(t.id)]: t }));
      }),
    ];
    return () => offs.forEach((o) => o());
  }, [login]);

  // Title and tray count.
  const total = unreadTotal(rooms);
  useEffect(() => {
    document.title = titleFor(total);
    windowHost.sendUnread(total);
  }, [total]);
  useEffect(() => () => void (document.title = "Velmora"), []);

  // Auto-lock.
  useEffect(() => {
    const mark = () => void (lastActivity.current = Date.now());
    const evs = ["keydown", "mousedown", "mousemove", "wheel"] as const;
    for (const e of evs) window.addEventListener(e, mark, { passive: true, capture: true });
    const t = setInterval(() => {
      if (recorder.active()) lastActivity.current = Date.now();
      const m = mirrorRef.current;
      if (
        shouldAutoLock({
          now: Date.now(),
          lastActivity: lastActivity.current,
          minutes: m.known ? m.autoLockMinutes : 15,
          noLock: m.noLock,
          recording: recorder.active(),
        })
      ) {
        lastActivity.current = Date.now();
        lock();
      }
    }, 30000);
    return () => {
      clearInterval(t);
      for (const e of evs) window.removeEventListener(e, mark, { capture: true });
    };
  }, [lock]);

  // Commands from keys, the host and the shortcut channel.
  const commandRef = useRef<(c: string) => void>(() => {});
  commandRef.current = (c: string) => {
    const order = () => navigationOrder(roomsRef.current, validFolder(saver.current?.uiState().folder ?? folder));
    switch (c) {
      case "goto":
        setView("chat");
        if (narrow) setPane("list");
        setTimeout(() => {
          if (listHandle.current) listHandle.current.focusSearch();
          else {
            const f = document.querySelector<HTMLInputElement>('[data-region="list"] input[type="search"]');
            f?.focus();
            f?.select();
          }
        }, 0);
        break;
      case "new-room":
        setDialog("room");
        break;
      case "invite":
        setDialog("invite");
        break;
      case "settings":
        ops.openSettings();
        break;
      case "lock":
        lock();
        break;
      case "search-room":
        if (activeRef.current) {
          setView("chat");
          openPanel("search");
        }
        break;
      case "info":
        if (activeRef.current && viewRef.current === "chat") togglePanel("info");
        break;
      case "next-room":
      case "prev-room": {
        const id = neighbourRoom(order(), activeRef.current, c === "next-room" ? 1 : -1);
        if (id !== undefined) openRoom(id);
        break;
      }
      case "next-unread": {
        const id = nextUnreadRoom(order(), activeRef.current);
        if (id !== undefined) openRoom(id);
        break;
      }
    }
  };
  useEffect(() => windowHost.addCommandListener((c) => commandRef.current(c)), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || modalOpen()) return;
      if (e.key === "Escape" && overlay && !menu) {
        e.preventDefault();
        closePanel();
        return;
      }
      const c = commandForKey(e, mac);
      if (!c) return;
      e.preventDefault();
      if (c === "region-next" || c === "region-prev") moveRegion(c === "region-next" ? 1 : -1);
      else windowHost.dispatch(c);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [mac, overlay, menu, closePanel]);

  // Shared files into a room.
  const pickShare = async (roomId: number, chosen?: SharedFile[]) => {
    const s = windowHost.state.get().share;
    windowHost.clearShare();
    if (!s) return;
    const add = composerAdder();
    try {
      if (add) await add(roomId, chosen ?? s.files);
    } catch (e) {
      notify({ text: "Файлы не добавлены: " + errorText(e), kind: "warning" });
    }
    openRoom(roomId);
  };

  // Splitter.
  const startDrag = (e: React.PointerEvent) => {
    if (narrow) return;
    e.preventDefault();
    const x0 = e.clientX;
    const w0 = listWidth;
    let w = w0;
    const move = (ev: PointerEvent) => {
      w = clampWidth(w0 + ev.clientX - x0);
      setDragWidth(w);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDragWidth(null);
      setListWidth(w);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const keyResize = (e: React.KeyboardEvent) => {
    let w: number;
    if (e.key === "ArrowLeft" || e.key === "ArrowRight") w = listWidth + (e.key === "ArrowRight" ? 1 : -1) * (e.shiftKey ? 48 : 16);
    else if (e.key === "Home") w = 260;
    else if (e.key === "End") w = 420;
    else if (e.key === "Enter") w = 320;
    else return;
    e.preventDefault();
    setListWidth(clampWidth(w));
  };

  const settingsShortcut = mac ? "⌘," : "Ctrl+,";
  const navItems: MenuItem[] = [
    { label: "Комнаты", icon: "chat", run: () => { setView("chat"); setPane("list"); } },
    { label: "Новая комната", icon: "plus", run: () => setDialog("room") },
    { label: "Пригласить", icon: "user-plus", run: () => setDialog("invite") },
    { label: "Мои устройства", icon: "smartphone", run: () => setDialog("devices") },
    { label: "Настройки", icon: "settings", shortcut: settingsShortcut, run: ops.openSettings },
    { type: "separator" },
    { type: "heading", label: "Тема" },
    ...themeItems(prefs.theme),
    { type: "separator" },
    { label: "Заблокировать", icon: "lock", run: lock },
  ];

  const showList = !narrow || pane === "list";
  const showContent = !narrow || pane === "content";
  const alertedUsers = new Set(alerts.map((a) => a.user));
  const alerted = (r: RoomView) => (r.members ?? []).some((m) => alertedUsers.has(m.name));
  const RoomList = screens.RoomList;
  const RoomViewScreen = screens.RoomView;
  const Panel = panelKind === "search" ? screens.SearchPanel : screens.InfoPanel;
  const Settings = screens.Settings;

  return (
    <div className={`frame layout-${viewport.mode}${panelShown && !panelFits ? " with-overlay" : ""}`} data-view={view}>
      {wide && (
        <nav className="rail" aria-label="Навигация" data-region="rail" tabIndex={-1}>
          <span className="rail-me" title={`${login} · ${online ? "на связи" : "нет связи"}`}>
            <Avatar name={login || "?"} size={40} agent={agent} online={online} />
          </span>
          <IconButton icon="chat" label="Комнаты" size="lg" current={view === "chat"} onClick={() => { setView("chat"); setPane("list"); }} />
          {roomsAvailable && <IconButton icon="plus" label="Новая комната" size="lg" onClick={() => setDialog("room")} />}
          <IconButton icon="user-plus" label="Пригласить" size="lg" onClick={() => setDialog("invite")} />
          <IconButton icon="smartphone" label="Мои устройства" size="lg" onClick={() => setDialog("devices")} />
          <IconButton icon="settings" label="Настройки" shortcut={settingsShortcut} size="lg" current={view === "settings"} onClick={ops.openSettings} />
          <span className="rail-gap" />
          <IconButton ref={lookMenuBtn} icon={themeIcon[prefs.theme]} label="Тема" size="lg" onClick={() => setMenu(menu === "look" ? null : "look")} data-menu="look" />
          <IconButton icon="lock" label="Заблокировать" size="lg" onClick={lock} />
        </nav>
      )}
      <div className="panes" role="group" aria-label="Ширина списка комнат">
        {showList && (
          <section className="list-pane" aria-label="Комнаты" data-region="list" tabIndex={-1} style={narrow ? undefined : { width: listWidth }}>
            <header className="list-head">
              {!wide && (
                <button ref={navMenuBtn} type="button" className="icon-btn ghost md" aria-label="Меню" aria-haspopup="menu" onClick={() => setMenu(menu === "nav" ? null : "nav")}>
                  <Icon name="menu" />
                </button>
              )}
              {!wide && <Avatar name={login || "?"} size={28} agent={agent} online={online} />}
              <div className="list-title">
                <h1>{wide ? "Комнаты" : login}</h1>
                <span className={`state-line${online ? "" : " off"}`}>
                  {online ? "на связи" : "нет связи"}
                  {agent ? " · агент" : ""}
                </span>
              </div>
              {roomsAvailable && <IconButton icon="plus" label="Новая комната" onClick={() => setDialog("room")} />}
              {!wide && <IconButton icon="lock" label="Заблокировать" onClick={lock} />}
            </header>
            {!online && (
              <div className="list-banner">
                <Banner tone="info">Нет связи с сервером. Переподключаемся…</Banner>
              </div>
            )}
            {arrived && !roomsAvailable ? (
              <div className="empty-state">
                <Spinner size={22} label="Загружаем комнаты" />
                <h2>Загружаем комнаты…</h2>
                <p>Список приходит с сервера после подключения. Ваши комнаты и переписка на месте.</p>
              </div>
            ) : arrived ? (
              <div className="mount" data-mount="room-list">
                {RoomList && (
                  <RoomList
                    handle={listHandle}
                    rooms={rooms}
                    active={active}
                    login={login}
                    admin={admin}
                    alerted={alerted}
                    folder={folder}
                    scroll={saver.current?.uiState().scroll ?? 0}
                    onScrollSave={(top) => saver.current?.saveUI({ scroll: top })}
                    onFolder={(f) => {
                      const v = validFolder(f);
                      setFolder(v);
                      saver.current?.saveUI({ folder: v });
                    }}
                    ops={ops}
                  />
                )}
              </div>
            ) : null}
          </section>
        )}
        {!narrow && (
          <div
            className="splitter"
            role="separator"
            aria-orientation="vertical"
            aria-label="Ширина списка комнат"
            aria-valuemin={260}
            aria-valuemax={420}
            aria-valuenow={listWidth}
            tabIndex={0}
            onPointerDown={startDrag}
            onKeyDown={keyResize}
            onDoubleClick={() => setListWidth(320)}
          />
        )}
        {showContent && (
          <main className="content" data-region="content" tabIndex={-1} data-active-room={active || undefined}>
            {view === "settings" ? (
              <div className="mount" data-mount="settings">{Settings && <Settings ops={ops} rooms={rooms} status={status} />}</div>
            ) : activeRoom ? (
              <div className="mount chat-surface" data-mount="room-view" data-room={activeRoom.id}>
                {RoomViewScreen && (
                  <RoomViewScreen
                    key={activeRoom.id}
                    handle={roomHandle}
                    room={activeRoom}
                    rooms={rooms}
                    login={login}
                    features={features}
                    alerts={alerts}
                    transfers={transfers}
                    online={online}
                    ops={ops}
                  />
                )}
              </div>
            ) : (
              <div className="empty-state content-empty chat-surface">
                <EmptyState title="Выберите комнату" text="Список комнат слева. F6 переключает области окна." />
              </div>
            )}
          </main>
        )}
        {panelShown && activeRoom && (
          <aside
            ref={panelRef}
            className={`side-panel${panelFits ? "" : " overlay"}`}
            aria-label={panelKind === "search" ? "Поиск в комнате" : "О комнате"}
            data-region="panel"
            tabIndex={-1}
          >
            <div className="mount" data-mount={panelKind === "search" ? "search-panel" : "info-panel"}>
              {Panel && (
                <Panel
                  room={activeRoom}
                  tab={panelTab}
                  focus={panelFocus}
                  onClose={closePanel}
                  ops={ops}
                  login={login}
                  admin={admin}
                  agent={agent}
                  alerts={alerts.filter((a) => (activeRoom.members ?? []).some((m) => m.name === a.user))}
                />
              )}
            </div>
          </aside>
        )}
      </div>
      {menu === "nav" && <DropdownMenu label="Меню" items={navItems} anchor={navMenuBtn} onClose={() => setMenu(null)} />}
      {menu === "look" && <DropdownMenu label="Тема" items={themeItems(prefs.theme)} anchor={lookMenuBtn} onClose={() => setMenu(null)} />}
      {features.includes("calls") && !agent && screens.CallLayer && <screens.CallLayer ops={ops} rooms={rooms} alerts={alerts} login={login} />}
      {dialog === "room" && screens.NewRoomDialog && (
        <screens.NewRoomDialog
          onClose={() => setDialog(null)}
          onCreated={(r) => {
            setRooms((rs) => applyRoomEvent(rs, r, login));
            setDialog(null);
            openRoom(r.id);
          }}
        />
      )}
      {dialog === "invite" && screens.InviteDialog && <screens.InviteDialog onClose={() => setDialog(null)} />}
      {dialog === "devices" && screens.DevicesDialog && <screens.DevicesDialog deviceId={status.deviceId ?? 0} onClose={() => setDialog(null)} />}
      {members && activeRoom && screens.MembersDialog && (
        <screens.MembersDialog
          room={activeRoom}
          alerts={alerts.filter((a) => (activeRoom.members ?? []).some((m) => m.name === a.user))}
          login={login}
          onWarn={(text) => notify({ text, kind: "warning" })}
          onClose={() => setMembers(false)}
        />
      )}
      {screens.MediaViewer && <screens.MediaViewer />}
      {share && screens.SharePicker && (
        <screens.SharePicker share={share} rooms={rooms} onPick={(id, files) => void pickShare(id, files)} onClose={() => windowHost.clearShare()} />
      )}
    </div>
  );
}

/** F6: the next or previous region of the window, cycling. */
function moveRegion(step: 1 | -1): void {
  const regions = [...document.querySelectorAll<HTMLElement>("[data-region]")];
  if (regions.length === 0) return;
  // Regions may nest (the history inside the room view): the innermost one holding the focus counts.
  const cur = regions.findLastIndex((r) => r.contains(document.activeElement));
  const next = regions[(cur + step + regions.length) % regions.length] ?? regions[0];
  // What a nested region holds is reached through that region.
  const own = (el: HTMLElement) => el.closest("[data-region]") === next;
  const pick = (sel: string) => [...next.querySelectorAll<HTMLElement>(sel)].find(own);
  const target =
    pick("[data-region-entry]") ??
    pick('[aria-current="page"], [aria-current="true"], [aria-selected="true"]') ??
    pick("input:not([disabled]), textarea:not([disabled])") ??
    focusables(next).find(own) ??
    next;
  target.focus();
}

