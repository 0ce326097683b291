// What the journal and the call window learn from the ICE side of the statistics: the connection
// progress of a peer and the summary of its candidates and pairs (address families, never addresses).
import { byId, ofType, pathKind, selectedPair, serverHost, str, type Stat, type StatList } from "./stats";
import type { Progress } from "./types";

const PATH_ORDER = ["direct", "udp", "tcp", "tls", "relay"];

export function progressOf(list: StatList, hasRemote: boolean, connected: boolean): Progress {
  const stage: Progress["stage"] = !hasRemote ? "keys" : !connected ? "path" : "connected";
  const sel = selectedPair(list);
  const pairs = ofType(list, "candidate-pair");
  const ordered = sel ? [sel, ...pairs.filter((p) => p.id !== sel.id)] : pairs;
  const kinds = new Set(ordered.filter((p) => p.state !== "failed").map((p) => pathKind(list, p)));
  const done = ordered.find((p) => p.state === "succeeded");
  return {
    stage,
    trying: PATH_ORDER.filter((k) => kinds.has(k)),
    path: done ? pathKind(list, done) : "",
  };
}

export interface CandidateInfo {
  type?: string;
  proto?: string;
  ip?: 4 | 6;
  via?: string;
  server?: string;
  net?: string;
}

export interface IceSummary {
  local: CandidateInfo[];
  remote: CandidateInfo[];
  pairs: Record<string, number>;
  selected?: string;
  path?: string;
  server?: string;
}

function family(c: Stat): 4 | 6 | undefined {
  const a = str(c.address) ?? str(c.ip);
  if (!a) return undefined;
  return a.includes(":") ? 6 : 4;
}

function info(c: Stat): CandidateInfo {
  const out: CandidateInfo = {};
  const put = <K extends keyof CandidateInfo>(k: K, v: CandidateInfo[K] | undefined) => {
    if (v !== undefined) out[k] = v;
  };
  put("type", str(c.candidateType));
  put("proto", str(c.protocol));
  put("ip", family(c));
  put("via", str(c.relayProtocol));
  put("server", serverHost(c.url));
  put("net", str(c.networkType));
  return out;
}

function distinct(list: Stat[]): CandidateInfo[] {
  const seen = new Set<string>();
  const out: CandidateInfo[] = [];
  for (const c of list) {
    const i = info(c);
    const k = JSON.stringify(i);
    if (!seen.has(k)) {
      seen.add(k);
      out.push(i);
    }
  }
  return out;
}

export function iceSummary(list: StatList): IceSummary {
  const pairs: Record<string, number> = {};
  for (const p of ofType(list, "candidate-pair")) {
    const l = str(byId(list, p.localCandidateId)?.candidateType) ?? "?";
    const r = str(byId(list, p.remoteCandidateId)?.candidateType) ?? "?";
    const key = `${l}-${r} ${str(p.state) ?? "?"}`;
    pairs[key] = (pairs[key] ?? 0) + 1;
  }
  const out: IceSummary = { local: distinct(ofType(list, "local-candidate")), remote: distinct(ofType(list, "remote-candidate")), pairs };
  const sel = selectedPair(list);
  if (sel) {
    const l = byId(list, sel.localCandidateId);
    const r = byId(list, sel.remoteCandidateId);
    out.selected = `${str(l?.candidateType) ?? "?"}-${str(r?.candidateType) ?? "?"}`;
    out.path = pathKind(list, sel);
    const server = serverHost(l?.url);
    if (server) out.server = server;
  }
  return out;
}
