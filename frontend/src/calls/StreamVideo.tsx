// A video element showing a stream; the stream is set as its source object whenever it changes.
import { useEffect, useRef } from "react";

export function StreamVideo({ stream, muted = true, rev = 0, className, label }: { stream: MediaStream | null; muted?: boolean; rev?: number; className?: string; label?: string }) {
  const ref = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (el && el.srcObject !== stream) el.srcObject = stream;
  }, [stream, rev]);
  return <video ref={ref} className={className} autoPlay playsInline muted={muted} aria-label={label} />;
}
