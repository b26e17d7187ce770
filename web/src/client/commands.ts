// One method per program command. Each builds the argument object with its keys in the order
// the program documents them, from the positional arguments in the same order, and hands it to
// the transport untouched; results come back as the command gave them and every screen deals
// with its own failures. The answers of the commands the program has are typed beside the area
// that reads them; the others stay `unknown` until their area lands and types them.
import type {
  CardSample, DestinationCheck, DeviceSpeed, DriveListEntry, FoundCard, HistoryRow, InboxNote, MhlRecord, OffloadLive, Outcome,
  QueueItem, QueueState, ReadOnlyNote, StartArgs,
  SourceCheck, SpeedTestResult,
} from "./answers/offload";
import type { LibraryHit, LibraryJob, LibraryJobRow, LibraryQuery } from "./answers/find";
import type { ApiKeyStatus } from "./answers/settings";
import type { TagResult, Transcript } from "./answers/cloud";
import type { ForgetAnswer, MemberReceipt, MemberReports, MemberSummary, ShootFolderScan, ShootJson } from "./answers/crew";
import type { FolderSignature } from "./answers/job";
import type { FieldSummary, FoundPhone, PairedPhone, PhoneRow, PhoneSyncResult, PlacesPushResult } from "./answers/phone";
import type { ExifRun, FileFailure, MetaWrite, SidecarsReady, TagWrite, Trashed, TrashPlanRow, VolumeNeed } from "./answers/metadata";
import type { ClipScanRecord } from "./answers/clips";
import type { ShotJob, ShotResult } from "./answers/shots";
import type { PairInput, PhotoRecord, PickerShot, PreviewBatchItem, PreviewResult, StillPair } from "./answers/photos";
import type { ClassifyResult, FaceResult, SenseStatus } from "./answers/sense";
import { invoke } from "./transport";

/** What a command without an answer of its own (a plain success) answers. */
type Done = null;

// The answer's type is the program's word for it; the transport hands the JSON on unchecked.
function call<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return invoke(command, args ?? {}) as Promise<T>;
}

const TAG_IMAGE_KEYS = ["previews", "model", "prompt", "lat", "lon", "captured", "place", "speech", "frameTimes", "durationSec", "sent"] as const;

export type TagImageRequest = { [K in (typeof TAG_IMAGE_KEYS)[number]]?: unknown };

/**
 * What the page tells the program about a cloud request it makes, so the program logs it before
 * sending: the page's id for it, the job file and the log entry's facts known before sending.
 */
export interface SentNote {
  id: string;
  jobFile: string;
  entry: Record<string, unknown>;
}

/** A request as the program logged it: the note's facts with its id, time and host, and its outcome once known. */
export type ProgramSentEntry = Record<string, unknown> & {
  id: string;
  at: string;
  endpoint: string;
  answered: boolean;
  ok?: boolean;
  result?: string;
  tokens?: { prompt: number; candidates: number; total: number };
};

// The Gemini request is built whole by its screen; it still leaves in the documented key order.
function inKeyOrder(request: TagImageRequest, keys: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const source = request as Record<string, unknown>;
  for (const key of keys) if (key in source) out[key] = source[key];
  return out;
}

/** A shoot key held on this computer; the recovery code only in the answer that made it. */
// Geography's answers.
export interface PlaceNames {
  country: string;
  countryCode: string;
  state: string;
  city: string;
}
export interface NearbyPlace {
  name: string;
  kind: string;
  distanceM: number;
}
export interface ShapefileFiles {
  shp: string;
  dbf: string | null;
  prj: string | null;
  cpg: string | null;
}

export interface ShootKeyStatus {
  shootId: string;
  keyVersion: number;
  recoveryCode?: string;
}

export const commandClient = {
  defaultWorkDir: (job: unknown) => call<string>("default_work_dir", { job }),
  fileExists: (path: string) => call<boolean>("file_exists", { path }),
  folderSignature: (targets: unknown) => call<FolderSignature>("folder_signature", { targets }),

  loadAppFile: (name: string) => call<string | null>("load_app_file", { name }),
  offshootScript: () => call<string | null>("offshoot_script"),

  openProblemReport: (url: string) => call<Done>("open_problem_report", { url }),
  openReport: (path: string) => call<Done>("open_report", { path }),
  openSite: (url: string) => call<Done>("open_site", { url }),
  openUrl: (url: string) => call<Done>("open_url", { url }),

  printReport: (path: string) => call<Done>("print_report", { path }),
  readLogo: (path: string) => call<string>("read_logo", { path }),

  readTextFile: (path: string) => call<string>("read_text_file", { path }),

  revealInFinder: (path: string) => call<Done>("reveal_in_finder", { path }),

  saveAppFile: (name: string, contents: string) => call<Done>("save_app_file", { name, contents }),
  takeOpenedFiles: () => call<string[]>("take_opened_files"),

  writeTextFile: (path: string, contents: string) => call<Done>("write_text_file", { path, contents }),

  isCameraCard: (path: string) => call<boolean>("is_camera_card", { path }),
  offloadCardCamera: (path: string) => call<CardSample[]>("offload_card_camera", { path }),
  offloadCheckCard: (path: string) => call<SourceCheck>("offload_check_card", { path }),
  /** `sources`: the cards and folders to be copied, listed by the program and asked for as the start asks them; `bytes` is then what else is to come. */
  offloadCheckDests: (source: string, dests: unknown, bytes: number, biggest: number, sources?: string[]) =>
    call<DestinationCheck[]>("offload_check_dests", sources ? { source, dests, bytes, biggest, sources } : { source, dests, bytes, biggest }),
  offloadEject: (path: string) => call<Done>("offload_eject", { path }),
  offloadFindCards: (path: string) => call<FoundCard[]>("offload_find_cards", { path }),
  offloadProtect: (path: string) => call<ReadOnlyNote>("offload_protect", { path }),
  offloadSetupCheck: (sources: unknown, dests: unknown) =>
    call<SpeedTestResult[]>("offload_setup_check", { sources, dests }),
  offloadSpeeds: () => call<Record<string, DeviceSpeed>>("offload_speeds"),
  offloadVolumes: () => call<DriveListEntry[]>("offload_volumes"),

  offloadCancel: (id: string) => call<boolean>("offload_cancel", { id }),
  offloadLive: () => call<OffloadLive>("offload_live"),
  offloadQueueAdd: (items: QueueItem[]) => call<QueueState>("offload_queue_add", { items }),
  offloadQueueEdit: (key: string, action: string) => call<QueueState>("offload_queue_edit", { key, action }),
  offloadQueueGet: () => call<QueueState>("offload_queue_get"),
  offloadQueueStart: () => call<Done>("offload_queue_start"),
  offloadResume: (id: string) => call<string>("offload_resume", { id }),
  offloadSeen: (id: string) => call<Done>("offload_seen", { id }),
  offloadStart: (args: StartArgs) => call<string>("offload_start", { args }),

  offloadAck: (id: string, read: boolean) => call<HistoryRow>("offload_ack", { id, read }),
  offloadHistory: () => call<HistoryRow[]>("offload_history"),
  offloadInboxDone: (name: string) => call<Done>("offload_inbox_done", { name }),
  offloadInboxList: () => call<InboxNote[]>("offload_inbox_list"),
  offloadOutcome: (id: string) => call<Outcome | null>("offload_outcome", { id }),
  readOffloadRecords: (targets: string[]) => call<MhlRecord[]>("read_offload_records", { targets }),

  extractFrames: (clip: string, outDir: string, durationSec: number, count: number, maxPx: number, boost: boolean) =>
    call<string[]>("extract_frames", { clip, outDir, durationSec, count, maxPx, boost }),
  scanVideos: (targets: string[]) => call<ClipScanRecord[]>("scan_videos", { targets }),

  copySelects: (items: [preview: string, name: string][], dest: string) => call<number>("copy_selects", { items, dest }),
  developAuto: (path: string, params: unknown) => call<DevelopAnswer>("develop_auto", { path, params }),
  developExport: (items: unknown, outDir: string, quality: number) =>
    call<Trashed[]>("develop_export", { items, outDir, quality }),
  developNeutral: (path: string, params: unknown, x: number, y: number) =>
    call<DevelopAnswer>("develop_neutral", { path, params, x, y }),
  developProbe: (path: string) => call<DevelopAnswer>("develop_probe", { path }),
  developRender: (path: string, params: unknown, maxPx: number, draft: boolean) =>
    call<DevelopAnswer>("develop_render", { path, params, maxPx, draft }),
  developThumb: (path: string, params: unknown) => call<DevelopAnswer>("develop_thumb", { path, params }),
  extractPreview: (raw: string, outDir: string, maxPx: number) =>
    call<PreviewResult>("extract_preview", { raw, outDir, maxPx }),
  extractPreviews: (raws: string[], outDir: string, maxPx: number) =>
    call<PreviewBatchItem[]>("extract_previews", { raws, outDir, maxPx }),
  pickerInfo: (paths: string[]) => call<PickerShot[]>("picker_info", { paths }),
  pickerJpeg: (path: string, start: number, length: number) =>
    call<string>("picker_jpeg", { path, start, length }),
  readPhoto: (path: string, sidecars: boolean = false) => call<PhotoRecord | null>("read_photo", { path, sidecars }),
  scanRaws: (folders: string[], sidecars: boolean = false) =>
    call<PhotoRecord[]>("scan_raws", { folders, sidecars }),
  stillPairs: (items: PairInput[]) => call<StillPair[]>("still_pairs", { items }),
  thumbnails: (paths: string[], px: number) => call<(string | null)[]>("thumbnails", { paths, px }),

  deleteBackups: (folders: string[]) => call<ExifRun>("delete_backups", { folders }),
  ensureStillSidecars: (paths: string[]) => call<SidecarsReady>("ensure_still_sidecars", { paths }),
  exiftoolVersion: () => call<string>("exiftool_version"),
  restoreOriginals: (folders: string[]) => call<ExifRun>("restore_originals", { folders }),
  spaceCheck: (files: string[]) => call<VolumeNeed[]>("space_check", { files }),
  trashFiles: (paths: string[]) => call<Trashed[]>("trash_files", { paths }),
  trashPlan: (paths: string[]) => call<TrashPlanRow[]>("trash_plan", { paths }),
  untrashFiles: (items: Trashed[]) => call<Trashed[]>("untrash_files", { items }),
  writeCheck: (files: string[]) => call<FileFailure[]>("write_check", { files }),
  writeMetadata: (path: string, keywords: string[], remove: string[], caption: string | null = null) =>
    call<ExifRun>("write_metadata", { path, keywords, remove, caption }),
  writeMetadataBatch: (items: MetaWrite[]) => call<ExifRun>("write_metadata_batch", { items }),
  writeStillSidecars: (paths: string[]) => call<ExifRun>("write_still_sidecars", { paths }),
  /** Removing positions sends null values: a blank text is skipped and would leave the GPS in place. */
  writeTags: (items: TagWrite[], keepExisting: boolean, sidecars: boolean = false) =>
    call<ExifRun>("write_tags", { items, keepExisting, sidecars }),

  /** Answers how many files were indexed. */
  libraryIndexJob: (job: LibraryJob) => call<number>("library_index_job", { job }),
  libraryJobs: () => call<LibraryJobRow[]>("library_jobs"),
  libraryRemoveJob: (jobFile: string) => call<Done>("library_remove_job", { jobFile }),
  librarySearch: (query: LibraryQuery) => call<LibraryHit[]>("library_search", { query }),

  geotag: (files: string[], gpx: string[], offsetSeconds: number, maxGapSeconds: number) =>
    call<ExifRun>("geotag", { files, gpx, offsetSeconds, maxGapSeconds }),
  nearbyNames: (lat: number, lon: number, radiusM: number, contact: string) =>
    call<NearbyPlace[]>("nearby_names", { lat, lon, radiusM, contact }),
  protectedArea: (lat: number, lon: number, contact: string) =>
    call<string | null>("protected_area", { lat, lon, contact }),
  readShapefile: (path: string) => call<ShapefileFiles>("read_shapefile", { path }),
  reverseGeocode: (lat: number, lon: number, contact: string) =>
    call<PlaceNames>("reverse_geocode", { lat, lon, contact }),
  writeTrackFile: (name: string, contents: string) => call<string>("write_track_file", { name, contents }),

  crewRelayDay: (shootId: string, memberId: string, name: string, day: string, gpx: string) =>
    call<boolean>("crew_relay_day", { shootId, memberId, name, day, gpx }),
  crewRelayForget: (shootId: string) => call<null>("crew_relay_forget", { shootId }),
  crewRelayLoad: (shootId: string) => call<string | null>("crew_relay_load", { shootId }),
  crewRelaySave: (shootId: string, secret: string) => call<null>("crew_relay_save", { shootId, secret }),
  packKeyLoad: (production: string) => call<string | null>("pack_key_load", { production }),
  packKeySave: (production: string, key: string) => call<null>("pack_key_save", { production, key }),
  readFileBase64: (path: string) => call<string>("read_file_base64", { path }),
  shootBundleAdd: (path: string, shootId: string) => call<MemberReceipt>("shoot_bundle_add", { path, shootId }),
  shootDeviceAccept: (shootId: string, memberId: string, deviceId: string) =>
    call<null>("shoot_device_accept", { shootId, memberId, deviceId }),
  shootDeviceBlock: (shootId: string, memberId: string, deviceId: string, blocked: boolean) =>
    call<null>("shoot_device_block", { shootId, memberId, deviceId, blocked }),
  shootFolderCards: (folder: string) => call<number>("shoot_folder_cards", { folder }),
  shootFolderCreate: (
    folder: string,
    shoot: ShootJson,
    members: [string, string][],
    packName: string | null,
    packBase64: string | null,
    places: [string, string][],
  ) => call<string>("shoot_folder_create", { folder, shoot, members, packName, packBase64, places }),
  shootFolderScan: (folder: string) => call<ShootFolderScan>("shoot_folder_scan", { folder }),
  /** `member` is the member folder a receipt was read from (`MemberReceipt.folder`). */
  shootFolderWrite: (folder: string, member: string, name: string, text: string) =>
    call<null>("shoot_folder_write", { folder, member, name, text }),
  shootInboxScan: (folder: string, shootId: string) =>
    call<MemberReceipt[]>("shoot_inbox_scan", { folder, shootId }),
  shootKeyForget: (shootId: string) => call<null>("shoot_key_forget", { shootId }),
  shootKeyNew: (shootId: string) => call<ShootKeyStatus>("shoot_key_new", { shootId }),
  shootKeyRestore: (shootId: string, code: string, keyVersion: unknown) =>
    call<ShootKeyStatus>("shoot_key_restore", { shootId, code, keyVersion }),
  shootKeyStatus: (shootId: string) => call<ShootKeyStatus | null>("shoot_key_status", { shootId }),
  shootMemberForget: (shootId: string, memberId: string) =>
    call<ForgetAnswer>("shoot_member_forget", { shootId, memberId }),
  shootMembers: (shootId: string) => call<MemberSummary[]>("shoot_members", { shootId }),
  shootPackLoad: (shootId: string) => call<string | null>("shoot_pack_load", { shootId }),
  shootPackSave: (shootId: string, base64: string) => call<null>("shoot_pack_save", { shootId, base64 }),
  shootReports: (shootId: string) => call<MemberReports[]>("shoot_reports", { shootId }),

  fieldFolder: () => call<string | null>("field_folder"),
  fieldInfo: () => call<FieldSummary | null>("field_info"),
  phoneFind: () => call<FoundPhone[]>("phone_find"),
  phoneForget: (id: string) => call<null>("phone_forget", { id }),
  phoneList: () => call<PhoneRow[]>("phone_list"),
  phonePair: (host: string, port: number, code: string) => call<PairedPhone>("phone_pair", { host, port, code }),
  phoneProbe: (address: string) => call<FoundPhone>("phone_probe", { address }),
  phoneSync: (id: string) => call<PhoneSyncResult>("phone_sync", { id }),
  setFieldFolder: (path: string | null) => call<Done>("set_field_folder", { path }),
  writeFieldPlaces: (client: string, geojson: string) =>
    call<PlacesPushResult>("write_field_places", { client, geojson }),

  senseCancel: () => call<Done>("sense_cancel"),
  senseInstall: () => call<Done>("sense_install"),
  senseRemove: () => call<Done>("sense_remove"),
  senseShots: (clips: ShotJob[], words: string[]) => call<ShotResult[]>("sense_shots", { clips, words }),
  senseStatus: () => call<SenseStatus>("sense_status"),
  visionClassify: (jobs: unknown, min: number, words: unknown = []) =>
    call<ClassifyResult[]>("vision_classify", { jobs, min, words }),
  visionFaces: (images: unknown) => call<FaceResult[]>("vision_faces", { images }),
  visionVersion: () => call<string | null>("vision_version"),

  apiKeyStatus: () => call<ApiKeyStatus>("api_key_status"),
  deleteApiKey: () => call<null>("delete_api_key"),
  saveApiKey: (key: string, label: string) => call<null>("save_api_key", { key, label }),
  sentLogRead: (jobFile: string) => call<ProgramSentEntry[]>("sent_log_read", { jobFile }),
  tagImage: (request: TagImageRequest) => call<TagResult>("tag_image", inKeyOrder(request, TAG_IMAGE_KEYS)),
  testApiKey: (model: string) => call<string>("test_api_key", { model }),
  transcribeClip: (clip: string, model: string, context: unknown, sent: SentNote | null = null) =>
    call<Transcript>("transcribe_clip", { clip, model, context, sent }),
  writePrompt: (brief: string, model: string, sent: SentNote | null = null) => call<string>("write_prompt", { brief, model, sent }),
};

// What the develop helper answered, passed on unchanged: "ok", and "error" or the values of
// the question asked.
export type DevelopAnswer = { ok?: boolean; error?: string; out?: string; [key: string]: unknown } | unknown[] | string | number | boolean | null;

export type CommandClient = typeof commandClient;
