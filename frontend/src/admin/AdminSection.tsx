// The administration section: its row of tabs and the chosen tab's panel. Tabs whose screens or
// back-end methods are not in this build stay out of the row.
import { useRef, useState, type ComponentType } from "react";
import { has } from "../bridge/host";
import { frameScreens } from "../frame/screens";
import { AuditTab } from "./AuditTab";
import { InvitesTab } from "./InvitesTab";
import { PanicTab } from "./PanicTab";
import { RoomsTab } from "./RoomsTab";
import { ServerTab } from "./ServerTab";
import { UsersTab } from "./UsersTab";
import { adminTabs, shownTab, tabForKey } from "./tabs";
import type { AdminStatus } from "./types";

type TabScreen = ComponentType<{ status: AdminStatus }>;

/** The tabs built here, each with the methods that must exist for it to show (any of them). */
const builtIn: Record<string, { screen: TabScreen; needs: string[] }> = {
  users: { screen: UsersTab, needs: ["AdminUsers"] },
  invites: { screen: InvitesTab, needs: ["AdminInvites", "CreateInviteFor"] },
  rooms: { screen: RoomsTab, needs: ["AdminRooms"] },
  server: { screen: ServerTab, needs: ["AdminStats", "AdminServerSettings"] },
  audit: { screen: AuditTab, needs: ["AdminAudit"] },
  panic: { screen: PanicTab, needs: ["Panic", "SetPanicPIN"] },
};

/** Screens of the tabs other parts of the page build (transcription, bot, support). */
export type ExtraTabs = Partial<Record<"transcribe" | "bot" | "support", TabScreen>>;

/** The frame's registered extra tabs, unless the caller names its own. */
const registeredTabs = (): ExtraTabs => frameScreens().AdminTabs ?? {};

const offers = (m: string) => has("App", m);

export function AdminSection({ status, extra = registeredTabs() }: { status: AdminStatus; extra?: ExtraTabs }) {
  const screenOf = (id: string): TabScreen | undefined => {
    const b = builtIn[id];
    if (b) return b.needs.some(offers) ? b.screen : undefined;
    return extra[id as keyof ExtraTabs];
  };
  const tabs = adminTabs(status.role ?? "", offers, (id) => !!screenOf(id));
  const [wanted, setWanted] = useState("users");
  const row = useRef<HTMLDivElement>(null);
  const current = shownTab(tabs, wanted);
  const Screen = screenOf(current);

  const choose = (id: string, focus: boolean) => {
    setWanted(id);
    if (focus) setTimeout(() => row.current?.querySelector<HTMLElement>(`#atab-${id}`)?.focus(), 0);
  };

  if (tabs.length === 0) return <p className="muted">Управление сервером в этой сборке недоступно.</p>;

  return (
    <div className="admin-section">
      <div
        ref={row}
        className="admin-tabs"
        role="tablist"
        aria-label="Разделы администрирования"
        onKeyDown={(e) => {
          const next = tabForKey(tabs, current, e.key);
          if (next === undefined) return;
          e.preventDefault();
          choose(next, true);
        }}
      >
        {tabs.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`atab-${t.id}`}
            aria-selected={t.id === current}
            aria-controls="admin-panel"
            tabIndex={t.id === current ? 0 : -1}
            className="admin-tab"
            onClick={() => choose(t.id, false)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div id="admin-panel" className="admin-panel" role="tabpanel" aria-labelledby={`atab-${current}`} tabIndex={0}>
        {Screen && <Screen key={current} status={status} />}
      </div>
    </div>
  );
}
