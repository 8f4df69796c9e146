// Dates, counts and small wording shared by the views.

function parseTime(ts: string | null | undefined): Date | null {
  if (!ts) return null;
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function shortTime(ts: string, now: Date = new Date()): string {
  const d = parseTime(ts);
  if (!d) return ts;
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return sameDay
    ? d.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })
    : d.toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export function relativeTime(ts: string, now: Date = new Date()): string {
  const d = parseTime(ts);
  if (!d) return "";
  const seconds = Math.max(0, (now.getTime() - d.getTime()) / 1000);
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} h ago`;
  const days = Math.floor(seconds / 86400);
  return days === 1 ? "yesterday" : `${days} days ago`;
}

export function activityLine(items: number, lastActivity: string | null | undefined, now: Date = new Date()): string {
  const count = items === 1 ? "1 item" : `${items} items`;
  const d = parseTime(lastActivity);
  if (!lastActivity || !d) return count;
  const days = Math.floor(Math.max(0, now.getTime() - d.getTime()) / 86_400_000);
  if (days >= 3) return `Quiet for ${days} days · ${count}`;
  return `Updated ${relativeTime(lastActivity, now)} · ${count}`;
}
