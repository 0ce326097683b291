// The settings screen in the frame's content area: a vertical tab list of the visible sections
// and the chosen section beside it, with the screen's banners and the "Сохранено" status.
import { useEffect, useMemo, useRef, useState } from "react";
import { has } from "../bridge/host";
import { Banner, Icon, IconButton } from "../kit/controls";
import { useStore } from "../kit/store";
import type { FrameOps } from "../frame/screens";
import type { FrameStatus } from "../frame/Frame";
import type { RoomView } from "../frame/rooms";
import { settingsSectionKey } from "../prefs/prefs";
import { readKey, writeKey } from "../prefs/storage";
import { viewportStore } from "../startup/layout";
import { chosenSection, sectionComponent, tabTarget, visibleSections } from "./sections";
import { settingsOffered, settingsScreen } from "./store";

export interface SettingsScreenProps {
  ops: FrameOps;
  rooms?: RoomView[];
  status?: FrameStatus;
}

export const offlineText = "Нет связи с сервером: общие для ваших устройств настройки показаны по последним известным значениям.";

export function SettingsScreen({ ops, rooms = [], status = {} }: SettingsScreenProps) {
  const st = useStore(settingsScreen.store);
  const narrow = useStore(viewportStore).mode === "narrow";
  const role = status.role ?? "";
  const visible = useMemo(() => visibleSections({ role, offers: (m) => has("App", m) }), [role]);
  const [current, setCurrent] = useState(() => chosenSection(readKey(settingsSectionKey), visible));
  const shown = visible.some((s) => s.id === current) ? current : chosenSection(current, visible);
  const tabs = useRef<(HTMLButtonElement | null)[]>([]);

  useEffect(() => {
    void settingsScreen.load();
    return settingsScreen.follow();
  }, []);

  const choose = (id: string, focus = false) => {
    setCurrent(id);
    writeKey(settingsSectionKey, id);
    if (focus) {
      const i = visible.findIndex((s) => s.id === id);
      tabs.current[i]?.focus();
    }
  };

  const onKey = (e: React.KeyboardEvent, index: number) => {
    const to = tabTarget(e.key, index, visible.length);
    if (to === undefined) return;
    e.preventDefault();
    choose(visible[to].id, true);
  };

  const info = visible.find((s) => s.id === shown);
  const Section = sectionComponent(shown);
  const loading = settingsOffered() && !st.s && shown !== "about";

  return (
    <div className="settings">
      <header className="settings-head">
        {narrow && <IconButton icon="back" label="Назад" onClick={ops.showList} />}
        <h1>Настройки</h1>
        <span className="settings-saved" role="status" aria-live="polite">
          {st.saved && (
            <>
              <Icon name="check" size={16} />
              Сохранено
            </>
          )}
        </span>
      </header>
      <div className="settings-main">
        <div className="settings-tabs" role="tablist" aria-label="Разделы настроек" aria-orientation="vertical">
          {visible.map((s, i) => (
            <button
              key={s.id}
              ref={(el) => void (tabs.current[i] = el)}
              type="button"
              role="tab"
              id={`settings-tab-${s.id}`}
              aria-selected={s.id === shown}
              aria-controls="settings-panel"
              tabIndex={s.id === shown ? 0 : -1}
              className="settings-tab"
              onClick={() => choose(s.id)}
              onKeyDown={(e) => onKey(e, i)}
            >
              <Icon name={s.icon} />
              <span>{s.label}</span>
            </button>
          ))}
        </div>
        <div className="settings-body" role="tabpanel" id="settings-panel" aria-labelledby={`settings-tab-${shown}`} data-section={shown}>
          {st.error && <Banner tone="danger">{st.error}</Banner>}
          {st.s && st.s.synced === false && <Banner tone="info">{offlineText}</Banner>}
          <h2 className="settings-title">{info?.label}</h2>
          {loading && <p className="muted">Загрузка…</p>}
          {Section && (
            <Section key={shown} rooms={rooms} status={status} openDevices={() => ops.openDialog("devices")} goTo={(id) => choose(id)} />
          )}
        </div>
      </div>
    </div>
  );
}
