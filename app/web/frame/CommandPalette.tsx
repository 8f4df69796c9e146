// Jump to a topic or a document, or run one of the app's actions.
import { Eraser, FileText, FolderOpen, Hash, Palette, RefreshCw, Search, Settings, Sparkles } from "lucide-react";
import { type ReactNode, useEffect, useId, useMemo, useRef, useState } from "react";
import { api } from "../client/api";
import type { ItemRef, TopicSummary } from "../client/types";
import { cn } from "../ui/cn";
import { Kbd } from "../ui/Kbd";
import { clampHighlight, stepHighlight } from "../ui/listHighlight";
import {
  brandRequest,
  fileItem,
  filterGroups,
  type PaletteItem,
  paletteGroups,
  previousMonthName,
  TIDY_REQUEST,
  topicItem,
} from "./palette";
import { PaletteDialog } from "./PaletteDialog";
import { isOpenable, type Route } from "./routes";

export interface CommandPaletteProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  go: (route: Route) => void;
  recent: string[];
  onSend: (text: string) => void;
  onSwitchVault: () => void;
  onCheckStatus: () => void;
  onClearOld: () => void;
}

interface Item extends PaletteItem {
  icon: ReactNode;
  run: () => void;
}

export function CommandPalette({ open, onOpenChange, go, recent, onSend, onSwitchVault, onCheckStatus, onClearOld }: CommandPaletteProps) {
  const [topics, setTopics] = useState<TopicSummary[]>([]);
  const [files, setFiles] = useState<ItemRef[]>([]);
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const listId = useId();
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    setQuery("");
    setHighlight(0);
    let alive = true;
    api.topics().then((t) => alive && setTopics(t), () => {});
    api.allFiles().then((f) => alive && setFiles(f.filter((i) => isOpenable(i.path))), () => {});
    return () => {
      alive = false;
    };
  }, [open]);

  const groups = useMemo(() => {
    const actions: Item[] = [
      {
        value: "tidy",
        label: "Tidy up the library",
        icon: <Sparkles className="text-brand" />,
        hint: "Sends to the agent",
        run: () => onSend(TIDY_REQUEST),
      },
      {
        value: "brand",
        label: "Set up branding",
        icon: <Palette className="text-brand" />,
        hint: "Sends to the agent",
        run: () =>
          void api.setUpBrand().then(
            (setup) => onSend(brandRequest(setup)),
            () => onSend(brandRequest(null)),
          ),
      },
      {
        value: "settings",
        label: "Settings",
        icon: <Settings />,
        hint: "Pixabay API key and preferences",
        run: () => go({ view: "settings" }),
      },
      { value: "vault", label: "Change folder", icon: <FolderOpen />, run: onSwitchVault },
      { value: "status", label: "Check the connection to the agent", icon: <RefreshCw />, run: onCheckStatus },
      { value: "clear", label: "Clear old conversations", icon: <Eraser />, hint: `Before ${previousMonthName()}`, run: onClearOld },
    ];
    const topicItems: Item[] = topics.map((t) => ({
      ...topicItem(t),
      icon: <Hash />,
      run: () => go({ view: "topics", place: { kind: "topic", slug: t.slug } }),
    }));
    const fileItems: Item[] = files.map((f) => ({
      ...fileItem(f),
      icon: <FileText />,
      run: () => go({ view: "topics", place: { kind: "doc", path: f.path } }),
    }));
    return paletteGroups(recent, actions, topicItems, fileItems);
  }, [topics, files, recent, go, onSend, onSwitchVault, onCheckStatus, onClearOld]);

  const shown = filterGroups(groups, query);
  const flat = shown.flatMap((g) => g.items);
  const active = clampHighlight(highlight, flat.length);

  useEffect(() => {
    listRef.current?.querySelector("[data-highlighted]")?.scrollIntoView({ block: "nearest" });
  }, [active, query]);

  const choose = (item: Item) => {
    onOpenChange(false);
    item.run();
  };

  const optionId = (i: number) => `${listId}-${i}`;
  let index = 0;

  return (
    <PaletteDialog open={open} onOpenChange={onOpenChange} label="Search and commands">
      <div className="flex items-center gap-2 border-b px-3">
        <Search className="size-4 shrink-0 text-muted-foreground" />
        <input
          autoFocus
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={flat.length > 0 ? optionId(active) : undefined}
          aria-label="Search topics, files and commands"
          placeholder="Jump to a topic or file, or type a command…"
          className="h-12 min-w-0 flex-1 bg-transparent text-body outline-none placeholder:text-muted-foreground"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              setHighlight(stepHighlight(active, 1, flat.length));
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              setHighlight(stepHighlight(active, -1, flat.length));
            } else if (e.key === "Enter") {
              e.preventDefault();
              const item = flat[active];
              if (item) choose(item);
            }
          }}
        />
        <Kbd>Esc</Kbd>
      </div>
      <div ref={listRef} id={listId} role="listbox" aria-label="Results" className="flex-1 overflow-y-auto p-1">
        {flat.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted-foreground">Nothing matches. Try a topic name or #slug.</p>
        ) : null}
        {shown.map((g) => (
          <div key={g.value} role="group" aria-labelledby={`${listId}-g-${g.value}`} className="pb-1">
            <div id={`${listId}-g-${g.value}`} className="px-2 py-1.5 text-xs text-muted-foreground">
              {g.value}
            </div>
            {g.items.map((item) => {
              const i = index++;
              return (
                <div
                  key={item.value}
                  id={optionId(i)}
                  role="option"
                  aria-selected={i === active}
                  data-highlighted={i === active ? "" : undefined}
                  data-value={item.value}
                  onPointerMove={() => setHighlight(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(item)}
                  className={cn(
                    "flex h-9 cursor-default items-center gap-2 rounded-md px-2 text-sm select-none [&_svg]:size-4 [&_svg]:shrink-0 [&_svg:not([class*='text-'])]:text-muted-foreground",
                    i === active && "bg-accent text-accent-foreground",
                  )}
                >
                  {item.icon}
                  <span className="min-w-0 flex-1 truncate">{item.label}</span>
                  {item.hint ? <span className="ml-auto max-w-[45%] shrink-0 truncate text-xs text-muted-foreground">{item.hint}</span> : null}
                </div>
              );
            })}
          </div>
        ))}
      </div>
    </PaletteDialog>
  );
}
