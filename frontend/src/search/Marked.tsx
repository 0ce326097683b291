// A displayed text with the query's words marked: plain and marked runs as elements over text.
import { markRuns } from "./words";

export function Marked({ text, words }: { text: string; words: string[] }) {
  return (
    <>
      {markRuns(text, words).map((r, i) => (r.hit ? <mark key={i}>{r.text}</mark> : <span key={i}>{r.text}</span>))}
    </>
  );
}
