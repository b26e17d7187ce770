// Export records for the delivery tests: one factory and the four-clip job of the goldens.
import type { ExportClip } from "./exportClip";

export function clip(over: Partial<ExportClip> = {}): ExportClip {
  return {
    path: "/shoot/A001/A001C001.MOV", fileName: "A001C001.MOV", camera: "Sony FX6", captured: "2026:10:02 09:15:00",
    timecode: null, frames: 250, fpsNum: 25, fpsDen: 1, width: 1920, height: 1080, hasAudio: true, audioChannels: 2,
    audioRate: 48000, lat: null, lon: null, country: "", countryCode: "", region: "", area: "", location: "",
    keywords: [], description: "", creator: "", copyright: "", credit: "", job: "", rating: 0, notes: "", utc: "",
    transcript: "", speechSummary: "", headline: "", audioOnly: false,
    ...over,
  };
}

/** 29.97 DF with shots, 23.976, two UHD 25 fps clips sharing a format, and a 10-channel WAV. */
export const goldenClips = (): ExportClip[] => [
  clip({
    path: "/media/Shoot Día 1/A001/A001C007.MOV", fileName: "A001C007.MOV", timecode: "01:00:00;00", frames: 300,
    fpsNum: 30000, fpsDen: 1001, description: "Pickers & sorters <cherry>\f at Dudaz's", keywords: ["coffee", "harvest, Kenya"],
    location: "Dudaz Estate", area: "Kiambu", country: "Kenya", lat: -1.1571, lon: 36.8356, rating: 4,
    shots: [{ start: 0, end: 0, text: "Slate" }, { start: 8, end: 20, text: "Wide of the drying beds" }, { start: 1, end: 2, text: "" }],
  }),
  clip({
    path: "/media/Shoot Día 1/B001/B001C002.MP4", fileName: "B001C002.MP4", timecode: "10:00:00:00", frames: 240,
    fpsNum: 24000, fpsDen: 1001, rating: 3, keywords: ["interview"],
  }),
  clip({
    path: "/media/drone/DJI_0001.MP4", fileName: "DJI_0001.MP4", timecode: "00:00:10:00", frames: 500,
    width: 3840, height: 2160, hasAudio: false, audioChannels: 0, audioRate: 0,
  }),
  clip({
    path: "/media/drone/DJI_0002.MP4", fileName: "DJI_0002.MP4", timecode: null, frames: 125,
    width: 3840, height: 2160, hasAudio: false, audioChannels: 0, audioRate: 0,
  }),
  clip({
    path: "/media/sound/ZOOM0001.WAV", fileName: "ZOOM0001.WAV", timecode: "01:00:00:00", frames: 750,
    width: 0, height: 0, audioOnly: true, audioChannels: 10, audioRate: 96000,
  }),
];
