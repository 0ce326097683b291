import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { notices } from "../kit/notices";
import { voice } from "../voice/store";
import { CallController, callPhase } from "./controller";
import { DeviceStore } from "./devices";
import { connectedStats, fakeEnv, FakeStream, FakeTrack, type FakeEnv } from "./fakeRtc";
import type { CallEvent, CallsBridge } from "./types";

const peer = (device: number, user = "maria") => ({ device, userId: device * 10, user });
const settle = () => vi.advanceTimersByTimeAsync(0);

function rig(prep?: (env: FakeEnv) => void) {
  const env = fakeEnv();
  prep?.(env);
  let now = 1_000_000;
  const bridge = {
    start: vi.fn(async () => "c1"),
    accept: vi.fn(async () => {}),
    decline: vi.fn(async () => {}),
    hangup: vi.fn(async () => {}),
    signal: vi.fn(async () => {}),
    iceServers: vi.fn(async () => []),
    logAppend: vi.fn(async () => {}),
  };
  const ring = { play: vi.fn(), stop: vi.fn() };
  const raise = vi.fn();
  const ctl = new CallController({
    bridge: bridge as unknown as CallsBridge,
    devices: new DeviceStore(() => undefined),
    engine: { env: { ...env, now: () => now } },
    platform: () => "linux",
    now: () => now,
    ringback: ring,
    raise,
  });
  const ev = async (e: Partial<CallEvent>) => {
    await ctl.engine.handle({ type: "", callId: "c1", roomId: 1, ...e } as CallEvent);
    await settle();
  };
  return { env, bridge, ring, raise, ctl, ev, advance: (ms: number) => ((now += ms), vi.advanceTimersByTimeAsync(ms)) };
}

const texts = () => notices.store.get().map((n) => n.text);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  notices.store.set([]);
  vi.useRealTimers();
});

describe("call controller", () => {
  it("a placed call rings back while calling, connects, and ends with the duration on the card", async () => {
    const r = rig();
    const stream = new FakeStream([new FakeTrack("audio"), new FakeTrack("video")]) as unknown as MediaStream;
    await r.ctl.start(1, true, stream);
    expect(r.bridge.start).toHaveBeenCalledWith(1, true);
    expect(voice.state.get().callActive).toBe(true);
    expect(callPhase(r.ctl.state.get())).toBe("calling");
    await r.advance(300);
    expect(r.ring.play).toHaveBeenCalled();
    await r.ev({ type: "peer-join", peer: peer(5), offer: true });
    const s1 = r.ctl.state.get();
    expect([s1.joined, s1.tiles.length, callPhase(s1)]).toEqual([true, 1, "connecting"]);
    const pc = r.env.pcs[0];
    pc.stats = connectedStats();
    pc.remoteDescription = { type: "answer", sdp: "" };
    pc.setState("connected");
    await settle();
    expect(callPhase(r.ctl.state.get())).toBe("active");
    r.ring.stop.mockClear();
    await r.advance(65_000);
    expect(r.ring.stop).toHaveBeenCalled();
    await r.ctl.hangup();
    const s = r.ctl.state.get();
    expect(s.inCall).toBe(false);
    expect(s.ended).toMatchObject({ reason: "hangup", room: 1, video: true, seconds: 65 });
    expect(voice.state.get().callActive).toBe(false);
    expect(r.bridge.hangup).toHaveBeenCalledWith("c1");
  });

  it("a refused start stops the taken stream and offers to try again", async () => {
    const r = rig();
    r.bridge.start.mockRejectedValueOnce(new Error("звонки недоступны: аккаунт закрыт"));
    const track = new FakeTrack("audio");
    await r.ctl.start(1, false, new FakeStream([track]) as unknown as MediaStream);
    expect(track.stopped).toBe(true);
    expect(r.ctl.state.get().inCall).toBe(false);
    const n = notices.store.get()[0];
    expect(n.text).toBe("Не удалось позвонить: звонки недоступны: аккаунт закрыт");
    expect(n.action?.label).toBe("Повторить");
  });

  it("a ringing call raises the window; when it times out the card says missed", async () => {
    const r = rig();
    await r.ev({ type: "incoming", callId: "in1", roomId: 3, video: true, peer: peer(5) });
    expect(r.ctl.state.get().ringing?.callId).toBe("in1");
    expect(r.raise).toHaveBeenCalled();
    await r.ev({ type: "ended", callId: "in1", reason: "missed" });
    expect(r.ctl.state.get()).toMatchObject({ ringing: null, ended: { reason: "missed", room: 3, video: true } });
  });

  it("answering without video in a video call; answering with nothing ringing stops the stream", async () => {
    const r = rig();
    const track = new FakeTrack("audio");
    await r.ctl.answer(true, new FakeStream([track]) as unknown as MediaStream);
    expect(track.stopped).toBe(true);
    expect(r.bridge.accept).not.toHaveBeenCalled();
    await r.ev({ type: "incoming", callId: "in1", roomId: 3, video: true, peer: peer(5) });
    await r.ctl.answer(false, null);
    expect(r.bridge.accept).toHaveBeenCalledWith("in1", false);
    expect(r.ctl.state.get()).toMatchObject({ inCall: true, room: 3, video: false, outgoing: false, ringing: null });
  });

  it("a second call while in one is refused and changes nothing", async () => {
    const r = rig();
    await r.ctl.start(1, false, null);
    r.ctl.requestStart(2, true);
    expect(texts()).toEqual(["Вы уже в звонке"]);
    expect(r.ctl.state.get()).toMatchObject({ dialog: null, room: 1, video: false });
  });

  it("a busy or declining peer is told in a warning", async () => {
    const r = rig();
    await r.ctl.start(1, false, null);
    await r.ev({ type: "declined", peer: peer(5, "oleg"), reason: "busy" });
    await r.ev({ type: "declined", peer: peer(6, "anna"), reason: "" });
    expect(texts()).toEqual(["oleg: занят другим звонком", "anna: отклонил звонок"]);
  });
});
