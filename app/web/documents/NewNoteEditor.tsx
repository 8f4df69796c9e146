// An empty editor that files its first save as a new note in the topic, and edits it after.
import { useRef } from "react";
import { api } from "../client/api";
import { noteRoundTrip } from "../markdown/MarkdownRoundTrip";
import { RichDocEditor } from "./RichDocEditor";

export function NewNoteEditor({ topic, onAdded }: { topic: string; onAdded: (id: string) => void }) {
  const id = useRef<string | null>(null);
  const save = async (text: string, base: string) => {
    if (id.current) return (await api.editNote(id.current, text, base)).text;
    const entry = await api.capture(text, topic);
    if (!entry || (entry as { kind?: string }).kind !== "note" || typeof (entry as { id?: unknown }).id !== "string") throw new Error("not a note");
    id.current = entry.id;
    onAdded(entry.id);
    return entry.text;
  };
  return <RichDocEditor text="" load={noteRoundTrip()} label="New note" placeholder="Write a note…" autofocus save={save} />;
}
