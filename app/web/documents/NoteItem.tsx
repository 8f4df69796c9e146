// A note of a topic: its markdown, turned into its editor by a click or Enter.
import { api } from "../client/api";
import type { Note } from "../client/types";
import { MarkdownView } from "../markdown/MarkdownView";
import { noteRoundTrip } from "../markdown/MarkdownRoundTrip";
import { RichDocEditor } from "./RichDocEditor";

export function NoteItem({ note, editing, onEdit }: { note: Note; editing: boolean; onEdit: () => void }) {
  if (editing)
    return (
      <RichDocEditor
        text={note.text}
        load={noteRoundTrip()}
        label="Note"
        autofocus
        save={async (text, base) => (await api.editNote(note.id, text, base)).text}
      />
    );
  return (
    <div
      role="textbox"
      aria-multiline="true"
      aria-label="Note"
      tabIndex={0}
      className="cursor-text rounded-md outline-none focus-visible:ring-3 focus-visible:ring-ring/50 [&_li]:max-w-[60em] [&_p]:max-w-[60em]"
      onClick={(e) => {
        if ((e.target as Element).closest("button, a, input, [role=button]")) return;
        onEdit();
      }}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        onEdit();
      }}
    >
      <MarkdownView text={note.text} />
    </div>
  );
}
