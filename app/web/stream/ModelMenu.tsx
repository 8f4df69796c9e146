// The model for the next request: the plan's default, or one of the agent's choices.
import { Menu } from "@base-ui/react/menu";
import { Check, ChevronDown } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../client/api";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { Models } from "../client/types";
import { buttonClass } from "../ui/Button";

const DEFAULT = "\u0000default";

export function modelLabel(m: Models): string {
  const selected = m.choices.find((c) => c.id === m.selected);
  return selected?.name ?? m.default?.name ?? m.choices[0]?.name ?? "Default";
}

function checkedValue(m: Models): string {
  if (m.selected !== null) return m.selected;
  if (m.has_default) return DEFAULT;
  return m.default?.id ?? m.choices[0]?.id ?? DEFAULT;
}

// The composer loads the choices once, when it is first shown; a failure leaves the menu out.
export function useModels(): [Models | null, (m: Models) => void] {
  const [models, setModels] = useState<Models | null>(null);
  useEffect(() => {
    api.models().then(setModels, () => {});
  }, []);
  return [models, setModels];
}

export function ModelMenu({
  models,
  setModels,
  onError,
  onClosed,
}: {
  models: Models;
  setModels: (m: Models) => void;
  onError: (n: ErrorNotice) => void;
  onClosed: () => void;
}) {
  const choose = (value: string) => {
    const previous = models;
    const id = value === DEFAULT ? null : value;
    setModels({ ...models, selected: id });
    api.setModel(id).catch((e) => {
      setModels(previous);
      onError(toNotice("Model not changed. Try again.")(e));
    });
  };
  const label = modelLabel(models);
  return (
    <Menu.Root onOpenChange={(open) => !open && onClosed()}>
      <Menu.Trigger aria-label={`Model: ${label}`} title="Used from your next request" className={buttonClass("ghost", "xs", "text-muted-foreground")}>
        {label}
        <ChevronDown aria-hidden="true" />
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Positioner side="top" align="end" sideOffset={6} className="z-50">
          <Menu.Popup className="min-w-48 rounded-lg bg-popover p-1 text-sm text-popover-foreground shadow-md ring-1 ring-foreground/10 outline-none">
            <Menu.Group>
              <Menu.GroupLabel className="px-2 py-1 text-xs text-muted-foreground">Model</Menu.GroupLabel>
              <Menu.RadioGroup value={checkedValue(models)} onValueChange={(v) => choose(String(v))}>
                {models.has_default ? (
                  <Menu.RadioItem value={DEFAULT} className="flex cursor-default items-start gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-accent">
                    <span className="flex size-4 items-center"><Menu.RadioItemIndicator><Check className="size-3.5" /></Menu.RadioItemIndicator></span>
                    <span className="flex flex-col">
                      Default
                      <span className="text-xs text-muted-foreground">{models.default?.name ?? "Your plan’s default"}</span>
                    </span>
                  </Menu.RadioItem>
                ) : null}
                {models.choices.map((c) => (
                  <Menu.RadioItem key={c.id} value={c.id} className="flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-accent">
                    <span className="flex size-4 items-center"><Menu.RadioItemIndicator><Check className="size-3.5" /></Menu.RadioItemIndicator></span>
                    {c.name}
                  </Menu.RadioItem>
                ))}
              </Menu.RadioGroup>
            </Menu.Group>
          </Menu.Popup>
        </Menu.Positioner>
      </Menu.Portal>
    </Menu.Root>
  );
}
