// The header's word on the agent: who works for the user, whether it is ready, and what to do.
import { CircleCheck, LoaderCircle, Repeat, TriangleAlert } from "lucide-react";
import type { HarnessStatus } from "../client/types";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { Popover, PopoverContent, PopoverTrigger } from "../ui/Popover";
import { explanation, triggerLabel } from "./agentStatus";

export interface AgentStatusPopoverProps {
  status: HarnessStatus | null;
  model: string | null;
  onRecheck: () => void;
  onSwitchAgent: () => void;
}

export function AgentStatusPopover({ status, model, onRecheck, onSwitchAgent }: AgentStatusPopoverProps) {
  const label = triggerLabel(status);
  const problem = status !== null && status.problem !== null;
  return (
    <Popover>
      <PopoverTrigger
        data-slot="agent-status"
        aria-label={label}
        render={
          <Button
            variant="ghost"
            size="sm"
            className={cn("font-normal text-muted-foreground", problem && "text-warn")}
          />
        }
      >
        {!status ? (
          <LoaderCircle className="motion-safe:animate-spin" />
        ) : problem ? (
          <TriangleAlert />
        ) : (
          <CircleCheck className="text-success" />
        )}
        <span className="hidden sm:inline">{label}</span>
      </PopoverTrigger>
      <PopoverContent align="end" sideOffset={4} className="w-80 gap-3 p-3">
        {status ? (
          <p className="text-sm text-muted-foreground">
            {explanation(status).map((p, i) =>
              "code" in p ? (
                <code key={i} className="rounded bg-muted px-1 py-0.5 font-mono text-xs text-foreground">
                  {p.code}
                </code>
              ) : (
                <span key={i}>{p.text}</span>
              ),
            )}
          </p>
        ) : null}
        {status && status.problem === null && model ? (
          <p className="text-sm text-muted-foreground">
            Model: <span className="font-mono text-xs text-foreground">{model}</span>
          </p>
        ) : null}
        <div className="flex gap-2">
          <Button variant="outline" size="sm" onClick={onRecheck}>
            Check again
          </Button>
          <Button variant="ghost" size="sm" onClick={onSwitchAgent}>
            <Repeat data-icon="inline-start" />
            Switch agent
          </Button>
        </div>
      </PopoverContent>
    </Popover>
  );
}
