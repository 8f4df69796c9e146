// Stands in for the Stream view until it lands; it takes the same properties.
import type { HarnessStatus, VaultInfo } from "../client/types";
import type { StreamDraft } from "./streamDraft";

export interface StreamViewProps {
  vault: VaultInfo;
  status: HarnessStatus | null;
  filter: string | null;
  draft: StreamDraft | null;
  onWrite: (text?: string) => void;
  hidden: boolean;
}

export function StreamPlaceholder({ filter, draft, hidden }: StreamViewProps) {
  return (
    <section data-slot="stream-view" hidden={hidden} className="mx-auto w-full max-w-3xl flex-1 overflow-auto p-6">
      <p className="text-sm text-muted-foreground">{filter ? `Conversation about #${filter}` : "Stream"}</p>
      {draft ? (
        <p data-slot="stream-draft" data-mode={draft.mode ?? ""} data-send={draft.send ? "true" : "false"} className="mt-4 text-body whitespace-pre-wrap">
          {draft.text ?? ""}
        </p>
      ) : null}
    </section>
  );
}
