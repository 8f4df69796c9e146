// The calculation behind a cited number: the query, the rows around the cited one with the
// cell ringed, and where the numbers came from.
import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { api } from "../client/api";
import type { QueryRecord } from "../client/types";
import { Button } from "../ui/Button";
import { cn } from "../ui/cn";
import { formatCell, resultLine, rowWindow } from "./calculation";
import type { Cite } from "./citations";

type Loaded = { state: "loading" } | { state: "missing" } | { state: "found"; record: QueryRecord };

export function CalculationPanel({ cite, onClose }: { cite: Cite; onClose: () => void }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let alive = true;
    setLoaded({ state: "loading" });
    api.queryRecord(cite.id).then(
      (record) => alive && setLoaded(record ? { state: "found", record } : { state: "missing" }),
      () => alive && setLoaded({ state: "missing" }),
    );
    return () => {
      alive = false;
    };
  }, [cite.id]);

  return (
    <section
      aria-label="Calculation"
      data-slot="calculation-panel"
      className="flex flex-col gap-2 rounded-lg border bg-muted/30 p-3 text-sm"
    >
      <div className="flex items-center gap-2">
        <div className="flex-1 font-medium">
          {cite.label || cite.value} · {cite.id}, row {cite.row}, column {cite.col}
        </div>
        <Button variant="ghost" size="icon-xs" aria-label="Close calculation" onClick={onClose}>
          <X />
        </Button>
      </div>
      {loaded.state === "loading" ? <p className="text-muted-foreground">Loading…</p> : null}
      {loaded.state === "missing" ? (
        <p className="text-destructive">
          Query {cite.id} isn’t in this vault’s query log — it may have been cleared. Ask again to redo the calculation.
        </p>
      ) : null}
      {loaded.state === "found" ? <Result record={loaded.record} cite={cite} /> : null}
    </section>
  );
}

function Result({ record, cite }: { record: QueryRecord; cite: Cite }) {
  const { start, end } = rowWindow(cite.row, record.rows.length);
  return (
    <>
      <pre className="rounded-md bg-background p-2 font-mono text-xs whitespace-pre-wrap break-words">{record.sql}</pre>
      <div className="overflow-x-auto">
        <table className="text-xs tabular-nums">
          <thead>
            <tr>
              {record.columns.map((c, i) => (
                <th key={i} className="border-b px-2 py-1 text-left font-medium whitespace-nowrap">
                  {c}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {record.rows.slice(start, end).map((row, r) => {
              const rowNo = start + r + 1;
              const citedRow = rowNo === cite.row;
              return (
                <tr key={rowNo} data-cited={citedRow || undefined} className={cn(citedRow && "bg-brand-muted")}>
                  {row.map((v, c) => {
                    const cited = citedRow && c + 1 === cite.col;
                    return (
                      <td
                        key={c}
                        data-cited={cited || undefined}
                        className={cn("border-b px-2 py-1", cited && "font-semibold ring-2 ring-brand ring-inset")}
                      >
                        {formatCell(v)}
                      </td>
                    );
                  })}
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p className="text-xs text-muted-foreground">{resultLine(record, cite.row)}</p>
    </>
  );
}
