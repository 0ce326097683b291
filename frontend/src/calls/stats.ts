// Plain readings of a connection's statistics report: the entries by type, the selected candidate
// pair and its candidates, and the path kind a pair runs over.

export type Stat = Record<string, unknown> & { id: string; type: string };
export type StatList = Stat[];

/** The report's entries as plain records (a report is a map-like of id to entry). */
export function statList(report: { forEach(cb: (v: unknown) => void): void }): StatList {
  const out: StatList = [];
  report.forEach((v) => out.push({ ...(v as Stat) }));
  return out;
}

export const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
export const str = (v: unknown): string | undefined => (typeof v === "string" && v !== "" ? v : undefined);

export function ofType(list: StatList, type: string, kind?: string): Stat[] {
  return list.filter((s) => s.type === type && (kind === undefined || (s.kind ?? s.mediaType) === kind));
}

export function byId(list: StatList, id: unknown): Stat | undefined {
  return typeof id === "string" ? list.find((s) => s.id === id) : undefined;
}

/** The pair the transport selected, else one marked selected, else a nominated succeeded one. */
export function selectedPair(list: StatList): Stat | undefined {
  for (const t of ofType(list, "transport")) {
    const p = byId(list, t.selectedCandidatePairId);
    if (p) return p;
  }
  const pairs = ofType(list, "candidate-pair");
  return pairs.find((p) => p.selected === true) ?? pairs.find((p) => p.nominated === true && p.state === "succeeded");
}

/** "direct", the relay protocol of a relayed local candidate, or "relay". */
export function pathKind(list: StatList, pair: Stat): string {
  const local = byId(list, pair.localCandidateId);
  const remote = byId(list, pair.remoteCandidateId);
  if (local?.candidateType === "relay") {
    const p = str(local.relayProtocol);
    return p === "udp" || p === "tcp" || p === "tls" ? p : "relay";
  }
  if (remote?.candidateType === "relay") return "relay";
  return "direct";
}

export interface PathInfo {
  relay: boolean;
  via: string;
  /** "direct", the relay protocol, or "relay"; empty without a selected pair. */
  key: string;
  rtt?: number;
  bw?: number;
  server?: string;
}

/** The host of a STUN or TURN address ("turn:host:port?transport=udp" gives "host"). */
export function serverHost(url: unknown): string | undefined {
  const u = str(url);
  if (!u) return undefined;
  const rest = u.replace(/^[a-z]+:/i, "").split("?")[0];
  const m = /^\[([^\]]+)\]/.exec(rest);
  return m ? m[1] : rest.split(":")[0] || undefined;
}

export function pathInfo(list: StatList): PathInfo {
  const pair = selectedPair(list);
  if (!pair) return { relay: false, via: "", key: "" };
  const local = byId(list, pair.localCandidateId);
  const remote = byId(list, pair.remoteCandidateId);
  const relay = local?.candidateType === "relay" || remote?.candidateType === "relay";
  const via = local?.candidateType === "relay" ? (str(local.relayProtocol) ?? "") : "";
  return {
    relay,
    via,
    key: pathKind(list, pair),
    rtt: num(pair.currentRoundTripTime),
    bw: num(pair.availableOutgoingBitrate),
    server: serverHost(local?.url),
  };
}
