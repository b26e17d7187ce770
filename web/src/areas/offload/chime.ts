// Two soft tones when the queue has finished, so a loader across the room hears it.
import { requestAttention } from "../../client/native";

function tone(ctx: AudioContext, hz: number, at: number): void {
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.type = "sine";
  osc.frequency.value = hz;
  const t = ctx.currentTime + at;
  gain.gain.setValueAtTime(0.0001, t);
  gain.gain.exponentialRampToValueAtTime(0.18, t + 0.02);
  gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.9);
  osc.connect(gain).connect(ctx.destination);
  osc.start(t);
  osc.stop(t + 1);
}

export function playChime(): void {
  try {
    const ctx = new AudioContext();
    tone(ctx, 880, 0);
    tone(ctx, 1318.5, 0.16);
    setTimeout(() => void ctx.close().catch(() => {}), 1600);
  } catch {
    // no sound output: the screen still shows the result
  }
  requestAttention().catch(() => {});
}
