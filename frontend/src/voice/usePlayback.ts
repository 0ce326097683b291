// One player's audio element: downloading before play, the one-player-at-a-time rule, the speed,
// and for voice messages the kept place with the 2-second step back on resume.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { errorText } from "../kit/format";
import { media, mediaUrl } from "../media/store";
import { startPosition } from "./places";
import { voice } from "./store";

export interface PlaybackOptions {
  line: number;
  cached: boolean;
  /** Milliseconds, from the file's record, until the element knows better. */
  fileDuration: number;
  /** Voice messages keep their place and resume 2 s before it. */
  voiceMessage: boolean;
  speed: number;
  warn?: (text: string) => void;
  onPlayed?: () => void;
  onEnded?: () => void;
}

export function usePlayback(o: PlaybackOptions) {
  const store = media();
  const lineMedia = useSyncExternalStore(
    useCallback((cb: () => void) => store.subscribe(o.line, cb), [store, o.line]),
    () => store.get(o.line),
  );
  const [fetching, setFetching] = useState(false);
  const cached = o.cached || lineMedia.cached;
  const loading = fetching || lineMedia.progress?.state === "active";
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [elementDuration, setElementDuration] = useState(NaN);
  const [error, setError] = useState(false);
  const wish = useRef(false);
  const seeked = useRef(false);
  const opts = useRef(o);
  opts.current = o;

  const duration = Number.isFinite(elementDuration) && elementDuration > 0 ? elementDuration : o.fileDuration / 1000;
  const durationRef = useRef(duration);
  durationRef.current = duration;

  useEffect(() => {
    const done = media().register({ id: o.line, cached: o.cached });
    return () => {
      const a = audio.current;
      if (a && !a.paused && opts.current.voiceMessage) voice.rememberPlace(o.line, a.currentTime, durationRef.current);
      if (a) {
        a.pause();
        voice.release(a);
      }
      done();
    };
  }, [o.line, o.cached, o.voiceMessage]);

  useEffect(() => {
    if (audio.current) audio.current.playbackRate = o.speed;
  }, [o.speed]);

  const start = useCallback(async () => {
    const a = audio.current;
    if (!a) return;
    const place = opts.current.voiceMessage ? voice.state.get().places.get(opts.current.line) : undefined;
    const from = opts.current.voiceMessage
      ? startPosition(a.currentTime, place, durationRef.current, seeked.current)
      : a.currentTime >= durationRef.current - 0.05 ? 0 : a.currentTime;
    seeked.current = false;
    try {
      if (Math.abs(a.currentTime - from) > 0.001) a.currentTime = from;
      a.playbackRate = opts.current.speed;
      voice.claim(a);
      await a.play();
      setError(false);
      opts.current.onPlayed?.();
    } catch (e) {
      if ((e as { name?: string })?.name !== "AbortError") setError(true);
    }
  }, []);

  // The wish to play survives the download: the file starts once it is in the cache.
  useEffect(() => {
    if (cached && wish.current && audio.current) {
      wish.current = false;
      void start();
    }
  }, [cached, start]);

  const play = useCallback(() => {
    if (!cached) {
      wish.current = true;
      setFetching(true);
      media()
        .fetchNow(opts.current.line)
        .catch((e) => {
          wish.current = false;
          opts.current.warn?.("Не скачалось: " + errorText(e));
        })
        .finally(() => setFetching(false));
      return;
    }
    void start();
  }, [cached, start]);

  const pause = useCallback(() => audio.current?.pause(), []);

  const seek = useCallback((seconds: number) => {
    const d = durationRef.current;
    const to = Math.min(Math.max(0, seconds), Number.isFinite(d) && d > 0 ? d : seconds);
    const a = audio.current;
    if (a) a.currentTime = to;
    setPosition(to);
    if (!a || a.paused) {
      seeked.current = true;
      if (opts.current.voiceMessage) voice.rememberPlace(opts.current.line, to, d);
    }
  }, []);

  const element = cached ? (
    {
      ref: audio,
      src: mediaUrl(o.line),
      preload: "metadata",
      onLoadedMetadata: (e: { currentTarget: HTMLAudioElement }) => setElementDuration(e.currentTarget.duration),
      onDurationChange: (e: { currentTarget: HTMLAudioElement }) => setElementDuration(e.currentTarget.duration),
      onTimeUpdate: (e: { currentTarget: HTMLAudioElement }) => setPosition(e.currentTarget.currentTime),
      onPlay: () => setPlaying(true),
      onPause: (e: { currentTarget: HTMLAudioElement }) => {
        setPlaying(false);
        const a = e.currentTarget;
        if (!a.ended && opts.current.voiceMessage) voice.rememberPlace(opts.current.line, a.currentTime, durationRef.current);
      },
      onEnded: (e: { currentTarget: HTMLAudioElement }) => {
        setPlaying(false);
        e.currentTarget.currentTime = 0;
        setPosition(0);
        voice.release(e.currentTarget);
        if (opts.current.voiceMessage) voice.forgetPlace(opts.current.line);
        opts.current.onEnded?.();
      },
      onError: () => setError(true),
    }
  ) : null;

  // Without the program's fetch a file that is not in the cache cannot be played here.
  const playable = cached || media().canFetch();
  return { cached, loading, playable, playing, position, duration, error, play, pause, seek, element };
}
