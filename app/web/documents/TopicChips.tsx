// A row of topic badges: each goes to its topic; with a change handler they can be removed
// and added.
import { Plus, X } from "lucide-react";
import { useState } from "react";
import { topicOptions } from "../client/topics";
import { useGo } from "../frame/shellContext";
import { cn } from "../ui/cn";
import { clampHighlight, stepHighlight } from "../ui/listHighlight";
import { Tooltip, TooltipContent, TooltipTrigger } from "../ui/Tooltip";

export interface TopicChipsProps {
  topics: string[];
  filedBy?: "agent" | "mention" | null;
  allTopics: readonly { slug: string; name: string | null }[];
  onChange?: (topics: string[]) => void;
  optional?: boolean;
  className?: string;
}

export function TopicChips({ topics, filedBy, allTopics, onChange, optional = false, className }: TopicChipsProps) {
  const go = useGo();
  const [adding, setAdding] = useState(false);
  const tip =
    filedBy === "agent"
      ? "Filed by the agent. Remove or add topics to correct it."
      : filedBy === "mention"
        ? "Filed by your #mention."
        : null;
  const removable = onChange && (optional || topics.length > 1);
  return (
    <div data-slot="topic-chips" className={cn("group/chips flex flex-wrap items-center gap-1", className)}>
      {topics.map((slug) => {
        const badge = (
          <span className="inline-flex h-5 items-center gap-0.5 rounded-full bg-brand-muted px-2 text-xs text-brand-muted-foreground">
            <button type="button" className="hover:underline" onClick={() => go({ view: "topics", place: { kind: "topic", slug } })}>
              #{slug}
            </button>
            {removable ? (
              <button
                type="button"
                aria-label={`Remove #${slug}`}
                className="rounded-full opacity-70 hover:opacity-100"
                onClick={() => onChange(topics.filter((t) => t !== slug))}
              >
                <X className="size-3" />
              </button>
            ) : null}
          </span>
        );
        return tip ? (
          <Tooltip key={slug}>
            <TooltipTrigger render={badge} />
            <TooltipContent>{tip}</TooltipContent>
          </Tooltip>
        ) : (
          <span key={slug}>{badge}</span>
        );
      })}
      {onChange && !adding ? (
        <button
          type="button"
          aria-label="Add topic"
          onClick={() => setAdding(true)}
          className="inline-flex size-5 items-center justify-center rounded-full opacity-40 group-hover/chips:opacity-100 hover:bg-muted focus-visible:opacity-100"
        >
          <Plus className="size-3" />
        </button>
      ) : null}
      {onChange && adding ? (
        <TopicAdder
          topics={topics}
          allTopics={allTopics}
          onAdd={(slug) => {
            setAdding(false);
            if (!topics.includes(slug)) onChange([...topics, slug]);
          }}
          onCancel={() => setAdding(false)}
        />
      ) : null}
    </div>
  );
}

export function TopicAdder({
  topics,
  allTopics,
  onAdd,
  onCancel,
}: {
  topics: string[];
  allTopics: readonly { slug: string; name: string | null }[];
  onAdd: (slug: string) => void;
  onCancel: () => void;
}) {
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const options = topicOptions(query, allTopics, topics);
  const active = clampHighlight(highlight, options.length);
  return (
    <span className="relative">
      <input
        autoFocus
        role="combobox"
        aria-expanded="true"
        aria-label="Add topic"
        placeholder="#topic"
        value={query}
        onChange={(e) => {
          setQuery(e.target.value);
          setHighlight(0);
        }}
        onBlur={onCancel}
        onKeyDown={(e) => {
          if (e.key === "Escape") onCancel();
          else if (e.key === "ArrowDown") setHighlight(stepHighlight(active, 1, options.length));
          else if (e.key === "ArrowUp") setHighlight(stepHighlight(active, -1, options.length));
          else if (e.key === "Enter" && options[active]) onAdd(options[active].value);
          else return;
          e.preventDefault();
        }}
        className="h-6 w-40 rounded-md border bg-input/30 px-2 text-xs outline-none"
      />
      <ul role="listbox" className="absolute top-7 left-0 z-20 w-48 rounded-md bg-popover p-1 text-xs shadow-md ring-1 ring-foreground/10">
        {options.length === 0 ? <li className="px-2 py-1 text-muted-foreground">Type a topic name</li> : null}
        {options.map((o, i) => (
          <li
            key={o.value}
            role="option"
            aria-selected={i === active}
            onPointerMove={() => setHighlight(i)}
            onMouseDown={(e) => {
              e.preventDefault();
              onAdd(o.value);
            }}
            className="cursor-pointer rounded px-2 py-1 aria-selected:bg-accent"
          >
            {o.label}
          </li>
        ))}
      </ul>
    </span>
  );
}
