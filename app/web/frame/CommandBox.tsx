import { CopyButton } from "../ui/CopyButton";

// A command to paste into a terminal, with a button that copies it.
export function CommandBox({ command }: { command: string }) {
  return (
    <div data-slot="command-box" className="flex items-center gap-2 rounded-lg border py-1.5 pr-1.5 pl-3">
      <code className="min-w-0 flex-1 font-mono text-sm break-all">{command}</code>
      <CopyButton text={command} aria-label={`Copy ${command}`} />
    </div>
  );
}
