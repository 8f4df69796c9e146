import type { ErrorNotice } from "./errors";

export function ErrorLine({ notice, className }: { notice: ErrorNotice | null | undefined; className?: string }) {
  if (!notice) return null;
  return (
    <p role="alert" className={`text-sm text-destructive ${className ?? ""}`}>
      {notice.next}
      {notice.reason ? <span className="text-muted-foreground"> {notice.reason}</span> : null}
      {notice.retry ? (
        <button
          type="button"
          onClick={notice.retry}
          className="ml-1 text-xs text-brand underline-offset-4 hover:underline"
        >
          Try again
        </button>
      ) : null}
    </p>
  );
}
