// One shoot the Trash tests share: a rejected raw with its JPEG twin, one on a card, one
// discarded, one with stars, and the volumes the program names for them.
import { state } from "../store";
import { freshJob, program, still } from "./fakeProgram";

export const U = "/home/u/shoot/U1.ARW";
export const UJ = "/home/u/shoot/U1.JPG";
export const C = "/media/u/CARD/DCIM/100MSDCF/C1.ARW";
export const D = "/home/u/shoot/D1.ARW";
export const S = "/home/u/shoot/S1.ARW";
export const volumes = [
  { name: "root (/)", path: "/", free: 1, volume: {}, looksLikeCard: false, system: true },
  { name: "CARD (/media/u/CARD)", path: "/media/u/CARD/", free: 1, volume: {}, looksLikeCard: true, system: false },
];

export function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export function shootJob() {
  freshJob([still(U), still(UJ), still(C), still(D), still(S)], {
    [U]: { keywords: ["reject"], caption: "" },
    [C]: { keywords: ["card"], caption: "" },
  });
  state.value = {
    ...state.value,
    folders: ["/home/u/shoot", "/media/u/CARD"],
    picks: { [U]: 0, [C]: 0, [S]: 4 },
    picksSaved: { [U]: 1 },
    excluded: [U],
    edits: { [U]: { exposure: 0.3 } },
    photoPlace: { [U]: "g1", [C]: "g1" },
    pins: [{ id: "p1", name: "Camp", lat: 1, lon: 2, paths: [U, C, S] }],
  };
  program.answers.offload_volumes = () => volumes;
}
