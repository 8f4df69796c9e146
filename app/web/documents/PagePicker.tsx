// Links a page to a topic, or makes a new page, from one search field.
import { FilePlus, FileText } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { api } from "../client/api";
import { ErrorLine } from "../client/ErrorLine";
import { type ErrorNotice, toNotice } from "../client/errors";
import type { ItemRef } from "../client/types";
import { PaletteDialog } from "../frame/PaletteDialog";
import { isSourcePage } from "../frame/routes";
import { useGo } from "../frame/shellContext";
import { cn } from "../ui/cn";
import { Kbd } from "../ui/Kbd";
import { clampHighlight, stepHighlight } from "../ui/listHighlight";
import { type PickerItem, pickerGroups } from "./places";

export interface PagePickerProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  topic?: string | null;
  onLinked?: () => void;
}

export function PagePicker({ open, onOpenChange, topic = null, onLinked }: PagePickerProps) {
  const go = useGo();
  const [text, setText] = useState("");
  const [pages, setPages] = useState<ItemRef[]>([]);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [highlight, setHighlight] = useState(0);
  const busy = useRef(false);
  const listId = useId();

  useEffect(() => {
    if (!open) return;
    setText("");
    setError(null);
    setHighlight(0);
    setPages([]);
    if (!topic) return;
    let alive = true;
    api.allFiles().then(
      (files) => alive && setPages(files.filter((f) => isSourcePage(f.path))),
      () => alive && setPages([]),
    );
    return () => {
      alive = false;
    };
  }, [open, topic]);

  const groups = pickerGroups(pages, topic, text);
  const flat = groups.flatMap((g) => g.items);
  const active = clampHighlight(highlight, flat.length);

  const choose = async (item: PickerItem) => {
    if (item.inTopic && item.path) {
      onOpenChange(false);
      go({ view: "topics", place: { kind: "doc", path: item.path } });
      return;
    }
    if (busy.current) return;
    busy.current = true;
    try {
      if (item.kind === "new") {
        const path = await api.createPage(text.trim(), topic).catch((e: unknown) => {
          setError(toNotice("Page not created. Try again.")(e));
          return null;
        });
        if (path) {
          onOpenChange(false);
          go({ view: "topics", place: { kind: "doc", path } });
        }
      } else if (item.path && topic) {
        const ok = await api.linkPage(topic, item.path).then(
          () => true,
          (e: unknown) => {
            setError(toNotice("Page not added. Try again.")(e));
            return false;
          },
        );
        if (ok) {
          onOpenChange(false);
          onLinked?.();
        }
      }
    } finally {
      busy.current = false;
    }
  };

  const name = topic ? "Find a page, or name a new one" : "Name the new page";
  let index = 0;
  return (
    <PaletteDialog open={open} onOpenChange={onOpenChange} label={topic ? "Add a page" : "New page"}>
      <div className="flex items-center gap-2 border-b px-3">
        <FilePlus className="size-4 shrink-0 text-muted-foreground" />
        <input
          autoFocus
          role="combobox"
          aria-expanded="true"
          aria-controls={listId}
          aria-label={name}
          placeholder={`${name}…`}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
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
              if (item) void choose(item);
            }
          }}
          className="h-12 min-w-0 flex-1 bg-transparent text-body outline-none placeholder:text-muted-foreground"
        />
        <Kbd>Esc</Kbd>
      </div>
      <div id={listId} role="listbox" aria-label="Pages" className="flex-1 overflow-y-auto p-1">
        {flat.length === 0 ? (
          <p className="py-6 text-center text-sm text-muted-foreground">{topic ? "Type to find a page, or a title for a new one." : "Type a title for the new page."}</p>
        ) : null}
        {groups.map((g) => (
          <div key={g.title} role="group" aria-label={g.title} className="pb-1">
            <div className="px-2 py-1.5 text-xs text-muted-foreground">{g.title}</div>
            {g.items.map((item) => {
              const i = index++;
              const Icon = item.kind === "new" ? FilePlus : FileText;
              return (
                <div
                  key={`${item.kind}:${item.path ?? item.label}`}
                  role="option"
                  aria-selected={i === active}
                  onPointerMove={() => setHighlight(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => void choose(item)}
                  className={cn("flex h-9 cursor-default items-center gap-2 rounded-md px-2 text-sm", i === active && "bg-accent text-accent-foreground")}
                >
                  <Icon className="size-4 shrink-0 text-muted-foreground" />
                  <span className="min-w-0 flex-1 truncate">{item.label}</span>
                  {item.hint ? <span className="max-w-[45%] truncate text-xs text-muted-foreground">{item.hint}</span> : null}
                </div>
              );
            })}
          </div>
        ))}
      </div>
      {error ? <ErrorLine notice={error} className="border-t px-3 py-2 text-sm" /> : null}
    </PaletteDialog>
  );
}
