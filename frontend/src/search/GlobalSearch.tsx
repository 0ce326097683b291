// The messages, files and links that the room list's search finds in every room: three requests
// 250 ms after the last change of the query, grouped, marked and shortened; a hit jumps to its line.
import { useEffect, useMemo, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { Icon } from "../kit/controls";
import { dayLabel } from "../kit/format";
import type { IconName } from "../kit/icons";
import { requestJump } from "../conversation/data";
import type { LineView, Room } from "../conversation/types";
import { Marked } from "./Marked";
import { hitAddress, searchText } from "./lineText";
import { buildPercent, cleanAnswer, SearchRunner, type SearchAnswer, type SearchHit } from "./requests";
import { queryWords, shorten } from "./words";

/** Whether the room list's query searches messages too: two characters, not a room or person query. */
export function searchesMessages(query: string): boolean {
  const t = query.trim();
  return [...t].length >= 2 && !t.startsWith("#") && !t.startsWith("@");
}

type Group = "messages" | "files" | "links";
const groups: [Group, string, string][] = [
  ["messages", "Сообщения", ""],
  ["files", "Файлы", "attachment"],
  ["links", "Ссылки", "link"],
];

interface Found {
  answers: Record<Group, SearchAnswer>;
}

export function countLabel(n: number): string {
  return n >= 100 ? "100+" : String(n);
}

export function GlobalSearch({ query, rooms, onOpen }: { query: string; rooms: Room[]; onOpen: (room: number) => void }) {
  const [found, setFound] = useState<Found | null>(null);
  const [error, setError] = useState("");
  const [open, setOpen] = useState<Record<Group, boolean>>({ messages: false, files: false, links: false });
  const queryRef = useRef(query);
  queryRef.current = query;

  const runner = useMemo(
    () =>
      new SearchRunner<Found>(
        () => {
          const text = queryRef.current.trim();
          if (!searchesMessages(text) || !has("App", "SearchMessages")) return null;
          const ask = (kind: string) =>
            call("App", "SearchMessages", { room: 0, text, from: "", since: 0, until: 0, kind, limit: 100 }).then(cleanAnswer);
          return Promise.all(groups.map(([, , kind]) => ask(kind))).then(([messages, files, links]) => ({
            value: { answers: { messages, files, links } },
            building: [messages, files, links].some((a) => a.index.building),
          }));
        },
        (r) => {
          if (r.error !== undefined) setError(r.error);
          else {
            setError("");
            setFound(r.value!);
          }
        },
      ),
    [],
  );

  useEffect(() => {
    runner.schedule(250);
  }, [query, runner]);
  useEffect(() => () => runner.stop(), [runner]);

  const words = queryWords(query);
  const byId = new Map(rooms.map((r) => [r.id, r]));
  const all = found ? groups.map(([g]) => found.answers[g]) : [];
  const building = all.find((a) => a.index.building);
  const cut = all.some((a) => a.cut);
  const empty = found !== null && all.every((a) => a.hits.length === 0);

  const open1 = (h: SearchHit) => {
    requestJump(h.room, h.line.id);
    onOpen(h.room);
  };

  return (
    <section className="global-search" aria-label="Найдено в сообщениях">
      {building && (
        <p className="search-note">{"Индекс ещё строится (" + buildPercent(building.index) + "%): более старые сообщения пока могут не находиться."}</p>
      )}
      {cut && (
        <p className="search-note">
          Слова короче трёх букв ищутся медленным перебором, просмотрены не все сообщения. Добавьте слово подлиннее или фильтр.
        </p>
      )}
      {error && <p className="search-error" role="alert">{error}</p>}
      {!found && !error && <p className="search-note">Ищем в сообщениях…</p>}
      {empty && <p className="list-empty">В сообщениях на этом устройстве ничего не найдено.</p>}
      {found &&
        groups.map(([g, title]) => {
          const hits = found.answers[g].hits;
          if (hits.length === 0) return null;
          const shown = open[g] ? hits : hits.slice(0, 5);
          return (
            <div key={g} className="search-group" role="group" aria-label={title}>
              <h3 className="list-heading">
                {title} <span className="tab-count">{countLabel(hits.length)}</span>
              </h3>
              {shown.map((h) => (
                <HitRow key={h.room + ":" + h.line.id} group={g} hit={h} room={byId.get(h.room)} words={words} onOpen={() => open1(h)} />
              ))}
              {hits.length > 5 && (
                <button type="button" className="btn sm ghost" onClick={() => setOpen((o) => ({ ...o, [g]: !o[g] }))}>
                  {open[g] ? "Свернуть" : "Показать все"}
                </button>
              )}
            </div>
          );
        })}
    </section>
  );
}

function iconOf(group: Group, line: LineView): IconName {
  if (group === "files") return "file";
  if (group === "links") return "link";
  return line.file?.voice ? "mic" : "chat";
}

function HitRow({ group, hit, room, words, onOpen }: { group: Group; hit: SearchHit; room?: Room; words: string[]; onOpen: () => void }) {
  const l = hit.line;
  let body: string;
  if (group === "files") body = l.file?.name ?? (l.link ? String(l.link.name ?? "") : searchText(l));
  else if (group === "links") body = shorten(hitAddress(l.text ?? "", words), words, 80);
  else body = shorten(searchText(l), words, 80);
  return (
    <button type="button" className="search-hit" data-hit={hit.room + ":" + l.id} onClick={onOpen}>
      <span className="hit-icon"><Icon name={iconOf(group, l)} size={16} /></span>
      <span className="hit-main">
        <span className="hit-head">
          <span className={l.agent ? "hit-author agent" : "hit-author"}>{l.from}</span>
          <span className="hit-room">{room ? "# " + room.name : "комната " + hit.room}</span>
          <span className="hit-day">{dayLabel(l.t)}</span>
        </span>
        <span className="hit-text"><Marked text={body} words={words} /></span>
      </span>
    </button>
  );
}
