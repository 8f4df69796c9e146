// The view for one place of the vault: a topic, a file, or the list of all files.
import { ErrorLine } from "../client/ErrorLine";
import type { ErrorNotice } from "../client/errors";
import type { ChangeRecord } from "../client/refresh";
import type { TopicRow } from "../client/types";
import { BRAND_PATH } from "../client/constants";
import { isSourcePage, type Place } from "../frame/routes";
import { cn } from "../ui/cn";
import { AllFilesView } from "./AllFilesView";
import { ArtifactCard } from "./ArtifactCard";
import { BrandEditor } from "./BrandEditor";
import { DocCard } from "./DocCard";
import { PageView } from "./PageView";
import { TopicView } from "./TopicView";

export interface PlaceViewProps {
  place: Place | null;
  overview: { topics: TopicRow[] } | null;
  error: ErrorNotice | null;
  change: ChangeRecord;
  onAsk: (slug: string) => void;
}

function viewFor(place: Place, change: ChangeRecord, onAsk: (slug: string) => void) {
  switch (place.kind) {
    case "files":
      return <AllFilesView refreshKey={change} />;
    case "topic":
      return <TopicView key={place.slug} slug={place.slug} onAsk={onAsk} version={change} />;
    case "doc": {
      const p = place.path;
      if (p === BRAND_PATH) return <BrandEditor key={p} refreshKey={change} />;
      if (isSourcePage(p)) return <PageView key={p} path={p} refreshKey={change} />;
      if (p.toLowerCase().endsWith(".html"))
        return (
          <div key={p} className="py-6">
            <ArtifactCard path={p} version={change} />
          </div>
        );
      return (
        <div key={p} className="py-6">
          <DocCard path={p} refreshKey={change} open />
        </div>
      );
    }
  }
}

export function PlaceView({ place, overview, error, change, onAsk }: PlaceViewProps) {
  if (!place) return null;
  if (!overview) return <ErrorLine notice={error} className="p-6 text-sm" />;
  return (
    <div data-slot="place-view" className="min-h-0 flex-1 overflow-y-auto">
      <div className={cn("mx-auto w-full px-6 pb-16", place.kind === "doc" ? "max-w-[56rem]" : "max-w-[42rem]")}>{viewFor(place, change, onAsk)}</div>
    </div>
  );
}
