// The search of one room in its side panel: the query with author, period and kind filters, the
// newest 200 hits with their words marked, moved through with Up and Down; a hit opens its line.
import { useEffect, useMemo, useRef, useState } from "react";
import { call, has } from "../bridge/host";
import { IconButton } from "../kit/controls";
import { dayLabel, timeOfDay } from "../kit/format";
import { requestJump } from "../conversation/data";
import type { Member } from "../conversation/types";
import type { PanelProps } from "../frame/screens";
import { Marked } from "./Marked";
import { searchText } from "./lineText";
import { filtersSet, kinds, noFilters, periodBounds, periods, type Filters, type Period } from "./period";
import { buildPercent, cleanAnswer, SearchRunner, type SearchAnswer } from "./requests";
import { queryWords, shorten } from "./words";

const LIMIT = 200;

/** The result line above the hits. */
export function resultLine(n: number): string {
  if (n === 0) return "Ничего не найдено";
  if (n === LIMIT) return "Показаны последние 200 совпадений, уточните запрос";
  return "Найдено: " + n;
}

const collator = new Intl.Collator("ru");

export function SearchPanel({ room, onClose }: PanelProps) {
  const [text, setText] = useState("");
  const [filters, setFilters] = useState<Filters>(noFilters);
  const [showFilters, setShowFilters] = useState(false);
  const [answer, setAnswer] = useState<SearchAnswer | null>(null);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [hl, setHl] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const now = useRef(Date.now());
  const input = useRef({ text, filters, room: room.id });
  input.current = { text, filters, room: room.id };

  useEffect(() => field.current?.focus(), []);

  const runner = useMemo(
    () =>
      new SearchRunner<SearchAnswer>(
        () => {
          const { text, filters, room } = input.current;
          const b = periodBounds(filters.period, filters.start, filters.end);
          if ((text.trim() === "" && !filtersSet(filters)) || !has("App", "SearchMessages")) {
            setAnswer(null);
            setRunning(false);
            setError("");
            return null;
          }
          setRunning(true);
          const req = { room, text: text.trim(), from: filters.from, since: b.since, until: b.until, kind: filters.kind, limit: LIMIT };
          return call("App", "SearchMessages", req).then((raw) => {
            const a = cleanAnswer(raw);
            return { value: a, building: a.index.building };
          });
        },
        (r) => {
          setRunning(false);
          if (r.error !== undefined) setError(r.error);
          else {
            setError("");
            setAnswer(r.value!);
            setHl(0);
          }
        },
      ),
    [],
  );
  useEffect(() => () => runner.stop(), [runner]);
  useEffect(() => runner.schedule(200), [text, runner]);
  const firstFilters = useRef(true);
  useEffect(() => {
    if (firstFilters.current) {
      firstFilters.current = false;
      return;
    }
    runner.schedule(0);
  }, [filters, runner]);

  const members = useMemo(
    () => [...((room.members ?? []) as Member[])].sort((a, b) => collator.compare(a.name, b.name)),
    [room.members],
  );
  const set = filtersSet(filters, now.current);
  const words = queryWords(text);
  const hits = answer?.hits ?? [];
  const retention = Number((room as { retentionSecs?: number }).retentionSecs ?? 0) > 0;

  const openHit = (i: number) => {
    const h = hits[i];
    if (h) requestJump(room.id, h.line.id);
  };

  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>(`[data-hit-index="${hl}"]`)?.scrollIntoView({ block: "nearest" });
  }, [hl]);

  const change = (f: Partial<Filters>) => setFilters((x) => ({ ...x, ...f }));
  const label = "Поиск в # " + room.name;

  return (
    <div className="search-panel">
      <div className="search-row">
        <input
          ref={field}
          type="search"
          placeholder={label}
          aria-label={label}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              if (hits.length === 0) return;
              const step = e.key === "ArrowDown" ? 1 : -1;
              setHl((h) => (h + step + hits.length) % hits.length);
            } else if (e.key === "Enter") {
              e.preventDefault();
              openHit(hl);
            } else if (e.key === "Escape") {
              e.preventDefault();
              e.stopPropagation();
              onClose();
            }
          }}
        />
        <IconButton icon="filter" label={showFilters ? "Скрыть фильтры" : "Фильтры"} pressed={showFilters || set} onClick={() => setShowFilters((v) => !v)} />
        <IconButton icon="close" label="Закрыть поиск" shortcut="Esc" onClick={onClose} />
      </div>
      {showFilters && (
        <fieldset className="search-filters">
          <legend>Фильтры поиска</legend>
          <label>
            Автор
            <select value={filters.from} onChange={(e) => change({ from: e.target.value })}>
              <option value="">Все участники</option>
              {members.map((m) => (
                <option key={m.name} value={m.name}>{m.name + (m.agent ? " (агент)" : "")}</option>
              ))}
            </select>
          </label>
          <label>
            Период
            <select value={filters.period} onChange={(e) => change({ period: e.target.value as Period })}>
              {periods.map(([v, t]) => (
                <option key={v} value={v}>{t}</option>
              ))}
            </select>
          </label>
          {filters.period === "custom" && (
            <div className="search-dates">
              <label>
                С
                <input type="date" value={filters.start} onChange={(e) => change({ start: e.target.value })} />
              </label>
              <label>
                По
                <input type="date" value={filters.end} onChange={(e) => change({ end: e.target.value })} />
              </label>
            </div>
          )}
          <label>
            Что
            <select value={filters.kind} onChange={(e) => change({ kind: e.target.value })}>
              {kinds.map(([v, t]) => (
                <option key={v} value={v}>{t}</option>
              ))}
            </select>
          </label>
          {set && <button type="button" className="btn sm ghost" onClick={() => setFilters(noFilters)}>Сбросить фильтры</button>}
        </fieldset>
      )}
      <p className="search-note">
        Поиск по всей истории на этом устройстве, сервер запросов не видит.
        {retention && " Сообщения с истёкшим сроком хранения не ищутся."}
      </p>
      <div className="search-status" role="status">
        {running && !answer && !error && <p>Ищем…</p>}
        {answer && <p className="search-count">{resultLine(hits.length)}</p>}
        {answer?.index.building && (
          <p className="search-note">{"Индекс ещё строится (" + buildPercent(answer.index) + "%): более старые сообщения пока могут не находиться."}</p>
        )}
        {answer?.cut && (
          <p className="search-note">
            Слова короче трёх букв ищутся медленным перебором, просмотрены не все сообщения. Добавьте слово подлиннее или фильтр.
          </p>
        )}
        {error && <p className="search-error" role="alert">{error}</p>}
      </div>
      {hits.length > 0 && (
        <div ref={listRef} className="search-hits" role="listbox" aria-label="Найденные сообщения">
          {hits.map((h, i) => (
            <div
              key={h.line.id}
              role="option"
              aria-selected={i === hl}
              data-hit-index={i}
              className={`search-hit${i === hl ? " active" : ""}`}
              onMouseEnter={() => setHl(i)}
              onClick={() => openHit(i)}
            >
              <span className="hit-head">
                <span className={h.line.agent ? "hit-author agent" : "hit-author"}>{h.line.from}</span>
                <span className="hit-day">{dayLabel(h.line.t) + ", " + timeOfDay(h.line.t)}</span>
              </span>
              <span className="hit-text"><Marked text={shorten(searchText(h.line), words, 110)} words={words} /></span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
