// The page's root: it chooses between the access screen and the frame by the account status,
// reports focus and time zone, and mounts the page-wide notices and dialogs.
import { useCallback, useEffect, useRef, useState } from "react";
import { call, has, on } from "./bridge/host";
import { WindowHostDialogs } from "./bridge/WindowHostDialogs";
import { AccessScreen } from "./access/AccessScreen";
import { Frame, type FrameStatus } from "./frame/Frame";
import { ConfirmDialogs } from "./kit/ConfirmDialogs";
import { NoticeArea } from "./kit/NoticeArea";
import { TooltipLayer } from "./kit/Tooltip";
import { Spinner } from "./kit/controls";
import { notify } from "./kit/notices";
import { dailyCheck } from "./updates/store";
import { links } from "./filelinks/store";

export interface Status extends FrameStatus {
  hasAccount?: boolean;
  unlocked?: boolean;
  noLock?: boolean;
  server?: string;
}

function reportTimeZone(): void {
  let zone = "";
  try {
    zone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch {
    zone = "";
  }
  if (zone && has("App", "SetDeviceTimeZone")) call("App", "SetDeviceTimeZone", zone).catch(() => {});
}

/** The once-a-day update check at each unlock; nothing happens without a bound `Updates`. */
function startUpdateCheck(): void {
  void dailyCheck().catch(() => {});
}

export function Root() {
  const [status, setStatus] = useState<Status | null>(null);
  const [lockCount, setLockCount] = useState(0);
  const wasUnlocked = useRef(false);
  const statusRef = useRef(status);
  statusRef.current = status;

  const ask = useCallback(() => {
    call<Status>("App", "Status").then(
      (s) => s && typeof s === "object" && setStatus(s),
      () => {
        /* the busy area stays */
      },
    );
  }, []);

  useEffect(() => {
    links().start();
    ask();
    const offs = [
      on<Status>("status", (s) => s && typeof s === "object" && setStatus(s)),
      on<string>("wiped", (text) => notify({ text: String(text ?? ""), kind: "error", timeout: 0 })),
    ];
    return () => offs.forEach((o) => o());
  }, [ask]);

  const unlocked = !!status?.unlocked;
  useEffect(() => {
    if (unlocked && !wasUnlocked.current) {
      startUpdateCheck();
      reportTimeZone();
    }
    if (!unlocked && wasUnlocked.current) setLockCount((n) => n + 1);
    wasUnlocked.current = unlocked;
  }, [unlocked]);

  useEffect(() => {
    const report = () => {
      const focused = document.hasFocus();
      if (has("App", "SetFocused")) call("App", "SetFocused", focused).catch(() => {});
      if (focused && statusRef.current?.unlocked) reportTimeZone();
    };
    window.addEventListener("focus", report);
    window.addEventListener("blur", report);
    // A window that opens without the focus must say so: the back end counts it as present until told.
    if (has("App", "SetFocused")) call("App", "SetFocused", document.hasFocus()).catch(() => {});
    return () => {
      window.removeEventListener("focus", report);
      window.removeEventListener("blur", report);
    };
  }, []);

  let screen;
  if (!status) {
    screen = (
      <div className="busy-area" aria-busy="true">
        <Spinner size={24} />
      </div>
    );
  } else if (status.unlocked) {
    screen = <Frame key={`frame-${lockCount}`} status={status} />;
  } else {
    screen = <AccessScreen key={`access-${lockCount}-${status.hasAccount ? 1 : 0}`} hasAccount={!!status.hasAccount} noLock={!!status.noLock} onSuccess={ask} />;
  }

  return (
    <>
      {screen}
      <NoticeArea />
      <ConfirmDialogs />
      <WindowHostDialogs />
      <TooltipLayer />
    </>
  );
}
