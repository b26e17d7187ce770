// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { newJobState } from "../../job/jobFile";
import type { PhotoRecord } from "../../client/answers/photos";
import { cameraKey } from "../../job/records";
import { loading, photos, state } from "../../job/store";
import { locationStepAreas } from "./area";

const still = (serial: string, tzOffset: string | null): PhotoRecord => ({
  path: `/s/${serial}.jpg`, fileName: `${serial}.jpg`, make: "Sony", model: "A7", serial, captured: "2026:10:03 10:00:00", tzOffset,
  lat: null, lon: null, keywords: [], caption: null, hasBackup: false,
});

describe("the Location step from the page's start", () => {
  it("gives every camera that appears its clock setting without step 1 being opened", () => {
    state.value = newJobState();
    photos.value = [];
    const stops = locationStepAreas.map((a) => a.start?.()).filter((s) => s);
    const utc = still("1", "+00:00");
    const unknown = still("2", null);
    photos.value = [utc, unknown];
    expect(state.value.clocks[cameraKey(utc)]).toMatchObject({ mode: "zone", cameraZone: "+00:00" });
    expect(state.value.clocks[cameraKey(unknown)]).toMatchObject({ mode: "photo" });
    // While a job is being opened its own settings are on the way: nothing is added meanwhile.
    loading.value = true;
    const later = still("3", "+03:00");
    photos.value = [utc, unknown, later];
    expect(state.value.clocks[cameraKey(later)]).toBeUndefined();
    loading.value = false;
    expect(state.value.clocks[cameraKey(later)]).toMatchObject({ mode: "zone", cameraZone: "+03:00" });
    for (const stop of stops) (stop as () => void)();
  });
});
