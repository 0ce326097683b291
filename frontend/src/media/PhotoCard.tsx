// A photo or video of a message as a card: the thumbnail in a box sized from the picture, a play
// sign on videos, a badge with the fetch progress, the duration or the size, and a stop button
// while fetching. A click opens the viewer at this line.
import { Icon } from "../kit/controls";
import { sizeText } from "../kit/format";
import type { FileView } from "../conversation/types";
import { cardSize, durationText } from "./measure";
import { media, type LineMedia } from "./store";
import { useLineMedia } from "./useLineMedia";

export function percentOf(m: LineMedia): number | undefined {
  const p = m.progress;
  if (!p || p.state !== "active") return undefined;
  return p.total > 0 ? Math.floor((p.done * 100) / p.total) : 0;
}

/** The card's spoken label. */
export function cardLabel(file: FileView, m: LineMedia): string {
  const video = file.kind === "video";
  let s = `${video ? "Видео" : "Фото"} «${file.name}», ${sizeText(file.size)}`;
  if (video && file.duration) s += ", " + durationText(file.duration);
  if (!m.cached) {
    const pct = percentOf(m);
    s += pct !== undefined ? `, загружается ${pct}%` : ", не загружено";
  }
  return s;
}

function badgeText(file: FileView, m: LineMedia): string {
  const pct = percentOf(m);
  if (pct !== undefined) return pct + "%";
  if (file.kind === "video" && file.duration) return durationText(file.duration) + (m.cached ? "" : " · " + sizeText(file.size));
  return m.cached ? "" : sizeText(file.size);
}

export function PhotoCard({ room, line, file, caption }: { room: number; line: number; file: FileView; caption: string }) {
  const m = useLineMedia({ id: line, fileId: file.id, cached: file.cached });
  const store = media();
  const video = file.kind === "video";
  const box = cardSize(file.width, file.height, video);
  const badge = badgeText(file, m);
  const fetching = percentOf(m) !== undefined;
  return (
    <div className="media-card" style={{ width: box.width, height: box.height }} data-media-card={line}>
      <button
        type="button"
        className="media-open"
        aria-label={cardLabel(file, m)}
        title={caption.trim() !== "" ? caption : file.name}
        onClick={(e) => {
          e.stopPropagation();
          store.openViewer(room, line);
        }}
      >
        {m.thumb ? (
          <img src={m.thumb} alt="" draggable={false} />
        ) : (
          <span className="media-placeholder"><Icon name={video ? "video" : "image"} size={28} /></span>
        )}
        {video && <span className="media-play" aria-hidden="true"><Icon name="play" size={22} /></span>}
        {badge && <span className="media-badge" aria-hidden="true">{badge}</span>}
      </button>
      {fetching && (
        <button
          type="button"
          className="media-stop"
          aria-label="Остановить загрузку"
          title="Остановить загрузку"
          onClick={(e) => {
            e.stopPropagation();
            store.cancel(line).catch(() => {});
          }}
        >
          <Icon name="stop" size={14} />
        </button>
      )}
    </div>
  );
}
