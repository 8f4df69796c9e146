// The styled combobox parts used by topic pickers; behaviour comes from the headless kit.
import { Combobox as BaseCombobox } from "@base-ui/react/combobox";
import { CheckIcon, XIcon } from "lucide-react";
import type { ComponentProps } from "react";
import { buttonClass } from "./Button";
import { cn } from "./cn";

type Cls = { className?: string };

export const Combobox = BaseCombobox.Root;

export function ComboboxInput({ className, ...props }: Cls & Omit<ComponentProps<typeof BaseCombobox.Input>, "className">) {
  return (
    <BaseCombobox.Input
      data-slot="combobox-input"
      className={cn(
        "h-8 w-full min-w-0 rounded-lg border border-input bg-transparent px-2.5 text-sm outline-none placeholder:text-muted-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30",
        className,
      )}
      {...props}
    />
  );
}

export function ComboboxTrigger({ className, ...props }: Cls & Omit<ComponentProps<typeof BaseCombobox.Trigger>, "className">) {
  return (
    <BaseCombobox.Trigger
      data-slot="combobox-trigger"
      className={cn("[&_svg:not([class*='size-'])]:size-4", className)}
      {...props}
    />
  );
}

export function ComboboxClear({ className, ...props }: Cls & Omit<ComponentProps<typeof BaseCombobox.Clear>, "className">) {
  return (
    <BaseCombobox.Clear
      data-slot="combobox-clear"
      aria-label="Clear"
      className={cn(buttonClass("ghost", "icon-xs"), className)}
      {...props}
    >
      <XIcon data-slot="input-group-button" />
    </BaseCombobox.Clear>
  );
}

export function ComboboxContent({
  className,
  sideOffset = 6,
  children,
}: Cls & { sideOffset?: number; children?: React.ReactNode }) {
  return (
    <BaseCombobox.Portal>
      <BaseCombobox.Positioner sideOffset={sideOffset} className="z-50">
        <BaseCombobox.Popup
          data-slot="combobox-content"
          className={cn(
            "w-(--anchor-width) min-w-[calc(var(--anchor-width)+1.75rem)] origin-(--transform-origin) overflow-hidden rounded-lg bg-popover text-popover-foreground shadow-md ring-1 ring-foreground/10",
            "transition-[opacity,scale] duration-100 data-[ending-style]:opacity-0 data-[starting-style]:opacity-0 motion-safe:data-[ending-style]:scale-95 motion-safe:data-[starting-style]:scale-95",
            className,
          )}
        >
          {children}
        </BaseCombobox.Popup>
      </BaseCombobox.Positioner>
    </BaseCombobox.Portal>
  );
}

export function ComboboxList({ className, ...props }: Cls & Omit<ComponentProps<typeof BaseCombobox.List>, "className">) {
  return (
    <BaseCombobox.List
      data-slot="combobox-list"
      className={cn(
        "no-scrollbar max-h-[min(calc(18rem-2.25rem),calc(var(--available-height)-2.25rem))] overflow-y-auto p-1 data-[empty]:p-0",
        className,
      )}
      {...props}
    />
  );
}

export function ComboboxItem({
  className,
  children,
  ...props
}: Cls & Omit<ComponentProps<typeof BaseCombobox.Item>, "className">) {
  return (
    <BaseCombobox.Item
      data-slot="combobox-item"
      className={cn(
        "relative flex w-full cursor-default items-center gap-2 rounded-md py-1 pr-8 pl-1.5 text-sm outline-none select-none data-[highlighted]:bg-accent data-[highlighted]:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50",
        className,
      )}
      {...props}
    >
      {children}
      <BaseCombobox.ItemIndicator className="absolute right-2 flex size-4 items-center justify-center">
        <CheckIcon className="size-4" />
      </BaseCombobox.ItemIndicator>
    </BaseCombobox.Item>
  );
}

export function ComboboxEmpty({ className, ...props }: Cls & Omit<ComponentProps<typeof BaseCombobox.Empty>, "className">) {
  return (
    <BaseCombobox.Empty
      data-slot="combobox-empty"
      className={cn("w-full justify-center py-2 text-center text-sm text-muted-foreground empty:hidden", className)}
      {...props}
    />
  );
}
