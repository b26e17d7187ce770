// The open job of this window: its saved state, its scanned records and tracks, and the work
// that keeps them: scanning, opening, merging, saving a second after each change, the shared
// keywords file and the library entry. The frame's summary (`job` in jobState) follows it. Each
// job of it has a file of its own; this one is the door the rest of the page goes through, and
// it lets out only what the rest of the page calls.
export {
  bump, change, clips, failures, groups, insideJobFolder, jobFileIn, jobPath, keywords, lists, loading, mergedTrack, name, offloadRecords, photos,
  referencePhotos, state, TEXTS, trackPoints, tracks, twinPairs, type TrackEntry,
} from "./jobData";
export { ownWrites, scanFolders } from "./jobScan";
export { changeKeywords, flushHooks, flushWrites, KEYWORDS_MOST_MS } from "./jobSaving";
export { jobOpens, mergeJob, newJob, openJob } from "./jobOpening";
export { addFolders, addFoldersToJob, leaveOut, markGpsSaved, removeFolder, reportFailures } from "./jobFolders";
export { addTrackFiles, addTracks, removeTrack, setCarrier, unclaimedTracks } from "./jobTracks";
export { startJob } from "./jobFollowers";
