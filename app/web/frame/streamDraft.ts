// Text the app shell hands to the Stream's composer; a new `at` marks a new draft.
export interface StreamDraft {
  text?: string;
  mode?: "ask" | "note";
  send?: true;
  at: number;
}
