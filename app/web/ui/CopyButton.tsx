import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, type ButtonProps } from "./Button";
import { cn } from "./cn";

const swap =
  "absolute inset-0 m-auto transition-[opacity,scale,filter] duration-300 ease-[cubic-bezier(.2,0,0,1)]";
const hidden = "opacity-0 motion-safe:scale-25 motion-safe:blur-[4px]";

export function CopyButton({ text, onClick, ...props }: ButtonProps & { text: string }) {
  const [copied, setCopied] = useState(false);
  const timers = useRef<number[]>([]);
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);

  return (
    <Button
      variant="ghost"
      size="xs"
      onClick={(e) => {
        onClick?.(e);
        // Every successful copy starts its own timer; the first to end restores the label.
        navigator.clipboard?.writeText(text).then(
          () => {
            setCopied(true);
            timers.current.push(window.setTimeout(() => setCopied(false), 1500));
          },
          () => {},
        );
      }}
      {...props}
    >
      <span data-icon="inline-start" className="relative inline-flex size-3">
        <Copy className={cn(swap, "size-3", copied && hidden)} />
        <Check className={cn(swap, "size-3", !copied && hidden)} />
      </span>
      {copied ? "Copied" : "Copy"}
    </Button>
  );
}
