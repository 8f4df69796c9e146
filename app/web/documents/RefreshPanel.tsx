// Re-runs the cited queries against the files as they are now and shows what moved.
import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../client/api";
import type { Cite } from "../markdown/citations";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { distinctIds, type Rerun, refreshRow, rowCountLine } from "./refreshModel";

async function rerun(id: string): Promise<Rerun> {
  const was = await api.queryRecord(id).catch(() => null);
  try {
    return { was, now: await api.rerunQuery(id), error: null };
  } catch (e) {
    return { was, now: null, error: String(e instanceof Error ? e.message : e) };
  }
}

export function RefreshPanel({ cites, refreshKey, onClose }: { cites: Cite[]; refreshKey: unknown; onClose: () => void }) {
  const ids = distinctIds(cites);
  const key = ids.join(",");
  const [results, setResults] = useState<Map<string, Rerun> | null>(null);

  useEffect(() => {
    let alive = true;
    if (ids.length === 0) {
      setResults(new Map());
      return;
    }
    setResults(null);
    Promise.all(ids.map(async (id) => [id, await rerun(id)] as const)).then((pairs) => {
      if (alive) setResults(new Map(pairs));
    });
    return () => {
      alive = false;
    };
  }, [key, refreshKey]);

  return (
    <section aria-label="Refresh" data-slot="refresh-panel" className="flex flex-col gap-2 rounded-lg bg-muted p-3 text-sm">
      <div className="flex items-center gap-2">
        <p className="flex-1 font-medium">The cited numbers, worked out again from the files as they are now</p>
        <Button variant="ghost" size="icon-xs" aria-label="Close refresh" onClick={onClose}>
          <X />
        </Button>
      </div>
      {results === null ? (
        <p className="text-muted-foreground">Running the queries again…</p>
      ) : (
        <>
          <table className="w-full text-sm tabular-nums">
            <thead>
              <tr className="border-b text-left text-muted-foreground">
                <th className="py-1 font-medium">Number</th>
                <th className="py-1 text-right font-medium">Was</th>
                <th className="py-1 text-right font-medium">Now</th>
              </tr>
            </thead>
            <tbody>
              {cites.map((c, i) => {
                const row = refreshRow(c, results.get(c.id));
                return (
                  <tr key={i} className="border-b last:border-0">
                    <td className="py-1">
                      {row.label} <span className="font-mono text-xs text-muted-foreground">{row.id}</span>
                    </td>
                    <td className="py-1 text-right">{row.was}</td>
                    <td className={cn("py-1 text-right", row.changed && "font-semibold text-warn")}>{row.now}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {ids.map((id) => {
            const r = results.get(id);
            if (!r) return null;
            return (
              <div key={id}>
                {r.error !== null ? (
                  <p className="text-destructive">
                    {id} no longer runs, so the file’s layout has changed. Ask again to redo it. <span className="text-muted-foreground">{r.error}</span>
                  </p>
                ) : null}
                {rowCountLine(id, r) ? <p className="text-muted-foreground">{rowCountLine(id, r)}</p> : null}
              </div>
            );
          })}
        </>
      )}
      <p className="text-muted-foreground">Nothing in the document has changed. To use the new numbers, ask for it to be updated.</p>
    </section>
  );
}
