// Says that a cited number comes from a file changed since, with the way to check it.
import { staleLine } from "./docText";

export function StaleNotice({ count, onRefresh }: { count: number; onRefresh: () => void }) {
  return (
    <p data-slot="stale-notice" className="text-sm text-warn">
      {staleLine(count)}{" "}
      <button type="button" className="text-brand underline-offset-4 hover:underline" onClick={onRefresh}>
        Refresh
      </button>
    </p>
  );
}
