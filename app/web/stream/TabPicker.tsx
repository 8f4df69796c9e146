// Opens or creates a topic tab in the composer.
import { Hash, Plus } from "lucide-react";
import { useState } from "react";
import { topicOptions } from "../client/topics";
import { Popover, PopoverContent, PopoverTrigger } from "../ui/Popover";
import { buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { stepHighlight } from "../ui/listHighlight";

export function TabPicker({
  open,
  onOpenChange,
  allTopics,
  disabled,
  showLabel,
  onPick,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  allTopics: readonly { slug: string; name: string | null }[];
  disabled: boolean;
  showLabel: boolean;
  onPick: (slug: string) => void;
}) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const options = topicOptions(query, allTopics);
  const pick = (slug: string) => {
    onOpenChange(false);
    onPick(slug);
  };
  return (
    <Popover
      open={open}
      onOpenChange={(o) => {
        if (o) {
          setQuery("");
          setHighlight(0);
        }
        onOpenChange(o);
      }}
    >
      <PopoverTrigger
        disabled={disabled}
        aria-label="Open or create a topic tab"
        title="Open or create a topic tab"
        className={buttonClass("ghost", showLabel ? "xs" : "icon-xs")}
      >
        <Plus aria-hidden="true" />
        {showLabel ? "New topic" : null}
      </PopoverTrigger>
      <PopoverContent side="top" align="start" className="w-64 gap-1 p-1">
        <div className="flex items-center gap-2 border-b px-2 pb-1">
          <Hash aria-hidden="true" className="size-3.5 text-muted-foreground" />
          <input
            autoFocus
            aria-label="Find or create topic"
            placeholder="Find or create topic…"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={(e) => {
              const n = options.length;
              if (e.key === "ArrowDown" && n) {
                e.preventDefault();
                setHighlight((h) => stepHighlight(h, 1, n));
              } else if (e.key === "ArrowUp" && n) {
                e.preventDefault();
                setHighlight((h) => stepHighlight(h, -1, n));
              } else if (e.key === "Enter" && options[highlight]) {
                e.preventDefault();
                pick(options[highlight].value);
              }
            }}
            className="h-7 flex-1 bg-transparent text-sm outline-none"
          />
        </div>
        <ul role="listbox" aria-label="Topics" className="no-scrollbar max-h-56 overflow-y-auto text-sm">
          {options.length === 0 ? <li className="px-2 py-1.5 text-muted-foreground">Type a topic name</li> : null}
          {options.map((o, i) => (
            <li
              key={o.value}
              role="option"
              aria-selected={i === highlight}
              onMouseEnter={() => setHighlight(i)}
              onClick={() => pick(o.value)}
              className={cn("cursor-default rounded-md px-2 py-1.5", i === highlight && "bg-accent")}
            >
              {o.label}
            </li>
          ))}
        </ul>
      </PopoverContent>
    </Popover>
  );
}
