import { PanelLeft, PanelLeftClose } from "lucide-react";
import { Button } from "../ui/Button";
import { isApple, modifierSymbol } from "../ui/keys";
import type { SidebarState } from "./useSidebar";

export function sidebarToggleName(s: Pick<SidebarState, "docked" | "wide" | "open">): string {
  if (s.docked) return "Close the sidebar";
  if (s.wide) return "Keep the sidebar open";
  return s.open ? "Close the sidebar" : "Open the sidebar";
}

export function SidebarToggle({ sidebar }: { sidebar: SidebarState }) {
  const name = sidebarToggleName(sidebar);
  return (
    <Button
      ref={sidebar.toggleRef}
      variant="ghost"
      size="icon-sm"
      aria-label={name}
      title={`${name} (${modifierSymbol()}\\)`}
      aria-expanded={sidebar.open}
      aria-controls="sidebar"
      aria-keyshortcuts={isApple() ? "Meta+\\" : "Control+\\"}
      onClick={sidebar.toggle}
      onPointerEnter={sidebar.pointerEnter}
      onPointerLeave={sidebar.pointerLeave}
    >
      {sidebar.docked ? <PanelLeftClose /> : <PanelLeft />}
    </Button>
  );
}
