// Hints and tips: at most three tips shown for the first time per UTC day; a tip once shown
// keeps showing until it is done.
import { signal } from "@preact/signals";
import { utcDay } from "../client/dates";
import { defaultTips, loadTips, storeTips, type TipsState } from "./settings";

export const TIP_TEXTS: Record<string, string> = {
  "desk.offload":
    "Click Offload this beside the card, then add a folder on each drive it goes to. Every copy is checked before the card counts as safe to format.",
  "desk.phone":
    "On the phone, open Mavikord Field › Days › Share with Mavikord, on the same Wi-Fi. Then click Pair… and type the six-digit code it shows.",
};

export const TIPS_PER_DAY = 3;

export function mayShow(state: TipsState, id: string, now: Date): boolean {
  if (!state.on || !TIP_TEXTS[id] || state.done.includes(id)) return false;
  if (id in state.shown) return true;
  const today = utcDay(now);
  return (state.day === today ? state.count : 0) < TIPS_PER_DAY;
}

/** The first offered tip whose condition holds and that may show, or null. */
export function pickTip(state: TipsState, offers: [string, boolean][], now: Date): string | null {
  return offers.find(([id, when]) => when && mayShow(state, id, now))?.[0] ?? null;
}

/** Records a first showing: its time, and one more on today's count. */
export function markShown(state: TipsState, id: string, now: Date): TipsState {
  if (id in state.shown) return state;
  const today = utcDay(now);
  return {
    ...state,
    shown: { ...state.shown, [id]: now.getTime() },
    day: today,
    count: (state.day === today ? state.count : 0) + 1,
  };
}

export const markDone = (state: TipsState, id: string): TipsState =>
  state.done.includes(id) ? state : { ...state, done: [...state.done, id] };

export const tipsState = signal<TipsState>(loadTips());

export function setTips(next: TipsState): void {
  tipsState.value = next;
  storeTips(next);
}

export const toggleTips = () => setTips({ ...tipsState.value, on: !tipsState.value.on });
export const resetTips = () => setTips({ ...defaultTips(), on: true });
