import { Folder, Hash, MessagesSquare, Settings } from "lucide-react";
import type { ReactNode } from "react";
import { ErrorLine } from "../client/ErrorLine";
import type { ErrorNotice } from "../client/errors";
import type { TopicRow } from "../client/types";
import { cn } from "../ui/cn";
import { activityLine } from "../ui/format";
import type { Route } from "./routes";
import type { SidebarState } from "./useSidebar";

interface SidebarProps {
  sidebar: SidebarState;
  route: Route;
  overview: { topics: TopicRow[] } | null;
  error: ErrorNotice | null;
  go: (route: Route) => void;
}

function SidebarItem({
  icon,
  title,
  detail,
  current,
  onSelect,
}: {
  icon: ReactNode;
  title: string;
  detail?: string;
  current: boolean;
  onSelect: () => void;
}) {
  return (
    <button
      type="button"
      data-slot="sidebar-item"
      aria-current={current ? "page" : undefined}
      onClick={onSelect}
      className={cn(
        "flex w-full items-start gap-2 rounded-lg px-2 py-1.5 text-left text-sm outline-none hover:bg-accent/60 focus-visible:ring-[3px] focus-visible:ring-ring/50 [&_svg]:mt-0.5 [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground",
        current && "bg-accent text-accent-foreground",
      )}
    >
      {icon}
      <span className="flex min-w-0 flex-col">
        <span className={cn("truncate", current ? "font-semibold" : "font-medium")}>{title}</span>
        {detail ? <span className="truncate text-xs text-muted-foreground">{detail}</span> : null}
      </span>
    </button>
  );
}

export function Sidebar({ sidebar, route, overview, error, go }: SidebarProps) {
  const choose = (next: Route) => {
    if (sidebar.transient) sidebar.close();
    sidebar.toggleRef.current?.focus();
    go(next);
  };
  const place = route.view === "topics" ? route.place : null;
  const now = new Date();

  return (
    <nav
      id="sidebar"
      aria-label="Sidebar"
      ref={sidebar.sidebarRef}
      data-slot="sidebar"
      data-state={sidebar.docked ? "docked" : sidebar.open ? "open" : "closed"}
      inert={!sidebar.open}
      onPointerEnter={sidebar.pointerEnter}
      onPointerLeave={sidebar.pointerLeave}
      onKeyDown={(e) => {
        if (e.key !== "Escape" || sidebar.docked) return;
        e.preventDefault();
        sidebar.close();
        sidebar.toggleRef.current?.focus();
      }}
      className={cn(
        "flex w-64 shrink-0 flex-col gap-0.5 overflow-y-auto p-2",
        sidebar.docked
          ? "border-r"
          : cn(
              "absolute top-2 bottom-2 left-2 z-40 rounded-xl border bg-popover text-popover-foreground shadow-lg",
              "motion-reduce:translate-x-0",
              // Opening shows the items at once, so the first can take the focus; closing hides
              // them only once the panel has slid away.
              sidebar.open
                ? "visible translate-x-0 opacity-100 transition-[translate,opacity] duration-150 ease-out"
                : "invisible -translate-x-[calc(100%+1rem)] transition-[translate,opacity,visibility] duration-100 ease-in motion-reduce:opacity-0 motion-reduce:duration-150",
            ),
      )}
    >
      <SidebarItem
        icon={<MessagesSquare />}
        title="Stream"
        current={route.view === "stream"}
        onSelect={() => choose({ view: "stream", filter: null })}
      />
      <SidebarItem
        icon={<Folder />}
        title="All files"
        current={place?.kind === "files" || place?.kind === "doc"}
        onSelect={() => choose({ view: "topics", place: { kind: "files" } })}
      />
      <p className="mt-3 px-2 pb-1 text-xs text-muted-foreground">Topics</p>
      {!overview ? <ErrorLine notice={error} className="px-2" /> : null}
      {overview && overview.topics.length === 0 ? (
        <p className="px-2 text-sm text-muted-foreground">No topics yet. Pick a new topic for a note to start one.</p>
      ) : null}
      {overview?.topics.map((t) => (
        <SidebarItem
          key={t.slug}
          icon={<Hash />}
          title={t.name}
          detail={activityLine(t.items, t.last_activity, now)}
          current={place?.kind === "topic" && place.slug === t.slug}
          onSelect={() => choose({ view: "topics", place: { kind: "topic", slug: t.slug } })}
        />
      ))}
      <div className="mt-auto border-t pt-2">
        <SidebarItem
          icon={<Settings />}
          title="Settings"
          current={route.view === "settings"}
          onSelect={() => choose({ view: "settings" })}
        />
      </div>
    </nav>
  );
}
