// The room's files being prepared for sending by link, each with its progress and a cancel button.
import { call } from "../bridge/host";
import { IconButton } from "../kit/controls";
import { useStore } from "../kit/store";
import { links } from "./store";
import { prepLine } from "./texts";

export function PrepLines({ room }: { room: number }) {
  const st = useStore(links().state);
  const mine = Object.values(st.prep).filter((p) => p.room === room);
  if (mine.length === 0) return null;
  return (
    <div className="link-preps" aria-live="polite">
      {mine.map((p) => (
        <div key={p.key} className="link-prep">
          <span>{prepLine(p)}</span>
          <IconButton
            icon="close"
            size="sm"
            label="Отменить подготовку"
            onClick={() => void call("App", "CancelLinkPrepare", p.key).catch(() => {})}
          />
        </div>
      ))}
    </div>
  );
}
