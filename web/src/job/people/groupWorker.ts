// Groups faces away from the drawing thread: thousands of prints take a second or more.
import { regroup } from "./grouping";

self.onmessage = (e: MessageEvent) => {
  const { found, old, notIn, threshold, idBase } = e.data;
  postMessage(regroup(found, old, notIn, threshold, idBase));
};
