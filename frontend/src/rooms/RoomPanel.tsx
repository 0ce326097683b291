// The room's side panel: "О комнате" and, when the back end gives thumbnails, the three shared
// tabs; the header names the tab and closes the panel; arrows, Home and End move along the tabs.
import { useEffect, useRef, useState } from "react";
import { has } from "../bridge/host";
import { IconButton } from "../kit/controls";
import type { PanelProps } from "../frame/screens";
import { requestJump } from "../conversation/data";
import { RoomInfo } from "./RoomInfo";
import { SharedTabView } from "./SharedTab";
import type { SharedTab } from "./shared";
import type { PanelRoom } from "./types";
import { useRunner } from "./useRunner";

const ALL_TABS: { id: string; label: string }[] = [
  { id: "info", label: "О комнате" },
  { id: "media", label: "Медиа" },
  { id: "files", label: "Файлы" },
  { id: "links", label: "Ссылки" },
];

export function panelTabs(thumbs: boolean) {
  return thumbs ? ALL_TABS : ALL_TABS.slice(0, 1);
}

export function RoomPanel(props: PanelProps) {
  const room = props.room as PanelRoom;
  const tabs = panelTabs(has("App", "Thumb"));
  const [tab, setTab] = useState(props.tab ?? "info");
  useEffect(() => setTab(props.tab ?? "info"), [props.tab]);
  const current = tabs.some((t) => t.id === tab) ? tab : "info";
  const { busy, run } = useRunner();
  const strip = useRef<HTMLDivElement>(null);

  const select = (id: string, focus = false) => {
    setTab(id);
    if (focus) setTimeout(() => strip.current?.querySelector<HTMLElement>(`[data-tab-id="${id}"]`)?.focus(), 0);
  };
  const onStripKey = (e: React.KeyboardEvent) => {
    const i = tabs.findIndex((t) => t.id === current);
    let next = -1;
    if (e.key === "ArrowRight") next = (i + 1) % tabs.length;
    else if (e.key === "ArrowLeft") next = (i - 1 + tabs.length) % tabs.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = tabs.length - 1;
    else return;
    e.preventDefault();
    select(tabs[next].id, true);
  };
  const label = tabs.find((t) => t.id === current)?.label ?? "О комнате";

  return (
    <div
      className="room-panel"
      onKeyDown={(e) => {
        if (e.key === "Escape" && !e.defaultPrevented) {
          e.preventDefault();
          props.onClose();
        }
      }}
    >
      <header className="panel-head">
        <h2>{label}</h2>
        <IconButton icon="close" label="Закрыть панель" shortcut="Esc" onClick={props.onClose} />
      </header>
      {tabs.length > 1 && (
        <div ref={strip} className="panel-tabs" role="tablist" aria-label="Разделы панели" onKeyDown={onStripKey}>
          {tabs.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              data-tab-id={t.id}
              aria-selected={t.id === current}
              tabIndex={t.id === current ? 0 : -1}
              className="panel-tab"
              onClick={() => select(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
      <div className="panel-body" role={tabs.length > 1 ? "tabpanel" : undefined} aria-label={label}>
        {current === "info" ? (
          <RoomInfo
            room={room}
            login={props.login ?? ""}
            admin={!!props.admin}
            agent={!!props.agent}
            alerts={props.alerts ?? []}
            busy={busy}
            run={run}
            focus={props.focus}
            onMembers={() => props.ops.openMembers(true)}
            onShared={tabs.length > 1 ? () => select("media") : undefined}
          />
        ) : (
          <SharedTabView key={current} room={room.id} tab={current as SharedTab} onJump={(line) => requestJump(room.id, line)} />
        )}
      </div>
    </div>
  );
}
