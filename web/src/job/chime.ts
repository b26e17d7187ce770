// Two short tones when a long task of the job has ended, so the user looking elsewhere hears it.
import { signal } from "@preact/signals";

/** Set while a run of several tasks (the fast track) is going: it chimes once at its own end, not after each task. */
export const holdChime = signal(false);

/** The tones: 660 Hz then 880 Hz, 0.18 s apart, each up to 0.15 in 20 ms and silent at 0.35 s. */
export const CHIME = [
  { hz: 660, at: 0 },
  { hz: 880, at: 0.18 },
] as const;

export function playJobChime(): void {
  try {
    const ctx = new AudioContext();
    for (const { hz, at } of CHIME) {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.frequency.value = hz;
      const t = ctx.currentTime + at;
      gain.gain.setValueAtTime(0, t);
      gain.gain.linearRampToValueAtTime(0.15, t + 0.02);
      gain.gain.linearRampToValueAtTime(0, t + 0.35);
      osc.connect(gain).connect(ctx.destination);
      osc.start(t);
      osc.stop(t + 0.36);
    }
    setTimeout(() => void ctx.close().catch(() => {}), 1000);
  } catch {
    // no sound output here
  }
}

/** Whether a task that ran from `started` to `ended` (ms) earns the chime. */
export const earnsChime = (started: number, ended: number) => ended - started >= 20_000;
