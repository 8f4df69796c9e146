import { type ClassValue, clsx } from "clsx";
import { extendTailwindMerge } from "tailwind-merge";

// The merger knows our two extra text sizes as font sizes, so a later `text-body`
// replaces an earlier `text-sm` rather than sitting beside it.
const merge = extendTailwindMerge({
  extend: { classGroups: { "font-size": [{ text: ["body", "subhead"] }] } },
});

export function cn(...inputs: ClassValue[]): string {
  return merge(clsx(inputs));
}
