// What the program answers the cloud tagging and transcription requests.

/** Token counts of one request, as the service reported them. */
export interface CloudUsage {
  promptTokens: number;
  candidatesTokens: number;
  totalTokens: number;
}

/** One shot of a clip's frames, in seconds from the clip's start. */
export interface TagShot {
  start: number;
  end: number;
  text: string;
}

/** `tag_image`: `shots` is there exactly when the frames were placed on the clip. */
export interface TagResult {
  keywords: string[];
  caption: string;
  headline: string;
  shots?: TagShot[];
  usage?: CloudUsage;
}

/** `transcribe_clip`. */
export interface Transcript {
  transcript: string;
  summary: string;
  usage?: CloudUsage;
}
