import { ArrowRight, FileOutput, PencilLine, Sparkle, Sparkles, Undo2 } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../ui/Button";
import { NetworkArt } from "../ui/NetworkArt";
import { StepBody, StepFooter, StepHeading, StepLead } from "./WizardLayout";

function Row({ icon, title, text }: { icon: ReactNode; title: string; text: string }) {
  return (
    <div className="flex gap-3">
      <span className="flex size-8 shrink-0 items-center justify-center rounded-lg bg-brand-muted text-brand-muted-foreground [&_svg]:size-4">
        {icon}
      </span>
      <div className="flex flex-col gap-0.5">
        <span className="text-sm font-medium">{title}</span>
        <span className="text-sm text-muted-foreground">{text}</span>
      </div>
    </div>
  );
}

export function IntroStep({ onNext }: { onNext: () => void }) {
  return (
    <StepBody step="intro">
      <NetworkArt className="w-32" />
      <div>
        <p className="mb-3 flex items-center gap-1.5 text-sm font-medium text-brand">
          <Sparkle className="size-3.5 fill-current" />
          Knowledge work for the agentic era
        </p>
        <StepHeading display>Write down what happens. Your agent does the rest.</StepHeading>
        <StepLead>
          Capture meetings, numbers, decisions and half-formed thoughts as they happen. Your agent organises them, keeps
          them connected and turns them into whatever you need, the moment you need it.
        </StepLead>
      </div>
      <div className="flex flex-col gap-4">
        <Row
          icon={<PencilLine />}
          title="Capture, don’t file"
          text="Each note lands in a topic: a living notebook your agent reads, connects and keeps current. No file names, no folder trees."
        />
        <Row
          icon={<Sparkles />}
          title="Ask for outcomes, not documents"
          text="“Prepare the board update.” “What drove the Q3 dip?” Your agent works through your notes, spreadsheets and PDFs, and every number traces back to its cell."
        />
        <Row
          icon={<FileOutput />}
          title="Documents are just the delivery"
          text="Docs, sheets and decks used to be where knowledge lived. Now it lives in one place, and Word, PowerPoint or PDF is an export in your brand, for when someone needs a file."
        />
      </div>
      <StepFooter
        left={
          <p className="flex items-start gap-2 text-xs text-muted-foreground">
            <Undo2 className="size-3.5 shrink-0" />
            Everything stays as plain files in a folder you own, and anything your agent changes can be undone.
          </p>
        }
      >
        <Button size="lg" onClick={onNext}>
          Choose your agent
          <ArrowRight data-icon="inline-end" />
        </Button>
      </StepFooter>
    </StepBody>
  );
}
