import { FolderOpen } from "lucide-react";
import { ErrorLine } from "../client/ErrorLine";
import type { ErrorNotice } from "../client/errors";
import { Button } from "../ui/Button";
import { FolderArt } from "../ui/FolderArt";
import { BackButton, StepBody, StepFooter, StepHeading, StepLead } from "./WizardLayout";

export function FolderStep({ error, onPick, onBack }: { error: ErrorNotice | null; onPick: () => void; onBack?: (() => void) | undefined }) {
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
      <StepFooter left={<BackButton onBack={onBack} />}>
        <Button size="lg" onClick={onPick}>
          <FolderOpen data-icon="inline-start" />
          Choose a folder
        </Button>
      </StepFooter>
    </StepBody>
  );
}
