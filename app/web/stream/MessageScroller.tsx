// The scrolling timeline: headless parts over the scroll controller, with thin styled
// wrappers that the Stream uses.
import { ArrowDown } from "lucide-react";
import {
  createContext,
  type ComponentProps,
  type ReactNode,
  useContext,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
} from "react";
import { buttonClass } from "../ui/Button";
import { cn } from "../ui/cn";
import { type RenderOverride, renderWithState } from "../ui/renderWithState";
import { ScrollController, type ScrollerOptions } from "./scrollController";

interface ScrollerContext {
  controller: ScrollController;
  viewport: React.RefObject<HTMLDivElement | null>;
  content: React.RefObject<HTMLDivElement | null>;
  items: Map<string, HTMLElement>;
}

const Ctx = createContext<ScrollerContext | null>(null);

function useScroller(message: string): ScrollerContext {
  const ctx = useContext(Ctx);
  if (!ctx) throw new Error(message);
  return ctx;
}

export function useMessageScroller() {
  const { controller, viewport } = useScroller("useMessageScroller must be used within a MessageScroller.");
  return {
    scrollToEnd: controller.scrollToEnd,
    scrollToStart: controller.scrollToStart,
    atEnd: () => controller.atEnd(),
    viewport: () => viewport.current,
  };
}

export function MessageScrollerProvider({
  autoScroll = false,
  defaultScrollPosition = "end",
  scrollEdgeThreshold = 8,
  children,
}: Partial<ScrollerOptions> & { children: ReactNode }) {
  const [controller] = useState(() => new ScrollController({ autoScroll, defaultScrollPosition, scrollEdgeThreshold }));
  const viewport = useRef<HTMLDivElement | null>(null);
  const content = useRef<HTMLDivElement | null>(null);
  const [items] = useState(() => new Map<string, HTMLElement>());
  useEffect(() => controller.setAutoScroll(autoScroll), [controller, autoScroll]);
  useLayoutEffect(() => {
    if (viewport.current && content.current) controller.attach(viewport.current, content.current);
    return () => controller.detach();
  }, [controller]);
  return <Ctx.Provider value={{ controller, viewport, content, items }}>{children}</Ctx.Provider>;
}

type PartProps = ComponentProps<"div"> & { render?: RenderOverride<Record<string, unknown>> };

export function MessageScrollerRoot({ className, render, ...props }: PartProps) {
  const { controller } = useScroller("useMessageScroller must be used within a MessageScroller.");
  const ref = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => (ref.current ? controller.addRoot(ref.current) : undefined), [controller]);
  return renderWithState(
    "div",
    [{ ref, className: cn("relative flex min-h-0 flex-1 flex-col overflow-hidden", className) }, props],
    render,
    { slot: "message-scroller" },
  );
}

export function MessageScrollerViewport({ className, render, ...props }: PartProps) {
  const { viewport } = useScroller("useMessageScroller must be used within a MessageScroller.");
  return renderWithState(
    "div",
    [
      {
        ref: viewport,
        role: "region",
        "aria-label": "Messages",
        tabIndex: 0,
        "data-pending-scroll": "",
        className: cn(
          "scroll-fade-b min-h-0 flex-1 overflow-y-auto overscroll-contain outline-none [scrollbar-gutter:stable] [scrollbar-width:thin]",
          "data-[autoscrolling]:[scrollbar-color:transparent_transparent] data-[pending-scroll]:invisible",
          className,
        ),
      },
      props,
    ],
    render,
    { slot: "message-scroller-viewport" },
  );
}

export function MessageScrollerContent({ className, render, ...props }: PartProps) {
  const { content } = useScroller("useMessageScroller must be used within a MessageScroller.");
  return renderWithState(
    "div",
    [{ ref: content, role: "log", "aria-relevant": "additions", className: cn("flex min-h-full flex-col", className) }, props],
    render,
    { slot: "message-scroller-content" },
  );
}

export function MessageScrollerItem({ messageId, className, render, ...props }: PartProps & { messageId: string }) {
  const ctx = useContext(Ctx);
  if (!ctx) throw new Error("MessageScrollerItem must be used within a MessageScroller.");
  const register = (el: HTMLElement | null) => {
    if (el) ctx.items.set(messageId, el);
    else ctx.items.delete(messageId);
  };
  return renderWithState(
    "div",
    [{ ref: register, "data-message-id": messageId, className: cn("shrink-0", className) }, props],
    render,
    { slot: "message-scroller-item" },
  );
}

export function MessageScrollerButton({
  direction = "end",
  behavior = "smooth",
  className,
}: {
  direction?: "end" | "start";
  behavior?: ScrollBehavior;
  className?: string;
}) {
  const { controller } = useScroller("useMessageScroller must be used within a MessageScroller.");
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const active = direction === "end" ? state.end : state.start;
  return (
    <button
      type="button"
      data-slot="message-scroller-button"
      data-active={active ? "true" : "false"}
      inert={!active}
      tabIndex={active ? 0 : -1}
      onClick={(e) => {
        if (!active) return;
        e.currentTarget.blur();
        if (direction === "end") controller.scrollToEnd(behavior);
        else controller.scrollToStart(behavior);
      }}
      className={cn(
        buttonClass("secondary", "icon-sm"),
        "absolute left-1/2 -translate-x-1/2 rounded-full shadow-md transition-[opacity,scale,translate]",
        direction === "end" ? "bottom-4" : "top-4",
        active
          ? "opacity-100 duration-200"
          : cn("pointer-events-none scale-95 opacity-0 duration-150", direction === "end" ? "translate-y-2" : "-translate-y-2"),
        className,
      )}
    >
      <ArrowDown className={cn(direction === "start" && "rotate-180")} />
      <span className="sr-only">{direction === "end" ? "Scroll to end" : "Scroll to start"}</span>
    </button>
  );
}
