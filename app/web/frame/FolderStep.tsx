import { FolderOpen, LoaderCircle } from "lucide-react";
import { ErrorLine } from "../client/ErrorLine";
import type { ErrorNotice } from "../client/errors";
import { Button } from "../ui/Button";
import { FolderArt } from "../ui/FolderArt";
import { BackButton, StepBody, StepFooter, StepHeading, StepLead } from "./WizardLayout";

export function FolderStep({
  error,
  opening = null,
  onPick,
  onBack,
}: {
  error: ErrorNotice | null;
  opening?: string | null;
  onPick: () => void;
  onBack?: (() => void) | undefined;
}) {
  return (
    <StepBody step="folder">
      <FolderArt className="w-32" />
      <div>
        <StepHeading>Give your knowledge a home</StepHeading>
        <StepLead>
          Pick a folder to be your vault. Your notes, topics and drafts live there as plain Markdown files you can open,
          sync and back up like any others.
        </StepLead>
      </div>
      {error ? <ErrorLine notice={error} /> : null}
      {/* The first open of a large folder reads every file in it, which takes a while. */}
      {opening !== null ? (
        <p role="status" className="flex items-center gap-2 text-sm text-muted-foreground">
          <LoaderCircle className="size-4 shrink-0 motion-safe:animate-spin" />
          <span>
            Opening <span className="break-all">{opening}</span>… The first time, a large folder takes a while.
          </span>
        </p>
      ) : null}
      <StepFooter left={<BackButton onBack={onBack} />}>
        <Button size="lg" onClick={onPick} disabled={opening !== null}>
          {opening !== null ? (
            <LoaderCircle data-icon="inline-start" className="motion-safe:animate-spin" />
          ) : (
            <FolderOpen data-icon="inline-start" />
          )}
          Choose a folder
        </Button>
      </StepFooter>
    </StepBody>
  );
}
